// A broken or hostile server cannot exhaust memory or time: each way of
// misbehaving (hostile_server.py) ends in a clean failure within its limit.
#include "fixture_server.h"
#include "scoped_env.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Resident memory of this process in KiB, from /proc/self/status.
long ResidentKiB()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kib;
}

AS3_Connection *FixtureConnection()
{
    AS3_Connection *connection = NewConnection();
    connection->accessKeyId = g_strdup("AKIDFIXTURE");
    connection->secretAccessKey = g_strdup("fixture-secret");
    connection->bucket = g_strdup("b");
    connection->contentKey = static_cast<char *>(g_malloc0(kContentKeySize));
    memset(connection->contentKey, 'k', kContentKeySize - 1);
    return connection;
}

// Sets one of the library's limits for the life of the object.
template <typename T>
class ScopedLimit {
public:
    ScopedLimit(T *limit, T value) : limit_(limit), saved_(*limit) { *limit = value; }
    ~ScopedLimit() { *limit_ = saved_; }

private:
    T *limit_;
    T saved_;
};

bool ListingFails(AS3_Connection *connection)
{
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    GSList *pages = ListFolder(&credentials, "/f", 0);
    FreePageList(pages);
    return pages == nullptr;
}

struct Row {
    const char *mode;
    int seconds;                                     // the failure comes within
    std::function<bool(AS3_Connection *)> fails;     // true: a clean failure
};

TEST(HostileServer, EveryMisbehaviourEndsInACleanFailure)
{
    // The dripping server meets the throughput floor the user sets.
    ScopedEnv minRate("CIRROLA_MIN_RATE", "1024/2");
    const Row rows[] = {
        {"endlesspages", 20,
         [](AS3_Connection *c) {
             ScopedLimit<size_t> pages(&g_maxListingPages, 200);
             return ListingFails(c);
         }},
        {"endlesspages", 3,
         [](AS3_Connection *c) {
             std::thread stopper([c] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
                 AS3_Abort(c);
             });
             AS3_FindHandle *handle = AS3_FindFirst(c, u"/f");
             stopper.join();
             AS3_FindClose(handle);
             return handle == nullptr;
         }},
        {"endlessdoc", 30, ListingFails},
        {"deepnest", 10, ListingFails},
        {"hugekey", 10, ListingFails},
        {"splitkey", 10, ListingFails},
        {"endlesserror", 10,
         [](AS3_Connection *) {
             AS3_Connection *opened = AS3_Connect(u"AKIDFIXTURE", u"secret", u"b", u"pw");
             AS3_Disconnect(opened);
             return opened == nullptr;
         }},
        {"drip", 10,
         [](AS3_Connection *c) {
             char pattern[] = "/tmp/hostile-XXXXXX";
             if (mkdtemp(pattern) == nullptr)
                 return false;
             std::string target = std::string(pattern) + "/dripped";
             AS3_WChar *wide = LocalToWide(target.c_str());
             int result = AS3_DownloadFileTo(c, u"/f/a", wide, AS3_ITEM_FILE, nullptr, 0);
             g_free(wide);
             bool left = access(target.c_str(), F_OK) == 0;
             rmdir(pattern);
             return result == -1 && !left;
         }},
        {"farfuture", 10,
         [](AS3_Connection *c) {
             int64_t saved = g_clockCorrection.load();
             AS3_Connection *opened = AS3_Connect(u"AKIDFIXTURE", u"secret", u"b", u"pw");
             bool clockKept = g_clockCorrection == saved;
             AS3_Disconnect(opened);
             AS3_FileInfo info;
             AS3_FindHandle *handle = AS3_FindFirst(c, u"/f");
             bool read = handle != nullptr && AS3_FindNext(handle, &info) == 1;
             // The time out of range reads as none (the epoch), the size as 0.
             guint64 modified = read ? (static_cast<guint64>(info.modifiedHigh) << 32) |
                                           info.modifiedLow
                                     : 1;
             bool zero = read && modified == 116444736000000000ull && info.sizeLow == 0 &&
                         info.sizeHigh == 0;
             if (read)
                 AS3_FreeFileInfo(&info);
             AS3_FindClose(handle);
             return opened == nullptr && clockKept && zero;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        int port = 0;
        pid_t pid = StartPortServer("hostile_server.py", {row.mode}, &port);
        ASSERT_NE(port, 0);
        ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
        AS3_Connection *connection = FixtureConnection();
        long before = ResidentKiB();
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(row.fails(connection));
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        EXPECT_LE(seconds, row.seconds);
#if !defined(__SANITIZE_ADDRESS__)
        // Documents are given up at 16 MiB; nothing grows beyond a few times that.
        EXPECT_LT(ResidentKiB() - before, 96 * 1024);
#endif
        FreeConnection(connection);
        StopPortServer(pid);
    }
}

// Opening a connection reads the key object on the connection's transport:
// a stop from another thread ends a key object that drips at once, and the
// connection stays empty.
TEST(HostileServer, AStopEndsTheKeyObjectReadOfAnOpeningConnection)
{
    int port = 0;
    pid_t pid = StartPortServer("hostile_server.py", {"drip"}, &port);
    ASSERT_NE(port, 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
    AS3_Connection *connection = AS3_NewConnection();
    ASSERT_NE(connection, nullptr);
    std::thread stopper([connection] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AS3_Abort(connection);
    });
    auto start = std::chrono::steady_clock::now();
    int opened = AS3_ConnectOn(connection, u"AKIDFIXTURE", u"secret", u"b", u"pw");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    stopper.join();
    EXPECT_EQ(opened, 0);
    EXPECT_LE(ms, 1500);
    EXPECT_EQ(connection->accessKeyId, nullptr);
    EXPECT_EQ(connection->contentKey, nullptr);
    AS3_Disconnect(connection);
    StopPortServer(pid);
}

}  // namespace
