// Environment variables set for the life of an object and restored (or
// removed again) afterwards.
#ifndef CIRROLA_TEST_SCOPED_ENV_H
#define CIRROLA_TEST_SCOPED_ENV_H

#include <string>

class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    // Puts the previous state back now; later calls (and the destructor) do
    // nothing more.
    void Restore();

private:
    std::string name_;
    bool restored_ = false;
    bool had_ = false;
    std::string previous_;
};

// Sets TZ for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    ScopedEnv zone_;
};

#endif
