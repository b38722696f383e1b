// The table of fuzz targets and the common failure report.
#include "targets.h"

#include <cstdio>
#include <cstdlib>

const FuzzTarget kFuzzTargets[] = {
    {"listing", FuzzListing},
    {"error", FuzzErrorDocument},
    {"signin", FuzzSignInAnswer},
    {"date", FuzzDates},
    {"names", FuzzNames},
    {"headers", FuzzHeaders},
};
const size_t kFuzzTargetCount = sizeof kFuzzTargets / sizeof kFuzzTargets[0];

void Violation(const char *target, const char *rule)
{
    fprintf(stderr, "fuzz target %s: %s\n", target, rule);
    fflush(stderr);
    abort();
}
