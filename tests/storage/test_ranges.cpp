// Downloads in several ranges at once: the decrypted bytes against the
// independent computation of the stored format (reference_format.h) for sizes
// around the range boundaries on the S3 gateway, and the scripted servers of
// range_server.py for answers that must fail the download: a server that
// ignores Range for later ranges, a Content-Range other than the one asked,
// an object replaced mid-way, a range that breaks off, a stop while ranges
// are in flight, a bit flipped under an MD5 ETag. A stream that keeps the
// thread busy asks for no range.
#include "reference_format.h"

#include "fixture_server.h"
#include "gateway_bucket.h"
#include "internal.h"
#include "local_files.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const int64_t kRange = 64 * 1024;

std::u16string Wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

std::vector<std::string> Entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the progress callback saw: bytes done only grow, one total.
struct Seen {
    std::vector<int32_t> done;
    std::vector<int32_t> totals;
};

int RecordProgress(AS3_Connection *, const AS3_WChar *, const AS3_WChar *, int32_t done,
                   int32_t total, int, intptr_t userData)
{
    Seen *seen = reinterpret_cast<Seen *>(userData);
    seen->done.push_back(done);
    seen->totals.push_back(total);
    return 1;
}

// Small ranges, three in flight, after a probe of one range that always
// finds the wire setting the pace, for the life of a test.
class RangeSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedBytes_ = g_rangeBytes;
        savedParallel_ = g_parallelRanges;
        savedProbe_ = g_rangeProbeBytes;
        savedShare_ = g_rangeBusyShare;
        g_rangeBytes = kRange;
        g_parallelRanges = 3;
        g_rangeProbeBytes = kRange;
        g_rangeBusyShare = 1.0;
        char pattern[] = "/tmp/cirrola-ranges-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
    }
    void TearDown() override
    {
        g_rangeBytes = savedBytes_;
        g_parallelRanges = savedParallel_;
        g_rangeProbeBytes = savedProbe_;
        g_rangeBusyShare = savedShare_;
        RemoveTree(work_);
    }
    std::string work_;

private:
    int64_t savedBytes_ = 0;
    int savedParallel_ = 0;
    int64_t savedProbe_ = 0;
    double savedShare_ = 0;
};

TEST_F(RangeSettings, SizesAroundRangeBoundariesDecryptToTheStoredBytes)
{
    GatewayEnv env;
    SKIP_WITHOUT_GATEWAY(env);
    TestBucket bucket(env, "ranges");
    ASSERT_TRUE(bucket.Created());
    std::string keyText = reference::RandomContentKey();
    AS3_Connection *connection = bucket.Connection();
    connection->contentKey = static_cast<char *>(g_memdup2(keyText.data(), 96));
    keyText.resize(95);

    const int64_t sizes[] = {0, 1, kRange - 1, kRange, kRange + 1, 2 * kRange,
                             2 * kRange + 1, 3 * kRange - 1, 13 * kRange + 5};
    for (int64_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string plain = RandomBytes(static_cast<size_t>(size), static_cast<unsigned>(size));
        std::string key = "/r/" + std::to_string(size) + ".bin";
        std::string stored =
            reference::ObjectBody(keyText, ObjectPath(bucket.Name(), key), plain);
        ASSERT_EQ(bucket.Put(key, stored), 200u);

        std::string target = work_ + "/" + std::to_string(size);
        std::u16string remote = Wide(key), local = Wide(target);
        Seen seen;
        ASSERT_EQ(AS3_DownloadFileTo(connection, remote.c_str(), local.c_str(), AS3_ITEM_FILE,
                                     RecordProgress, reinterpret_cast<intptr_t>(&seen)),
                  0);
        EXPECT_TRUE(ReadFile(target) == plain) << "the decrypted bytes differ";
        EXPECT_TRUE(std::is_sorted(seen.done.begin(), seen.done.end()));
        ASSERT_FALSE(seen.done.empty());
        EXPECT_EQ(seen.done.back(), size);
        for (int32_t total : seen.totals)
            EXPECT_EQ(total, size);
    }
}

// The object of range_server.py: byte i is (i * 131 + i / 512) % 256.
std::string ServedBytes(int64_t size)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 512) % 256);
    return bytes;
}

