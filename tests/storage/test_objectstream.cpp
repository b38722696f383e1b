// Encrypted transfer of one object (GetObjectDecrypted, PutObjectEncrypted)
// against the S3 test gateway; stored bodies are checked against an
// independent computation of the format (reference_format.h).
#include "reference_format.h"

#include "gateway_bucket.h"
#include "internal.h"
#include "local_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <chrono>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a chunk function saw.
struct ChunkLog {
    // Byte counts in the order the calls came. The recorder stores the closing -1 too, so a log of
    // {100, -1} means one chunk of 100 bytes and then the end.
    std::vector<int64_t> counts;
    // Runs parallel to counts: the recorders push one entry to both on each call, so the same
    // index describes the same call.
    std::vector<bool> listWasNull;
    // The start value -2 is neither a size nor the closing -1, so a test can tell that no list
    // ever arrived.
    int64_t listedSize = -2;              // upload: the value the list pointed to
    std::string contentLength;            // download: "Content-Length: " seen in the list
    // Adds up only the positive counts, so that the closing -1 does not spoil the total: {100, -1}
    // gives 100, not 99.
    int64_t Sum() const
    {
        int64_t sum = 0;
        for (int64_t n : counts)
            if (n > 0)
                sum += n;
        return sum;
    }
};

// Upload-side chunk function; userData must be a ChunkLog that outlives the transfer. A list, when
// there is one, is expected to hold a single pointer to an int64_t. The number is copied out here,
// so the log does not depend on the list after the call, and a later list overwrites the earlier
// value.
void RecordUploadChunk(int64_t bytes, GSList *list, void *userData)
{
    ChunkLog *log = static_cast<ChunkLog *>(userData);
    log->counts.push_back(bytes);
    log->listWasNull.push_back(list == nullptr);
    if (list != nullptr) {
        EXPECT_EQ(g_slist_length(list), 1u);
        log->listedSize = *static_cast<int64_t *>(list->data);
    }
}

// Download-side chunk function. Here the list elements are header lines as C strings, not a number
// as on upload. The name is compared without regard to case, over the 16 characters of
// "Content-Length: ", and the search ends at the first match.
void RecordDownloadChunk(int64_t bytes, GSList *list, void *userData)
{
    ChunkLog *log = static_cast<ChunkLog *>(userData);
    log->counts.push_back(bytes);
    log->listWasNull.push_back(list == nullptr);
    for (GSList *line = list; line != nullptr; line = line->next) {
        const char *text = static_cast<const char *>(line->data);
        if (g_ascii_strncasecmp(text, "Content-Length: ", 16) == 0) {
            log->contentLength = std::string(text + 16);
            // Cuts the line end off, so "16384\r\n" becomes "16384". Without a line end the result
            // is npos, and substr then keeps the whole text.
            size_t end = log->contentLength.find_first_of("\r\n");
            log->contentLength = log->contentLength.substr(0, end);
            break;
        }
    }
}

// Gives each test a temporary folder of its own. The bucket is opened only by a test that asks for
// it through OpenBucket(), so the tests that talk to a local server run without the gateway
// settings.
class ObjectStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/cirrola-objectstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp. The folder name is then
        // still empty, and nothing may be removed.
        if (!dir_.empty())
            RemoveTree(dir_);
    }

    // Opens a test bucket and gives its connection a content key of its own.
    bool OpenBucket()
    {
        // Returning false without a recorded failure means that the settings are absent.
        // OPEN_BUCKET_OR_SKIP relies on this to tell a skip from a real failure.
        if (!GatewayEnv::Load(&env_))
            return false;
        bucket_.reset(new TestBucket(env_, "stream"));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns bool. The check is therefore repeated below to leave the
        // function.
        EXPECT_TRUE(bucket_->Created()) << "cannot create a test bucket";
        if (!bucket_->Created())
            return false;
        contentKey_ = reference::RandomContentKey();
        // The connection gets a heap copy of all 96 bytes, that is, the 95 characters and their
        // NUL. The key is set before Credentials() is called, so that the credentials can carry
        // it.
        bucket_->Connection()->contentKey = static_cast<char *>(g_memdup2(contentKey_.data(), 96));
        credentials_ = bucket_->Credentials();
        return true;
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
    GatewayEnv env_;
    std::unique_ptr<TestBucket> bucket_;
    std::string contentKey_;    // 96 bytes
    AS3_Credentials credentials_{};
};

