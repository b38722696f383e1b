// Fuzz targets of the parsers that read what a server sends. Each target
// takes one input, runs it through the library and checks what must hold for
// any input; a broken rule ends the process with a message (Violation), which
// libFuzzer and the replay test both report as a failure.
#ifndef CIRROLA_FUZZ_TARGETS_H
#define CIRROLA_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

typedef int (*FuzzFunction)(const uint8_t *data, size_t size);

struct FuzzTarget {
    const char *name;       // also the folder of its seeds and regression inputs
    FuzzFunction run;
};

int FuzzListing(const uint8_t *data, size_t size);
int FuzzErrorDocument(const uint8_t *data, size_t size);
int FuzzSignInAnswer(const uint8_t *data, size_t size);
int FuzzDates(const uint8_t *data, size_t size);
int FuzzNames(const uint8_t *data, size_t size);
int FuzzHeaders(const uint8_t *data, size_t size);

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;

// Reports a broken rule on standard error and aborts.
[[noreturn]] void Violation(const char *target, const char *rule);

#endif
