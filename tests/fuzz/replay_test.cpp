// Replays the seed inputs and every input that once broke a fuzz target
// (regressions/<target>/) through the targets, so that what the fuzzers found
// stays fixed in every build, sanitized or not.
#include "targets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Names a target in the test's output.
void PrintTo(const FuzzTarget &target, std::ostream *out)
{
    *out << target.name;
}

namespace {

std::vector<std::string> InputFiles(const std::string &folder)
{
    std::vector<std::string> files;
    GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (dir == nullptr)
        return files;
    while (const char *name = g_dir_read_name(dir))
        files.push_back(folder + "/" + name);
    g_dir_close(dir);
    return files;
}

class Replay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(Replay, SeedsAndFoundInputsPass)
{
    const FuzzTarget &target = GetParam();
    std::vector<std::string> seeds = InputFiles(std::string(FUZZ_DIR "/seeds/") + target.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds for " << target.name;
    std::vector<std::string> files = seeds;
    for (const std::string &file : InputFiles(std::string(FUZZ_DIR "/regressions/") + target.name))
        files.push_back(file);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        gchar *bytes = nullptr;
        gsize length = 0;
        ASSERT_TRUE(g_file_get_contents(file.c_str(), &bytes, &length, nullptr));
        target.run(reinterpret_cast<const uint8_t *>(bytes), length);
        g_free(bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay,
                         ::testing::ValuesIn(kFuzzTargets, kFuzzTargets + kFuzzTargetCount),
                         [](const ::testing::TestParamInfo<FuzzTarget> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
