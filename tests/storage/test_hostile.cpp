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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Resident memory of this process in KiB, from /proc/self/status.
long ResidentKiB()
{
    // Reads line by line up to the VmRSS entry; sscanf gives 1 only when the label matches and a
    // number follows. If the file cannot be opened or has no such line, the result stays 0.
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

// Fills the fields by hand instead of calling AS3_Connect, so no key object has to be served
// before the call under test. The caller releases the connection with FreeConnection.
AS3_Connection *FixtureConnection()
{
    AS3_Connection *connection = NewConnection();
    connection->accessKeyId = g_strdup("AKIDFIXTURE");
    connection->secretAccessKey = g_strdup("fixture-secret");
    connection->bucket = g_strdup("b");
    connection->contentKey = static_cast<char *>(g_malloc0(kContentKeySize));
    // One byte fewer than the size: the last byte keeps the zero from g_malloc0 and terminates the
    // key.
    memset(connection->contentKey, 'k', kContentKeySize - 1);
    return connection;
}

// Sets one of the library's limits for the life of the object.
template <typename T>
class ScopedLimit {
public:
    // saved_ copies the old value in the initializer list, before the body overwrites the limit.
    ScopedLimit(T *limit, T value) : limit_(limit), saved_(*limit) { *limit = value; }
    ~ScopedLimit() { *limit_ = saved_; }

private:
    T *limit_;
    T saved_;
};

// Lists /f without a delimiter and reports whether no pages came back. A null GSList is also the
// empty list, so a listing that gave no page at all counts as failed too.
bool ListingFails(AS3_Connection *connection)
{
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    GSList *pages = ListFolder(&credentials, "/f", 0);
    FreePageList(pages);
    return pages == nullptr;
}

// One way of misbehaving: the mode handed to the server script, the longest time allowed in whole
// seconds, and the call that has to fail on a new connection.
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
             // Lowers the page limit for this row only; the destructor puts it back when the
             // lambda returns, so the next rows run with the usual limit.
             ScopedLimit<size_t> pages(&g_maxListingPages, 200);
             return ListingFails(c);
         }},
        {"endlesspages", 3,
         [](AS3_Connection *c) {
             // Stops the listing from a second thread half a second in, while AS3_FindFirst is
             // still busy on this one. The page limit is not lowered here, and the row allows just
             // 3 seconds.
             std::thread stopper([c] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(500));
                 AS3_Abort(c);
             });
             AS3_FindHandle *handle = AS3_FindFirst(c, u"/f");
             // The stopper uses the connection, so it must end before the connection is freed;
             // destroying a thread that was not joined would also terminate the process.
             stopper.join();
             AS3_FindClose(handle);
             return handle == nullptr;
         }},
        {"endlessdoc", 30, ListingFails},
        {"endlesstrailers", 10,
         [](AS3_Connection *c) {
             // The cause is looked at only after the listing failed, so the text belongs to this
             // call. Checking it rules out a failure for another reason, such as a refused
             // connection.
             return ListingFails(c) && strstr(LastFailureText(), "KiB of headers") != nullptr;
         }},
        {"lengthpair", 10,
         [](AS3_Connection *c) {
             return ListingFails(c) &&
                    strstr(LastFailureText(), "two different lengths") != nullptr;
         }},
        {"endlesspages", 10,
         [](AS3_Connection *c) {
             // The limit appears in the cause: with 50 set here, the text must say "more than 50
             // items".
             ScopedLimit<size_t> entries(&g_maxListingEntries, 50);
             return ListingFails(c) &&
                    strstr(LastFailureText(), "holds more than 50 items") != nullptr;
         }},
        {"deepnest", 10, ListingFails},
        {"hugekey", 10, ListingFails},
        {"splitkey", 10, ListingFails},
        {"endlesserror", 10,
         [](AS3_Connection *) {
             // Opens its own connection and leaves the row's unused, because here the failure has
             // to come from the connect itself.
             AS3_Connection *opened = AS3_Connect(u"AKIDFIXTURE", u"secret", u"b", u"pw");
             AS3_Disconnect(opened);
             return opened == nullptr;
         }},
        {"drip", 10,
         [](AS3_Connection *c) {
             // mkdtemp writes the final name into this array, so it cannot be a string literal.
             char pattern[] = "/tmp/hostile-XXXXXX";
             if (mkdtemp(pattern) == nullptr)
                 return false;
             std::string target = std::string(pattern) + "/dripped";
             AS3_WChar *wide = LocalToWide(target.c_str());
             int result = AS3_DownloadFileTo(c, u"/f/a", wide, AS3_ITEM_FILE, nullptr, 0);
             g_free(wide);
             // Looked up before the folder is removed, since rmdir works only on an empty one. The
             // row passes only if the download failed and also left no partial file at the target.
             bool left = access(target.c_str(), F_OK) == 0;
             rmdir(pattern);
             return result == -1 && !left;
         }},
        {"farfuture", 10,
         [](AS3_Connection *c) {
             // The row has two halves: a connect that must fail without moving g_clockCorrection,
             // then a listing that must succeed and give neutral values for what is out of range.
             int64_t saved = g_clockCorrection.load();
             AS3_Connection *opened = AS3_Connect(u"AKIDFIXTURE", u"secret", u"b", u"pw");
             bool clockKept = g_clockCorrection == saved;
             AS3_Disconnect(opened);
             AS3_FileInfo info;
             AS3_FindHandle *handle = AS3_FindFirst(c, u"/f");
             // info holds something to compare and to free only when this gives 1. Otherwise
             // modified is set to 1, which can never equal the expected time.
             bool read = handle != nullptr && AS3_FindNext(handle, &info) == 1;
             // The time out of range reads as none (the epoch), the size as 0.
             guint64 modified = read ? (static_cast<guint64>(info.modifiedHigh) << 32) |
                                           info.modifiedLow
                                     : 1;
             // The two 32-bit halves joined count 100 ns steps from the year 1601;
             // 116444736000000000 of them reach the start of 1970.
             bool zero = read && modified == 116444736000000000ull && info.sizeLow == 0 &&
                         info.sizeHigh == 0;
             if (read)
                 AS3_FreeFileInfo(&info);
             AS3_FindClose(handle);
             return opened == nullptr && clockKept && zero;
         }},
    };
    // Each row gets its own server, endpoint and connection, so nothing that one misbehaviour
    // leaves behind reaches the next.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        int port = 0;
        pid_t pid = StartPortServer("hostile_server.py", {row.mode}, &port);
        ASSERT_NE(port, 0);
        ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
        AS3_Connection *connection = FixtureConnection();
        // Taken after the server and the connection are set up, so the difference covers the call
        // alone.
        long before = ResidentKiB();
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(row.fails(connection));
        // The cast drops the fraction: a call that took 10.9 s counts as 10 and still meets a
        // limit of 10.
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
    // The empty connection exists before the opening starts, which gives the other thread
    // something to stop; AS3_Connect would hand out a connection only once it had finished.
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
    // The stop comes after 300 ms, so about 1200 ms remain for the call to notice it and return.
    EXPECT_LE(ms, 1500);
    // Neither the access key nor the content key may stay behind from the opening that was
    // stopped.
    EXPECT_EQ(connection->accessKeyId, nullptr);
    EXPECT_EQ(connection->contentKey, nullptr);
    AS3_Disconnect(connection);
    StopPortServer(pid);
}