// A macro because both the return and GTEST_SKIP must leave the test body itself; inside a helper
// function they would leave only the helper. A bucket that could not be created has already
// recorded a failure, so the test ends as failed and not as skipped.
#define OPEN_BUCKET_OR_SKIP()                                                               \
    do {                                                                                    \
        if (!OpenBucket()) {                                                                \
            if (HasFailure())                                                               \
                return;                                                                     \
            GTEST_SKIP() << "CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY and "          \
                            "CIRROLA_TEST_SECRET_KEY are not set";                          \
        }                                                                                   \
    } while (0)

TEST_F(ObjectStream, RoundTripsByteForByteAndStoresTheFormat)
{
    OPEN_BUCKET_OR_SKIP();
    // The empty object, a single byte, both neighbours of 16384 and 16384 itself, and a long body
    // that does not end on a multiple of it: 5 MiB + 7 is 320 times 16384 plus 7 bytes.
    const size_t sizes[] = {0, 1, 16383, 16384, 16385, 5 * 1024 * 1024 + 7};
    // c_str() stops at the NUL, so the reference computation receives 95 characters. Handing over
    // contentKey_ itself would pass 96 bytes, NUL included.
    const std::string keyText(contentKey_.c_str());   // the 95-character text
    for (size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string data = RandomBytes(size, static_cast<unsigned>(size) + 1);
        std::string source = Path("source"), target = Path("target");
        WriteFile(source, data);
        // The space, the two UTF-8 bytes of the accented letter and the colon must be treated
        // alike by upload, raw fetch and download, since the request path is part of the
        // encryption key. The colon also ends the escape \xa9; a hexadecimal digit in its place
        // would be read as part of it.
        std::string key = "/round trip/f\xc3\xa9:" + std::to_string(size) + ".bin";

        ChunkLog up;
        AS3_Response *put = PutObjectEncrypted(&credentials_, key.c_str(), source.c_str(),
                                               RecordUploadChunk, &up);
        ASSERT_NE(put, nullptr);
        EXPECT_EQ(put->error, nullptr);
        EXPECT_EQ(put->status, 200u);
        FreeResponse(put);
        ASSERT_FALSE(up.counts.empty());
        EXPECT_EQ(up.counts.back(), -1);
        EXPECT_TRUE(up.listWasNull.back()) << "the final call carries no list";
        EXPECT_EQ(up.Sum(), static_cast<int64_t>(size));
        // An empty file need not produce any call with a list, so the announced size is checked
        // only when there are bytes to send.
        if (size > 0) {
            EXPECT_EQ(up.listedSize, static_cast<int64_t>(size));
        }

        // The stored body, fetched raw and computed independently.
        std::string stored;
        ASSERT_EQ(bucket_->Get(key, &stored), 200u);
        EXPECT_EQ(stored.size(), size);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data,
        // as EXPECT_EQ would.
        EXPECT_TRUE(stored == reference::ObjectBody(keyText, ObjectPath(bucket_->Name(), key),
                                                    data))
            << "stored body differs from RC4 under MD5(content key || request path)";
        // Two empty bodies are equal, and a single encrypted byte can equal its plain value by
        // chance, so the smallest sizes are left out.
        if (size > 16) {
            EXPECT_NE(stored, data);
        }

        ChunkLog down;
        AS3_Response *get = GetObjectDecrypted(&credentials_, key.c_str(), target.c_str(),
                                               RecordDownloadChunk, &down);
        ASSERT_NE(get, nullptr);
        EXPECT_EQ(get->status, 200u);
        EXPECT_EQ(get->error, nullptr);
        FreeResponse(get);
        EXPECT_TRUE(ReadFile(target) == data) << "downloaded bytes differ";
        ASSERT_FALSE(down.counts.empty());
        EXPECT_EQ(down.counts.back(), -1);
        EXPECT_EQ(down.Sum(), static_cast<int64_t>(size));
        if (size == 0) {
            EXPECT_EQ(down.counts.size(), 1u) << "an empty object reports only the end";
        } else {
            EXPECT_EQ(down.contentLength, std::to_string(size));
        }
        // The next size uses the same target name, and GetObjectDecrypted refuses a name that
        // already exists, so the file has to go before the next round.
        unlink(target.c_str());
    }
}

