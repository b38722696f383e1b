/*
 * Saves a variable's old state, sets the new one and undoes it once, with tzset after each change
 * of TZ.
 */
#include "scoped_env.h"

#include <cstdlib>
#include <ctime>

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name)
{
    const char *old = getenv(name);
    if (old != nullptr) {
        had_ = true;
        previous_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    Restore();
}

void ScopedEnv::Restore()
{
    if (restored_)
        return;
    restored_ = true;
    if (had_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char *zone) : zone_("TZ", zone)
{
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // Restored here because zone_ is destroyed after this body, too late for tzset.
    zone_.Restore();
    tzset();
}