// A server that ignores the prefix offers the whole bucket (auth:key, /keep,
// /top.txt) as the folder /docs: every call on the folder fails, says how many
// keys were outside, and nothing is deleted, counted or downloaded.
// (The same server's log shows that an upload of a file that cannot be read
// stores nothing.)
TEST(HostileServer, AListingOutsideTheFolderFailsEveryCallOnIt)
{
    char work[] = "/tmp/hostile-XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    // The server gets this path as its second argument and logs its requests there; the end of the
    // test searches the log for writes and deletions.
    std::string log = std::string(work) + "/requests";
    int port = 0;
    pid_t pid = StartPortServer("hostile_server.py", {"ignoreprefix", log}, &port);
    ASSERT_NE(port, 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
    AS3_Connection *connection = FixtureConnection();
    std::string target = std::string(work) + "/docs";
    g_autofree AS3_WChar *targetWide = LocalToWide(target.c_str());
    // A call on the folder with the words its cause must contain. The number of outside keys is
    // part of those words, so the count is tested along with the failure.
    struct Call {
        const char *what;
        const char *outside;     // the failure says so
        std::function<bool(AS3_Connection *)> fails;
    };
    const Call calls[] = {
        {"listing", "returned 7 keys outside it", ListingFails},
        {"delimited listing", "returned 3 keys outside it",
         [](AS3_Connection *c) {
             AS3_Credentials credentials;
             GetCredentials(c, &credentials);
             GSList *pages = ListFolder(&credentials, "/docs", '/');
             FreePageList(pages);
             return pages == nullptr;
         }},
        {"enumeration", "returned 3 keys outside it",
         [](AS3_Connection *c) {
             AS3_FindHandle *handle = AS3_FindFirst(c, u"/docs");
             AS3_FindClose(handle);
             return handle == nullptr;
         }},
        {"count", "returned 4 keys outside it",
         [](AS3_Connection *c) { return AS3_GetFileCount(c, u"/docs", AS3_ITEM_FOLDER, 1) == -1; }},
        {"folder delete", "returned 4 keys outside it",
         [](AS3_Connection *c) {
             // Of all the calls this one could do the most harm: had the outside keys been
             // accepted, the log would show DELETE requests.
             return AS3_DeleteFile(c, u"/docs", AS3_ITEM_FOLDER, 1, nullptr, 0) == -1;
         }},
        {"folder download", "returned 3 keys outside it",
         [&targetWide](AS3_Connection *c) {
             return AS3_DownloadFileTo(c, u"/docs", targetWide, AS3_ITEM_FOLDER, nullptr, 0) ==
                    -1;
         }},
    };
    // The calls share one connection, and each cause is read right after its own call, before the
    // next can replace it.
    for (const Call &call : calls) {
        SCOPED_TRACE(call.what);
        EXPECT_TRUE(call.fails(connection));
        EXPECT_NE(strstr(LastFailureText(), call.outside), nullptr) << LastFailureText();
    }
    // An upload whose local file cannot be read stores no marker of its
    // folders either.
    EXPECT_EQ(AS3_UploadFile(connection, u"/new/sub/a.txt", u"/nonexistent/a.txt", nullptr, 0),
              -1);
    g_autofree char *requests = nullptr;
    // Read after the last call, so the log covers the upload as well. Both searches go through the
    // whole text, and one match anywhere fails the test.
    ASSERT_TRUE(g_file_get_contents(log.c_str(), &requests, nullptr, nullptr));
    EXPECT_EQ(strstr(requests, "DELETE"), nullptr) << requests;
    EXPECT_EQ(strstr(requests, "PUT"), nullptr) << requests;
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the download left " << target;
    FreeConnection(connection);
    StopPortServer(pid);
    // rmdir needs an empty folder, so the log goes first, and only after the server that writes it
    // has been stopped.
    unlink(log.c_str());
    rmdir(work);
}

// The items of a page that lie outside a listing, by prefix and delimiter.
TEST(ListingLimits, ItemsOutsideTheListingAreDroppedAndCounted)
{
    struct Case {
        const char *prefix;
        char delimiter;
        const char *document;
        const char *kept;      // keys, then prefixes, blank-separated
        size_t dropped;
    };
    // In the second case the prefix is /docs/ and the delimiter a slash. Dropped are /docs/s/b and
    // /docs/s/t/ (a level too deep), /docs/s (no closing delimiter) and / (outside the prefix), so
    // 4. /docs// stays, as an empty name followed by the delimiter. A null prefix drops nothing.
    const Case cases[] = {
        {"/docs/", 0,
         "<Contents><Key>/docs/</Key></Contents><Contents><Key>/docs/s/b</Key></Contents>"
         "<Contents><Key>auth:key</Key></Contents><Contents><Key>/docsx</Key></Contents>",
         "/docs/s/b /docs/", 2},
        {"/docs/", '/',
         "<Contents><Key>/docs/a</Key></Contents><Contents><Key>/docs/s/b</Key></Contents>"
         "<CommonPrefixes><Prefix>/docs/s/</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>/docs//</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>/docs/s/t/</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>/docs/s</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>/</Prefix></CommonPrefixes>",
         "/docs/a /docs// /docs/s/", 4},
        {"/", '/',
         "<Contents><Key>/a</Key></Contents><Contents><Key>del:/a</Key></Contents>"
         "<CommonPrefixes><Prefix>del:/</Prefix></CommonPrefixes>",
         "/a", 2},
        {nullptr, 0,
         "<Contents><Key>auth:key</Key></Contents><Contents><Key>/a/b</Key></Contents>",
         "/a/b auth:key", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        std::string document = std::string("<ListBucketResult>") + c.document +
                               "</ListBucketResult>";
        AS3_ListPage *page = ParseListDocument(document.data(), document.size());
        // Changes the page in place and gives the number of items removed, so it has to run before
        // the kept ones are collected.
        EXPECT_EQ(DropForeignItems(page, c.prefix, c.delimiter), c.dropped);
        std::string kept;
        // Entries are structs with a key, common prefixes are plain strings. Both lists come out
        // in the reverse of document order: auth:key followed by /a/b is expected as "/a/b
        // auth:key".
        for (GSList *item = page->entries; item != nullptr; item = item->next)
            kept += std::string(kept.empty() ? "" : " ") +
                    static_cast<AS3_ListEntry *>(item->data)->key;
        for (GSList *item = page->commonPrefixes; item != nullptr; item = item->next)
            kept += std::string(kept.empty() ? "" : " ") + static_cast<char *>(item->data);
        EXPECT_EQ(kept, c.kept);
        FreeListPage(page);
    }
}

// Peak resident memory, in KiB, of a child process that runs the call
// against hostile_server.py in that mode; *succeeded: the call gave true.
long ServedChildPeakKiB(const char *mode, const std::function<bool()> &call, bool *succeeded)
{
    int port = 0;
    pid_t server = StartPortServer("hostile_server.py", {mode}, &port);
    *succeeded = false;
    if (port == 0)
        return 0;
    // Set before the fork, so the child inherits the endpoint.
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
    // The call runs in a process of its own, so its peak is not mixed with memory the test process
    // already holds, and whatever it changes ends with it.
    pid_t child = fork();
    // Only the exit status carries the result back: 0 for true, 1 for false. _exit skips the exit
    // handlers and stream buffers copied from the parent.
    if (child == 0)
        _exit(call() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    StopPortServer(server);
    *succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    struct rusage usage;
    // The usage covers children that have been waited for, so waitpid must come first. ru_maxrss
    // is in KiB on Linux and is the largest child's peak, not a sum.
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Endless truncated pages of 16 MiB each: the listing fails once it holds
// what one listing may, and the process never reaches 256 MiB.
TEST(ListingLimits, EndlessPagesOf16MiBStayUnder256MiB)
{
    bool refused = false;
    long peak = ServedChildPeakKiB(
        "bigpages",
        [] {
            AS3_Connection *connection = FixtureConnection();
            AS3_FindHandle *handle = AS3_FindFirst(connection, u"/f");
            // A null handle alone could come from any error; the cause must name the listing of
            // /f/ as well. It is read before the connection is freed.
            bool ok = handle == nullptr && strstr(LastFailureText(), "listing of /f/") != nullptr;
            AS3_FindClose(handle);
            FreeConnection(connection);
            return ok;
        },
        &refused);
    EXPECT_TRUE(refused) << "the endless listing was not refused with a reason";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, 256 * 1024) << "peak KiB";
#endif
    printf("peak resident memory of the endless listing: %ld MiB\n", peak / 1024);
}

// A folder of a million objects lists whole.
TEST(ListingLimits, AFolderOfAMillionObjectsLists)
{
    bool listed = false;
    long peak = ServedChildPeakKiB(
        "millionkeys",
        [] {
            AS3_Connection *connection = FixtureConnection();
            AS3_FindHandle *handle = AS3_FindFirst(connection, u"/big");
            long items = 0;
            AS3_FileInfo info;
            // Each item is freed before the next is fetched, or a million of them would pile up.
            // Any result other than 1 ends the loop, so an enumeration that breaks off shows as
            // too low a count.
            while (handle != nullptr && AS3_FindNext(handle, &info) == 1) {
                ++items;
                AS3_FreeFileInfo(&info);
            }
            AS3_FindClose(handle);
            FreeConnection(connection);
            // The parent learns only true or false, so the child prints the count and the cause
            // itself.
            if (items != 1000000)
                fprintf(stderr, "enumerated %ld items: %s\n", items, LastFailureText());
            return items == 1000000;
        },
        &listed);
    EXPECT_TRUE(listed);
    printf("peak resident memory of the million-object listing: %ld MiB\n", peak / 1024);
}

}  // namespace

namespace {

// Failures from a full disk or from a process out of descriptors say so,
// each in a child process that meets the condition.
TEST(LocalFailures, AFullDiskAndTooManyOpenFilesSaySo)
{
    struct Case {
        const char *what;
        const char *says;
        std::function<bool(AS3_Connection *)> fails;
    };
    const Case cases[] = {
        {"a download onto a full disk", "No space left on device",
         [](AS3_Connection *c) {
             // /dev/full opens normally but fails every write with ENOSPC, which stands in for a
             // full disk.
             int full = open("/dev/full", O_RDWR);
             AS3_Credentials credentials;
             GetCredentials(c, &credentials);
             AS3_Response *response =
                 GetObjectDecryptedInto(&credentials, "/f/a", full, nullptr, nullptr);
             // A failure may show as no response at all or as a response that carries an error;
             // both count.
             bool failed = response == nullptr || response->error != nullptr;
             FreeResponse(response);
             close(full);
             // Without the check of full, a device that could not be opened would pass for a
             // failed download.
             return full >= 0 && failed;
         }},
        {"a listing without a free descriptor", "Too many open files",
         [](AS3_Connection *c) {
             // Set up while descriptors can still be had, so that the shortage meets the listing
             // and not this step.
             EnsureTransport();
             struct rlimit limit = {64, 64};
             setrlimit(RLIMIT_NOFILE, &limit);
             // Duplicates descriptor 0 until dup fails at the limit of 64. Nothing closes the
             // copies: they go when the child exits.
             while (dup(0) >= 0) {
             }
             return ListingFails(c);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool said = false;
        // The peak is ignored here; the helper serves to run the case in a child, where the
        // lowered limit cannot affect later tests.
        ServedChildPeakKiB(
            "object",
            [&c] {
                AS3_Connection *connection = FixtureConnection();
                bool failed = c.fails(connection);
                // The cause has to be read inside the child, as the parent's memory never receives
                // it, and before FreeConnection runs.
                bool says = strstr(LastFailureText(), c.says) != nullptr;
                FreeConnection(connection);
                return failed && says;
            },
            &said);
        EXPECT_TRUE(said);
    }
}

}  // namespace