TEST_F(ObjectStream, UploadWritesTheMetadataHeaders)
{
    OPEN_BUCKET_OR_SKIP();
    std::string source = Path("meta");
    WriteFile(source, "abc");
    AS3_Response *put = PutObjectEncrypted(&credentials_, "/meta.txt", source.c_str(), nullptr,
                                           nullptr);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->error, nullptr);
    FreeResponse(put);

    std::string path = ObjectPath(bucket_->Name(), "/meta.txt");
    AS3_Request request;
    // Fields not set below must be zero or null. request.path only borrows the text of path, which
    // therefore has to live until the request is done.
    memset(&request, 0, sizeof request);
    request.verb = "HEAD";
    request.path = path.c_str();
    request.credentials = credentials_;
    AS3_Response *head = PerformRequest(&request, DiscardingSink, nullptr);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->status, 200u);
    bool algo = false, version = false, length = false;
    for (GSList *line = head->headerLines; line != nullptr; line = line->next) {
        std::string text = static_cast<const char *>(line->data);
        // Whole lines are compared, line end included, so "Content-Length: 30" would not pass for
        // 3. The flags are gathered with |= because the headers may come in any order.
        algo |= g_ascii_strcasecmp(text.c_str(), "x-amz-meta-algo: RC4\r\n") == 0;
        version |= g_ascii_strcasecmp(text.c_str(), "x-amz-meta-version: 1\r\n") == 0;
        length |= g_ascii_strcasecmp(text.c_str(), "Content-Length: 3\r\n") == 0;
    }
    FreeResponse(head);
    EXPECT_TRUE(algo);
    EXPECT_TRUE(version);
    EXPECT_TRUE(length);
}

// The request path goes into the RC4 key, so equal contents under two names must give bodies of
// equal length but different bytes. A key made from the content key alone would make them
// identical.
TEST_F(ObjectStream, SameFileUnderTwoKeysGivesTwoBodies)
{
    OPEN_BUCKET_OR_SKIP();
    std::string data = RandomBytes(4096, 7);
    std::string source = Path("twice");
    WriteFile(source, data);
    for (const char *key : {"/a/one.bin", "/a/two.bin"}) {
        AS3_Response *put = PutObjectEncrypted(&credentials_, key, source.c_str(), nullptr,
                                               nullptr);
        ASSERT_NE(put, nullptr);
        EXPECT_EQ(put->error, nullptr);
        FreeResponse(put);
    }
    std::string one, two;
    ASSERT_EQ(bucket_->Get("/a/one.bin", &one), 200u);
    ASSERT_EQ(bucket_->Get("/a/two.bin", &two), 200u);
    EXPECT_EQ(one.size(), two.size());
    EXPECT_NE(one, two);
}

// RC4 applies the same operation in both directions, so "decrypting" bytes that were never
// encrypted yields what encrypting them would. That is why the expected file is ObjectBody of the
// plain text. The download still reports 200.
TEST_F(ObjectStream, PlainObjectComesBackScrambled)
{
    OPEN_BUCKET_OR_SKIP();
    std::string plain = "stored by a client that does not encrypt";
    ASSERT_EQ(bucket_->Put("/plain.txt", plain), 200u);
    std::string target = Path("plain");
    AS3_Response *get = GetObjectDecrypted(&credentials_, "/plain.txt", target.c_str(), nullptr,
                                           nullptr);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->status, 200u);
    FreeResponse(get);
    std::string fetched = ReadFile(target);
    EXPECT_NE(fetched, plain);
    EXPECT_EQ(fetched, reference::ObjectBody(contentKey_.c_str(),
                                             ObjectPath(bucket_->Name(), "/plain.txt"), plain));
}