class ScriptedRanges : public RangeSettings {
protected:
    void SetUp() override
    {
        RangeSettings::SetUp();
        connection_ = NewConnection();
        connection_->accessKeyId = g_strdup("AKFIXTURE");
        connection_->secretAccessKey = g_strdup("secret");
        connection_->bucket = g_strdup("fixture");
        keyText_ = reference::RandomContentKey();
        connection_->contentKey = static_cast<char *>(g_memdup2(keyText_.data(), 96));
        keyText_.resize(95);
    }
    void TearDown() override
    {
        FreeConnection(connection_);
        RangeSettings::TearDown();
    }
    // Downloads "/o.bin" from a server of range_server.py in that mode onto
    // a file that was there before; the download's result. started runs once
    // the server is up.
    int Download(const std::string &mode, int64_t size,
                 const std::function<void()> &started = nullptr)
    {
        int port = 0;
        pid_t pid = StartPortServer("range_server.py", {mode, std::to_string(size)}, &port);
        EXPECT_NE(port, 0);
        ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
        WriteFile(Target(), "was here");
        std::u16string local = Wide(Target());
        if (started)
            started();
        int result = AS3_DownloadFileTo(connection_, u"/o.bin", local.c_str(), AS3_ITEM_FILE,
                                        nullptr, 0);
        StopPortServer(pid);
        return result;
    }
    std::string Target() const { return work_ + "/o.bin"; }
    std::string Expected(int64_t size) const
    {
        return reference::ObjectBody(keyText_, "/fixture//o.bin", ServedBytes(size));
    }

    AS3_Connection *connection_ = nullptr;
    std::string keyText_;
};

TEST_F(ScriptedRanges, AnswersThatMatchGiveTheObject)
{
    const int64_t size = 5 * kRange + 100;
    // "ignore": the first answer is the whole object, and nothing else is asked.
    for (const char *mode : {"good", "ignore"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Download(mode, size), 0);
        EXPECT_TRUE(ReadFile(Target()) == Expected(size)) << "the decrypted bytes differ";
        EXPECT_EQ(Entries(work_), std::vector<std::string>{"o.bin"});
    }
}

TEST_F(ScriptedRanges, AnyRangeThatDoesNotMatchFailsTheFileAndLeavesNothing)
{
    const int64_t size = 5 * kRange + 100;
    for (const char *mode : {"late200", "shifted", "replaced", "cut"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Download(mode, size), -1);
        EXPECT_EQ(ReadFile(Target()), "was here");
        EXPECT_EQ(Entries(work_), std::vector<std::string>{"o.bin"});
    }
}

// An object named by the MD5 of its bytes is checked against it, over the
// ranges in order: one bit flipped on the way fails the download, in one
// answer or in ranges, and the file that was there stays.
TEST_F(ScriptedRanges, TheBytesMustMatchAnMd5Etag)
{
    const struct {
        const char *mode;
        int64_t size;
        int result;
    } cases[] = {
        {"md5", kRange / 2, 0},
        {"md5", 5 * kRange + 100, 0},
        {"flipped", kRange / 2, -1},
        {"flipped", 5 * kRange + 100, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.size));
        EXPECT_EQ(Download(c.mode, c.size), c.result);
        if (c.result == 0)
            EXPECT_TRUE(ReadFile(Target()) == Expected(c.size)) << "the decrypted bytes differ";
        else
            EXPECT_EQ(ReadFile(Target()), "was here");
        EXPECT_EQ(Entries(work_), std::vector<std::string>{"o.bin"});
    }
}

// A stream as fast as the thread takes it goes on to its end: no range is
// asked, so a server that answers later requests wrongly is never reached.
TEST_F(ScriptedRanges, AStreamThatKeepsTheThreadBusyAsksForNoRange)
{
    g_rangeBusyShare = -1.0;
    const int64_t size = 5 * kRange + 100;
    for (const char *mode : {"late200", "shifted", "cut"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Download(mode, size), 0);
        EXPECT_TRUE(ReadFile(Target()) == Expected(size)) << "the decrypted bytes differ";
        EXPECT_EQ(Entries(work_), std::vector<std::string>{"o.bin"});
    }
}

TEST_F(ScriptedRanges, AbortStopsEveryRangeInFlight)
{
    std::thread other;
    gint64 start = 0;
    int result = Download("drip", 5 * kRange + 100, [&] {
        start = g_get_monotonic_time();
        other = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            AS3_Abort(connection_);
        });
    });
    gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
    other.join();
    EXPECT_EQ(result, 1);
    EXPECT_LT(elapsedMs, 1500);
    EXPECT_EQ(ReadFile(Target()), "was here");
    EXPECT_EQ(Entries(work_), std::vector<std::string>{"o.bin"});
}

} // namespace
