// The cause AS3_GetLastFailure gives after a failed call: the storage's
// error answer, a transport failure, a stall, a broken listing, a local
// file that cannot be made; and no cause after a call that succeeded.
#include "fixture_server.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string LastFailure()
{
    AS3_WChar *wide = AS3_GetLastFailure();
    if (wide == nullptr)
        return "<none>";
    // The conversion reads the wide string, so it comes before AS3_Free; text is freed only after
    // the returned std::string has copied it.
    g_autofree char *text = WideToUtf8(wide);
    AS3_Free(wide);
    return text != nullptr ? text : "<bad>";
}

// A loopback port that nothing listens on (bound, then closed).
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero, so bind lets the kernel pick a free one, and getsockname
    // writes the picked number back into address.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    // The socket never listened, so once it is closed a connect to this port is refused.
    close(fd);
    return ntohs(address.sin_port);
}

// A connection to the endpoint in force, opened with a made-up content key
// (no request is sent for it).
AS3_Connection *ConnectWithTestKey()
{
    g_autofree AS3_WChar *access = Utf8ToWide("AKTEST");
    g_autofree AS3_WChar *secret = Utf8ToWide("secret-test");
    g_autofree AS3_WChar *bucket = Utf8ToWide("bucket-b");
    char key[kContentKeySize];
    memset(key, 'k', sizeof key);
    return AS3_ConnectWithKey(access, secret, bucket, key);
}

// Lists /docs at the endpoint and gives the cause of the failure. An outcome that is no failed
// listing comes back as a marker in angle brackets, which matches no expected cause and so shows
// in the test's message.
std::string ListingCause(const std::string &endpoint)
{
    ScopedEndpoint scoped(endpoint);
    // Declared after scoped, so it is destroyed first, while the endpoint is still in force.
    std::unique_ptr<AS3_Connection, ConnectionDeleter> connection(ConnectWithTestKey());
    if (!connection)
        return "<no connection>";
    g_autofree AS3_WChar *folder = Utf8ToWide("/docs");
    AS3_FindHandle *handle = AS3_FindFirst(connection.get(), folder);
    if (handle != nullptr) {
        AS3_FindClose(handle);
        return "<listed>";
    }
    return LastFailure();
}

struct ServerCase {
    const char *mode;
    std::string expected;   // part of the cause
};

TEST(LastFailure, ListingFailuresSayWhy)
{
    const ServerCase cases[] = {
        {"errorlines", "the storage answered HTTP 404 NoSuchKey: The specified key does not "
                       "exist. (request id tx-lines-1)"},
        {"http10error", "HTTP 500 InternalError: We encountered an internal error."},
        {"cutlisting", "a listing page of the storage could not be read"},
    };
    for (const ServerCase &c : cases) {
        FixtureServer server(c.mode);
        ASSERT_TRUE(server.Running()) << c.mode;
        // The expected text may stand anywhere in the cause. The message is built only on a
        // mismatch, and it runs the listing a second time against the same server.
        EXPECT_NE(ListingCause(server.Endpoint()).find(c.expected), std::string::npos)
            << c.mode << ": " << ListingCause(server.Endpoint());
    }
}

TEST(LastFailure, StorageThatIsDownSaysWhereAndWhy)
{
    int port = ClosedPort();
    ASSERT_NE(port, 0);
    std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(ListingCause(where), "could not connect to " + where + ": Connection refused");
}

TEST(LastFailure, SilentStorageNamesTheWait)
{
    int saved = g_stallWaitMs;
    // 1000 ms keeps the test short and is the wait that the expected text gives as "1 s".
    g_stallWaitMs = 1000;
    FixtureServer server("silent");
    ASSERT_TRUE(server.Running());
    std::string cause = ListingCause(server.Endpoint());
    g_stallWaitMs = saved;
    EXPECT_EQ(cause, "no answer from " + server.Endpoint() + " within 1 s");
}

TEST(LastFailure, SucceedingCallLeavesNoCause)
{
    int port = ClosedPort();
    ListingCause("127.0.0.1:" + std::to_string(port));
    ASSERT_NE(LastFailure(), "<none>");
    std::unique_ptr<AS3_Connection, ConnectionDeleter> connection(ConnectWithTestKey());
    ASSERT_TRUE(connection);
    EXPECT_EQ(LastFailure(), "<none>");
}

TEST(LastFailure, IsKeptPerThread)
{
    int port = ClosedPort();
    ListingCause("127.0.0.1:" + std::to_string(port));
    std::string other;
    // The lambda writes other by reference, so the join must come before the comparison. The
    // listing failed on the main thread, so the new thread has to find no cause.
    std::thread([&] { other = LastFailure(); }).join();
    EXPECT_EQ(other, "<none>");
    EXPECT_NE(LastFailure(), "<none>");
}

TEST(LastFailure, LocalFileThatCannotBeMadeNamesItsPath)
{
    // The expected cause names the local file, so an attempt to reach this endpoint that ended in
    // a connection error would fail the comparison.
    ScopedEndpoint scoped("127.0.0.1:1");
    std::unique_ptr<AS3_Connection, ConnectionDeleter> connection(ConnectWithTestKey());
    ASSERT_TRUE(connection);
    AS3_Credentials credentials;
    GetCredentials(connection.get(), &credentials);
    const char *path = "/nonexistent-folder-of-the-test/file";
    AS3_Response *response = GetObjectDecrypted(&credentials, "/a", path, nullptr, nullptr);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(LastFailure(), std::string("cannot make the file ") + path + ": " + strerror(ENOENT));
}

TEST(ConnectWithKey, RefusesWhatIsNoKeyPairOrBucket)
{
    g_autofree AS3_WChar *access = Utf8ToWide("AK");
    g_autofree AS3_WChar *secret = Utf8ToWide("SK");
    g_autofree AS3_WChar *badBucket = Utf8ToWide("Not A Bucket");
    g_autofree AS3_WChar *empty = Utf8ToWide("");
    g_autofree AS3_WChar *bucket = Utf8ToWide("bucket-b");
    char key[kContentKeySize];
    memset(key, 'k', sizeof key);
    // Three calls have one bad argument each among good ones; the fourth has none and must
    // succeed, which ties each refusal to its bad argument.
    EXPECT_EQ(AS3_ConnectWithKey(access, secret, badBucket, key), nullptr);
    EXPECT_EQ(AS3_ConnectWithKey(empty, secret, bucket, key), nullptr);
    EXPECT_EQ(AS3_ConnectWithKey(access, secret, bucket, nullptr), nullptr);
    AS3_Connection *connection = AS3_ConnectWithKey(access, secret, bucket, key);
    ASSERT_NE(connection, nullptr);
    char *copy = AS3_CopyContentKey(connection);
    ASSERT_NE(copy, nullptr);
    // The copy is the key with its last byte made the terminating zero.
    EXPECT_EQ(memcmp(copy, key, kContentKeySize - 1), 0);
    EXPECT_EQ(copy[kContentKeySize - 1], 0);
    FreeSecret(copy, kContentKeySize);
    AS3_Disconnect(connection);
}

} // namespace