// Tests decryption without PutObjectEncrypted: the reference code writes the body, so an error
// shared by upload and download could not hide here. 70000 bytes are four times 16384 plus 4464.
TEST_F(ObjectStream, ReadsAnObjectWrittenByAnotherClient)
{
    OPEN_BUCKET_OR_SKIP();
    std::string data = RandomBytes(70000, 3);
    std::string key = "/other client/x.bin";
    ASSERT_EQ(bucket_->Put(key, reference::ObjectBody(contentKey_.c_str(),
                                                      ObjectPath(bucket_->Name(), key), data)),
              200u);
    std::string target = Path("other");
    AS3_Response *get = GetObjectDecrypted(&credentials_, key.c_str(), target.c_str(), nullptr,
                                           nullptr);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->status, 200u);
    FreeResponse(get);
    EXPECT_TRUE(ReadFile(target) == data);
}

TEST_F(ObjectStream, MissingObjectLeavesNoLocalFile)
{
    OPEN_BUCKET_OR_SKIP();
    std::string target = Path("missing");
    ChunkLog log;
    // An HTTP refusal comes back as a response carrying the error, unlike the local refusals
    // further down, which return null. In both cases the chunk function still gets its closing -1.
    AS3_Response *get = GetObjectDecrypted(&credentials_, "/no/such/object", target.c_str(),
                                           RecordDownloadChunk, &log);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->status, 404u);
    ASSERT_NE(get->error, nullptr);
    EXPECT_STREQ(get->error->code, "NoSuchKey");
    FreeResponse(get);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(log.counts, std::vector<int64_t>{-1}) << "the sink never saw the error document";

    // A name that is already there is never written over nor removed.
    ASSERT_EQ(bucket_->Put("/present", "x"), 200u);
    WriteFile(target, "was here before");
    ChunkLog existingLog;
    EXPECT_EQ(GetObjectDecrypted(&credentials_, "/present", target.c_str(), RecordDownloadChunk,
                                 &existingLog),
              nullptr);
    EXPECT_EQ(ReadFile(target), "was here before");
    EXPECT_EQ(existingLog.counts, std::vector<int64_t>{-1});
}

TEST_F(ObjectStream, NothingIsSentWithoutAContentKeyOrAFile)
{
    OPEN_BUCKET_OR_SKIP();
    std::string source = Path("src");
    WriteFile(source, "data");
    // A copy of the struct, so that clearing the pointer leaves the fixture's credentials usable
    // for the later calls.
    AS3_Credentials noKey = credentials_;
    noKey.contentKey = nullptr;

    ChunkLog upLog;
    EXPECT_EQ(PutObjectEncrypted(&noKey, "/k", source.c_str(), RecordUploadChunk, &upLog),
              nullptr);
    EXPECT_EQ(upLog.counts, std::vector<int64_t>{-1});
    ChunkLog missingLog;
    EXPECT_EQ(PutObjectEncrypted(&credentials_, "/k", Path("absent").c_str(), RecordUploadChunk,
                                 &missingLog),
              nullptr);
    EXPECT_EQ(missingLog.counts, std::vector<int64_t>{-1});
    EXPECT_EQ(PutObjectEncrypted(&credentials_, "/k", dir_.c_str(), nullptr, nullptr), nullptr)
        << "a folder is not sent as an object";
    std::string body;
    // The refused uploads above all used the key "/k", so one 404 here covers all of them.
    EXPECT_EQ(bucket_->Get("/k", &body), 404u) << "nothing was stored";

    ASSERT_EQ(bucket_->Put("/present", "x"), 200u);
    std::string target = Path("target");
    ChunkLog downLog;
    EXPECT_EQ(GetObjectDecrypted(&noKey, "/present", target.c_str(), RecordDownloadChunk,
                                 &downLog),
              nullptr);
    EXPECT_FALSE(Exists(target)) << "the emptied file is removed";
    EXPECT_EQ(downLog.counts, std::vector<int64_t>{-1});
    ChunkLog unopenedLog;
    EXPECT_EQ(GetObjectDecrypted(&credentials_, "/present", Path("no/such/dir/f").c_str(),
                                 RecordDownloadChunk, &unopenedLog),
              nullptr);
    EXPECT_EQ(unopenedLog.counts, std::vector<int64_t>{-1});
}

