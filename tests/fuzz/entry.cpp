// The libFuzzer entry of one target, chosen at build time by FUZZ_TARGET
// (one of the names in kFuzzTargets).
#include "targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FuzzFunction Chosen()
{
    static FuzzFunction chosen = [] {
        for (size_t i = 0; i < kFuzzTargetCount; ++i)
            if (strcmp(kFuzzTargets[i].name, FUZZ_TARGET) == 0)
                return kFuzzTargets[i].run;
        fprintf(stderr, "no fuzz target named %s\n", FUZZ_TARGET);
        abort();
    }();
    return chosen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return Chosen()(data, size);
}