TEST_F(ObjectStream, StallMidBodyLeavesNoLocalFile)
{
    FixtureServer server("stall");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    // The wait is a global that other tests share. It is put back straight after the download,
    // before any ASSERT that could leave the test early.
    int saved = g_stallWaitMs;
    g_stallWaitMs = 300;
    // A key of the usual shape: 95 characters and a NUL, 96 bytes in all. The credentials only
    // point into this string, so it has to outlive them.
    std::string key(96, 'k');
    key[95] = '\0';
    AS3_Credentials credentials = {"AK", "SK", "bucket", key.c_str(), nullptr, nullptr};
    std::string target = Path("stalled");
    ChunkLog log;
    AS3_Response *get = GetObjectDecrypted(&credentials, "/big.bin", target.c_str(),
                                           RecordDownloadChunk, &log);
    g_stallWaitMs = saved;
    ASSERT_NE(get, nullptr);
    EXPECT_NE(get->error, nullptr);
    FreeResponse(get);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(log.Sum(), 100) << "the first 100 bytes went through the sink";
    EXPECT_EQ(log.counts.back(), -1);
}

// An upload is stored as sent only when the server names it by the MD5 of
// the bytes sent.
TEST_F(ObjectStream, UploadFailsWhenTheEtagIsNotTheMd5OfTheBytesSent)
{
    std::string key(96, 'k');
    key[95] = '\0';
    AS3_Credentials credentials = {"AK", "SK", "bucket", key.c_str(), nullptr, nullptr};
    std::string source = Path("sent");
    WriteFile(source, std::string(5000, 's'));
    // Each pair is a server mode and whether the upload should count as stored. Both servers
    // answer 200, so only the ETag check can tell them apart.
    for (const auto &c : {std::make_pair("putetag", true), std::make_pair("wrongetag", false)}) {
        SCOPED_TRACE(c.first);
        FixtureServer server(c.first);
        ASSERT_TRUE(server.Running());
        ScopedEndpoint endpoint(server.Endpoint());
        // Owned by a unique_ptr so that the response is freed even when an assertion leaves the
        // test.
        std::unique_ptr<AS3_Response, ResponseDeleter> put(
            PutObjectEncrypted(&credentials, "/sent", source.c_str(), nullptr, nullptr));
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, 200u);
        EXPECT_EQ(put->error == nullptr, c.second);
    }
}

// A one-shot loopback peer: takes one request's header block, answers 403 at
// once and closes. Runs on a thread that the test joins.
class HeaderCatcher {
public:
    // Binds to port 0, so the system picks a free port, and getsockname reads it back. The socket
    // listens before the thread starts, so an early client waits in the queue. If a step fails,
    // Port() stays 0 and no thread runs.
    HeaderCatcher()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HeaderCatcher()
    {
        // The join comes first because Serve() still uses the listening socket, and destroying a
        // thread that is still joinable would end the program.
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
    }
    int Port() const { return port_; }
    std::string Headers()
    {
        // headers_ is written by the thread without a lock; the join guarantees that the writing
        // is over before the text is read. The call can block until the peer has answered or timed
        // out.
        if (thread_.joinable())
            thread_.join();
        return headers_;
    }

private:
    void Serve()
    {
        // Bounded: a client that never connects is given up after 30 s.
        timeval timeout{30, 0};
        setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        int peer = accept(listener_, nullptr, nullptr);
        if (peer < 0)
            return;
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        // The whole text gathered so far is searched, so a blank line split over two reads is
        // still found. The 65536 limit ends the loop for a client that never sends one.
        while (headers_.find("\r\n\r\n") == std::string::npos && headers_.size() < 65536) {
            ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            headers_.append(buffer, static_cast<size_t>(n));
        }
        // Sent without reading the body, so a test can announce gigabytes and never transfer them.
        // The length passed to send leaves out the array's NUL, and MSG_NOSIGNAL keeps a client
        // that has already gone from raising SIGPIPE.
        const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n";
        (void)!send(peer, answer, sizeof answer - 1, MSG_NOSIGNAL);
        shutdown(peer, SHUT_RDWR);
        close(peer);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string headers_;
};

TEST_F(ObjectStream, SizesBeyondFourGibibytesAreSentWhole)
{
    // A sparse file of 5 GiB + 3 bytes: its length must reach the wire
    // unshortened, as a 64-bit number.
    const int64_t size = (int64_t{5} << 30) + 3;
    std::string source = Path("sparse");
    {
        FILE *file = fopen(source.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Only sets the length: on a file system with sparse files the 5 GiB take up next to no
        // disk space.
        ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(size)), 0);
        fclose(file);
    }
    HeaderCatcher peer;
    ASSERT_NE(peer.Port(), 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(peer.Port()));
    std::string key(96, 'k');
    key[95] = '\0';
    AS3_Credentials credentials = {"AK", "SK", "bucket", key.c_str(), nullptr, nullptr};
    ChunkLog log;
    AS3_Response *put = PutObjectEncrypted(&credentials, "/big.bin", source.c_str(),
                                           RecordUploadChunk, &log);
    std::string headers = peer.Headers();
    ASSERT_NE(put, nullptr);
    EXPECT_NE(put->error, nullptr) << "the refused upload is a failure";
    FreeResponse(put);
    std::string lower = headers;
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // 5 * 2^30 + 3 is 5368709123; cut to 32 bits it would arrive as 1073741827. The line ends on
    // both sides make the number match as a whole, and the text was lowered because header names
    // may come in any case.
    EXPECT_NE(lower.find("\r\ncontent-length: 5368709123\r\n"), std::string::npos) << headers;
    // The refusal may arrive before any chunk has been reported. The value is then still -2 and
    // there is nothing to compare.
    if (log.listedSize != -2) {
        EXPECT_EQ(log.listedSize, size);
    }
    EXPECT_EQ(log.counts.back(), -1);
}

// Each call has exactly one null among credentials, key and file name. The null chunk function and
// user data are not what is refused: other tests pass them and succeed.
TEST(ObjectStreamOffline, RefusesNullArguments)
{
    AS3_Credentials credentials = {"a", "b", "c", "k", nullptr, nullptr};
    EXPECT_EQ(GetObjectDecrypted(nullptr, "/k", "/tmp/x", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetObjectDecrypted(&credentials, nullptr, "/tmp/x", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetObjectDecrypted(&credentials, "/k", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(PutObjectEncrypted(nullptr, "/k", "/tmp/x", nullptr, nullptr), nullptr);
    EXPECT_EQ(PutObjectEncrypted(&credentials, nullptr, "/tmp/x", nullptr, nullptr), nullptr);
    EXPECT_EQ(PutObjectEncrypted(&credentials, "/k", nullptr, nullptr, nullptr), nullptr);
}

TEST(ObjectStreamOffline, FifoIsNotSentAndDoesNotBlock)
{
    // A named pipe in a folder being uploaded has no writer: opening it must
    // not wait for one, and it is not sent as an object.
    char folder[] = "/tmp/cirrola-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string fifo = std::string(folder) + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    AS3_Credentials credentials = {"a", "b", "c", "k", nullptr, nullptr};

    // Runs on a thread of its own so that an upload stuck in open() becomes a reported failure and
    // does not hang the whole run.
    auto put = std::async(std::launch::async, [&] {
        return PutObjectEncrypted(&credentials, "/k", fifo.c_str(), nullptr, nullptr);
    });
    if (put.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the upload waited for a writer of the pipe";
        // Opening the write end frees a reader blocked in open(), so that get() below can return.
        // With O_NONBLOCK the open fails at once if nobody is reading, hence the check before
        // close.
        int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0)
            close(release);
    }
    EXPECT_EQ(put.get(), nullptr);
    // The pipe has to go first, because rmdir removes only an empty folder.
    unlink(fifo.c_str());
    rmdir(folder);
}

} // namespace
