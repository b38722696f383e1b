// The request engine against scripted servers (time-outs, interim statuses,
// error documents, clock correction) and against the S3 gateway.
#include "fixture_server.h"
#include "gateway_bucket.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Drives PerformRequest first against scripted local servers and then against an S3 gateway, and
// checks the status, error texts, header lines, body bytes and standard error it leaves behind. A
// fixture test starts a server for one mode, points the engine at it through a ScopedEndpoint,
// fills in a request and releases the response when done. Body bytes pass through a callback and
// its context pointer: sinks such as this one collect what is received, MemorySource supplies what
// is sent. The stall limit and the clock correction are globals shared by the tests, so a value
// left behind by one would change the next.
size_t StringSink(char *buffer, size_t size, size_t count, void *context)
{
    static_cast<std::string *>(context)->append(buffer, size * count);
    return size * count;
}

AS3_Request MakeRequest(const char *verb, const char *path)
{
    AS3_Request request;
    // Zeroing leaves the optional fields (query, extraHeaders, headerListSlot) null, and tests set
    // just those they need. The texts are stored as pointers, not copied, so the verb and path
    // passed in must outlive the request.
    memset(&request, 0, sizeof request);
    request.verb = verb;
    request.path = path;
    request.credentials.accessKeyId = "AKIDFIXTURE";
    request.credentials.secretAccessKey = "fixture-secret";
    request.credentials.bucket = "b";
    return request;
}

// Recognises a failure for which no error document was read: the error object exists but its three
// texts are null. A null error pointer is something else, it means success, and gives false here.
bool HasNullTexts(const AS3_ErrorInfo *error)
{
    return error != nullptr && error->code == nullptr && error->message == nullptr &&
           error->requestId == nullptr;
}

// Restores the stall limit after a test that shortens it.
class ScopedStallLimit {
public:
    // The destructor puts the old limit back even when a failed ASSERT leaves the test early, so a
    // short limit cannot leak into the test that needs the full ten seconds.
    explicit ScopedStallLimit(int ms) : saved_(g_stallWaitMs) { g_stallWaitMs = ms; }
    ~ScopedStallLimit() { g_stallWaitMs = saved_; }

private:
    int saved_;
};

TEST(RequestEngine, SilentServerTimesOutAfterTenSecondsWithMessage)
{
    ASSERT_EQ(g_stallWaitMs, 10000);   // the real limit
    FixtureServer server("silent");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    // The space is deliberate: the message expected below shows the path as the caller wrote it,
    // not in the escaped form that goes into the URL.
    AS3_Request request = MakeRequest("GET", "/b//docs/a b.txt");
    std::string body;
    testing::internal::CaptureStderr();
    AS3_Response *response = PerformRequest(&request, StringSink, &body);
    // The capture is ended before the first assertion. A failed ASSERT returns at once, and a
    // capture still open would then break the next test that starts one.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(err, "XX Timeout on [GET: /b//docs/a b.txt]\n");
    EXPECT_TRUE(HasNullTexts(response->error));
    // Status 0 means that no status line arrived at all, which tells this time-out from one in the
    // middle of a body.
    EXPECT_EQ(response->status, 0u);
    EXPECT_TRUE(body.empty());
    FreeResponse(response);
}

TEST(RequestEngine, MidBodyStallIsGivenUpAfterAQuietWaitWithoutProgress)
{
    // 300 milliseconds keep the test short. The server has to stay quiet for longer than this for
    // the wait to be given up.
    ScopedStallLimit limit(300);
    FixtureServer server("stall");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Request request = MakeRequest("GET", "/b//big.bin");
    std::string body;
    testing::internal::CaptureStderr();
    AS3_Response *response = PerformRequest(&request, StringSink, &body);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(err, "XX Timeout on [GET: /b//big.bin]\n");
    // The status line came before the stall, so the status stays 200 although the transfer failed.
    // Callers therefore have to look at the error as well; the status alone would pass for
    // success.
    EXPECT_EQ(response->status, 200u);
    EXPECT_TRUE(HasNullTexts(response->error));
    // The 100 bytes received before the stall have already gone to the sink and are not taken
    // back, so a sink can hold part of an object after a failure.
    EXPECT_EQ(body, std::string(100, 'x'));
    FreeResponse(response);
}

// A RequestTimeTooSkewed answer moves the dates of later requests to the
// server's clock when that clock is within the sane range; a date far away
// (2100 would not even fit a 32-bit difference) is refused with a message
// naming it, and later requests keep this computer's clock.
TEST(RequestEngine, RequestTimeTooSkewedCorrectsTheClockWithinASaneRange)
{
    const struct {
        const char *mode;
        int64_t shift;          // expected date of the next request minus now
        const char *message;    // what standard error says, "" for nothing
    } cases[] = {
        {"skewed", 7200, ""},
        {"skew2100", 0,
         "XX Clock not corrected: the server's date Fri, 01 Jan 2100 00:00:00 GMT is more "
         "than 30 days from this computer's\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        int64_t saved = g_clockCorrection.load();
        // Starting from zero makes the shift measured below the work of this case's answer alone.
        g_clockCorrection.store(0);
        FixtureServer server(c.mode);
        ASSERT_TRUE(server.Running());
        ScopedEndpoint endpoint(server.Endpoint());
        AS3_Request request = MakeRequest("GET", "/b/auth:key");
        std::string body;
        testing::internal::CaptureStderr();
        // The owner frees the response on an early return from a failed ASSERT too, and its reset
        // further down frees the first response once the second request has returned.
        std::unique_ptr<AS3_Response, ResponseDeleter> response(
            PerformRequest(&request, StringSink, &body));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 403u);
        ASSERT_NE(response->error, nullptr);
        EXPECT_STREQ(response->error->code, "RequestTimeTooSkewed");

        // The server echoes the Date the second request carried.
        body.clear();
        // Taken before the request is sent, so the date the request carries cannot be earlier than
        // this instant plus the correction, apart from the few seconds of slack allowed below.
        time_t before = time(nullptr);
        response.reset(PerformRequest(&request, StringSink, &body));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->error, nullptr);
        // FindDateHeader reads header lines, not bare dates, so the echoed text is dressed up as
        // one. The list owns the copy, which is why it is freed together with its data.
        GSList *lines = g_slist_append(nullptr, g_strdup(("Date: " + body + "\r\n").c_str()));
        time_t dated = FindDateHeader(lines);
        g_slist_free_full(lines, g_free);
        // The window runs from 5 seconds below to 60 above the expected instant. With before =
        // 1000000 and a shift of 7200, dates from 1007195 to 1007260 pass; an uncorrected clock
        // would give about 1000000 and fail. For the refused date the shift is 0 and the window
        // lies around the present.
        EXPECT_GE(dated, before + c.shift - 5) << body;
        EXPECT_LE(dated, before + c.shift + 60) << body;
        g_clockCorrection.store(saved);
    }
}

TEST(RequestEngine, InterimContinueThen403ParsesTheErrorDocument)
{
    FixtureServer server("continue403");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Request request = MakeRequest("PUT", "/b//docs/a.txt");
    request.extraHeaders = "Content-Length: 5";
    char payload[] = "hello";
    // The array has six bytes with its terminating zero; the cursor counts five, to agree with the
    // Content-Length announced above.
    AS3_MemoryCursor cursor = {payload, 5};
    AS3_Response *response = PerformRequest(&request, MemorySource, &cursor);
    ASSERT_NE(response, nullptr);
    // The final status replaces the interim 100. Were the 100 taken for the answer, the error
    // document after it would not be parsed.
    EXPECT_EQ(response->status, 403u);
    ASSERT_NE(response->error, nullptr);
    EXPECT_STREQ(response->error->code, "AccessDenied");
    EXPECT_STREQ(response->error->message, "Access Denied");
    EXPECT_STREQ(response->error->requestId, "fixture-1");
    // Both status lines are kept, the most recent first.
    bool sawInterim = false;
    // Lines are stored with their line ends, so the comparison has to include the CR and LF.
    for (GSList *item = response->headerLines; item != nullptr; item = item->next)
        if (strcmp(static_cast<char *>(item->data), "HTTP/1.1 100 Continue\r\n") == 0)
            sawInterim = true;
    EXPECT_TRUE(sawInterim);
    FreeResponse(response);
}

// The status comes from the transport whatever the protocol version, and
// only a 2xx status counts as done.
TEST(RequestEngine, StatusOfAnyProtocolVersionDecides)
{
    // Rows with the same mode must stay next to each other, because the loop starts a new server
    // only when the mode changes from one row to the next.
    struct Case {
        const char *mode;
        const char *verb;
        unsigned int status;
        const char *code;   // null: the exchange succeeded
        const char *body;
    } cases[] = {
        {"http10", "GET", 200, nullptr, "hello"},
        {"http10error", "GET", 500, "InternalError", ""},
        {"http10error", "PUT", 500, "InternalError", ""},
        {"http10error", "DELETE", 500, "InternalError", ""},
    };
    std::unique_ptr<FixtureServer> server;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.verb);
        // The address test is true for the first row only and keeps the look at the previous row
        // from reading before the array. Row 0 starts "http10", row 1 differs and starts
        // "http10error", rows 2 and 3 reuse that server. The new server is constructed before
        // reset destroys the old one.
        if (&c == cases || strcmp(c.mode, (&c)[-1].mode) != 0)
            server.reset(new FixtureServer(c.mode));
        ASSERT_TRUE(server->Running());
        ScopedEndpoint endpoint(server->Endpoint());
        AS3_Request request = MakeRequest(c.verb, "/b//x");
        std::string body;
        char payload[] = "hello";
        AS3_MemoryCursor cursor = {payload, 5};
        AS3_Response *response;
        // The same callback parameter serves both directions: for PUT it is the source of the
        // upload, for the other verbs the sink for the answer. The PUT row leaves body untouched,
        // which is why its expected body is empty.
        if (strcmp(c.verb, "PUT") == 0) {
            request.extraHeaders = "Content-Length: 5";
            response = PerformRequest(&request, MemorySource, &cursor);
        } else {
            response = PerformRequest(&request, StringSink, &body);
        }
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->status, c.status);
        if (c.code == nullptr) {
            EXPECT_EQ(response->error, nullptr);
        } else {
            ASSERT_NE(response->error, nullptr);
            EXPECT_STREQ(response->error->code, c.code);
        }
        // For the failed GET and DELETE this also proves that the error document was kept from the
        // sink.
        EXPECT_EQ(body, c.body);
        FreeResponse(response);
    }
}

// libcurl would fold "." and ".." segments of a key into another path.
TEST(RequestEngine, PathsGoOutExactlyAsSigned)
{
    FixtureServer server("ok");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    const char *verbs[] = {"GET", "PUT", "DELETE", "HEAD"};
    for (const char *verb : verbs) {
        // Folded, this path would become "/b//victim/y", a different object from the one the
        // signature names.
        AS3_Request request = MakeRequest(verb, "/b//docs/x/../../victim/./y");
        char payload[] = "";
        AS3_MemoryCursor cursor = {payload, 0};
        if (strcmp(verb, "PUT") == 0)
            request.extraHeaders = "Content-Length: 0";
        // MemorySource is passed for all four verbs. With nothing left in the cursor it returns 0,
        // so as a sink it would refuse any byte offered; the test relies on this server's answers
        // having no body.
        AS3_Response *response = PerformRequest(&request, MemorySource, &cursor);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->error, nullptr) << verb;
        FreeResponse(response);
    }
    // The log is searched for the verb, the path and the protocol together, so a folded or escaped
    // path on the request line does not match.
    std::string log = server.Log();
    for (const char *verb : verbs)
        EXPECT_NE(log.find(std::string(verb) + " /b//docs/x/../../victim/./y HTTP/1.1"),
                  std::string::npos)
            << verb << "\n" << log;
}

TEST(RequestEngine, ErrorDocumentWithLineBreaksGivesCleanTextsAndNoBody)
{
    FixtureServer server("errorlines");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Request request = MakeRequest("GET", "/b//missing.txt");
    std::string body;
    AS3_Response *response = PerformRequest(&request, StringSink, &body);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 404u);
    ASSERT_NE(response->error, nullptr);
    EXPECT_STREQ(response->error->code, "NoSuchKey");
    // The exact comparison fails if a line break or padding from the document survives around the
    // text or inside it.
    EXPECT_STREQ(response->error->message, "The specified key does not exist.");
    EXPECT_STREQ(response->error->requestId, "tx-lines-1");
    EXPECT_TRUE(body.empty());
    FreeResponse(response);
}

TEST(RequestEngine, MissingCredentialsSendNothing)
{
    FixtureServer server("http10");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Request request = MakeRequest("GET", "/b//x");
    request.credentials.secretAccessKey = nullptr;
    // A refusal gives a null response, not a response with an error in it, so callers must test
    // the pointer before they read a status.
    EXPECT_EQ(PerformRequest(&request, DiscardingSink, nullptr), nullptr);
    request = MakeRequest("GET", "/b//x");
    request.credentials.accessKeyId = nullptr;
    EXPECT_EQ(PerformRequest(&request, DiscardingSink, nullptr), nullptr);
    // A request that is sent shows up in the log; the refused ones did not.
    request = MakeRequest("GET", "/b//x");
    // This complete request is the control: without it, a log that stays empty for some other
    // reason would look like a correct refusal.
    FreeResponse(PerformRequest(&request, DiscardingSink, nullptr));
    std::string log = server.Log();
    // The log holds one line per request. Had the two refused requests gone out, the count would
    // be 3.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// Holds the address of the slot and not the list itself, because the head of the list changes as
// newer lines are put in front.
struct SlotWatch {
    GSList **slot;
    bool sawLengthBeforeBody = false;
    bool called = false;
};

size_t SlotSink(char *, size_t size, size_t count, void *context)
{
    SlotWatch *watch = static_cast<SlotWatch *>(context);
    // Only the first call looks at the list. A line found on a later call would not prove that the
    // headers were there before the first body byte.
    if (!watch->called)
        for (GSList *item = *watch->slot; item != nullptr; item = item->next)
            if (strcmp(static_cast<char *>(item->data), "Content-Length: 5\r\n") == 0)
                watch->sawLengthBeforeBody = true;
    watch->called = true;
    return size * count;
}

TEST(RequestEngine, HeaderListSlotHoldsLinesBeforeTheFirstBodyByte)
{
    FixtureServer server("http10");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    GSList *slot = nullptr;
    AS3_Request request = MakeRequest("GET", "/b//x");
    request.headerListSlot = &slot;
    SlotWatch watch;
    watch.slot = &slot;
    AS3_Response *response = PerformRequest(&request, SlotSink, &watch);
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(watch.called);
    EXPECT_TRUE(watch.sawLengthBeforeBody);
    // The slot and the response refer to one list, not two copies. The test frees it through the
    // response only, and the slot must not be used after that.
    EXPECT_EQ(slot, response->headerLines);
    // The last line of a header block is the empty line.
    EXPECT_STREQ(static_cast<char *>(response->headerLines->data), "\r\n");
    FreeResponse(response);
}

// Claims to have taken none of the bytes offered. libcurl treats a count other than the one it
// offered as a write error and aborts the transfer.
size_t RefusingSink(char *, size_t, size_t, void *)
{
    return 0;
}

TEST(RequestEngine, TransportFailuresGiveErrorWithNullTexts)
{
    // Declared outside the block because the port number is needed after the server has gone.
    int port;
    {
        FixtureServer server("http10");
        ASSERT_TRUE(server.Running());
        port = server.Port();
        ScopedEndpoint endpoint(server.Endpoint());
        // A sink that takes fewer bytes than offered fails the transfer.
        AS3_Request request = MakeRequest("GET", "/b//x");
        AS3_Response *response = PerformRequest(&request, RefusingSink, nullptr);
        ASSERT_NE(response, nullptr);
        EXPECT_TRUE(HasNullTexts(response->error));
        FreeResponse(response);
    }
    // Nobody listens on the port any more: the connection is refused.
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));
    AS3_Request request = MakeRequest("GET", "/b//x");
    AS3_Response *response = PerformRequest(&request, DiscardingSink, nullptr);
    ASSERT_NE(response, nullptr);
    // No connection was made, so there is no status. The refused sink above is not checked for
    // status, since a status line can arrive before the sink fails.
    EXPECT_EQ(response->status, 0u);
    EXPECT_TRUE(HasNullTexts(response->error));
    FreeResponse(response);
}

TEST(BodyFunctions, MemorySourceAndFixedBufferSink)
{
    char data[] = "0123456789";
    AS3_MemoryCursor source = {data, 10};
    char out[8];
    EXPECT_EQ(MemorySource(out, 1, 4, &source), 4u);
    EXPECT_EQ(std::string(out, 4), "0123");
    // Two times four offers room for eight bytes, but six are left. The result counts bytes, not
    // items, and a short count is normal at the end of the data.
    EXPECT_EQ(MemorySource(out, 2, 4, &source), 6u);
    EXPECT_EQ(std::string(out, 6), "456789");
    // Once the data is used up the source returns 0, which is how libcurl is told that an upload
    // has ended.
    EXPECT_EQ(MemorySource(out, 1, 8, &source), 0u);

    char room[4] = {0, 0, 0, 0};
    AS3_MemoryCursor sink = {room, 4};
    // Three of the four places are filled here. The next call offers "34567", of which only "3"
    // fits, yet it reports all five as taken; a smaller count would abort the transfer.
    EXPECT_EQ(FixedBufferSink(data, 1, 3, &sink), 3u);
    // Bytes beyond the room are dropped without failing.
    EXPECT_EQ(FixedBufferSink(data + 3, 1, 5, &sink), 5u);
    EXPECT_EQ(std::string(room, 4), "0123");
    EXPECT_EQ(sink.left, 0u);
    EXPECT_EQ(DiscardingSink(data, 2, 5, nullptr), 10u);
}

// ---- Against the S3 gateway ----------------------------------------------

class GatewayRequests : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the tests use bucket_
    // without checking it.
    void SetUp() override
    {
        SKIP_WITHOUT_GATEWAY(env_);
        bucket_.reset(new TestBucket(env_, "request"));
        ASSERT_TRUE(bucket_->Created()) << bucket_->Name();
    }
    // Runs after a skipped or failed SetUp too; resetting an empty pointer does nothing.
    void TearDown() override { bucket_.reset(); }

    GatewayEnv env_;
    std::unique_ptr<TestBucket> bucket_;
};

TEST_F(GatewayRequests, PutGetDeleteOfKeysThatNeedEscaping)
{
    // Keys with a leading slash give a double slash after the bucket name, and those without give
    // a single one; both forms must survive. The UTF-8 key is written in pieces because a "c" or
    // "d" straight after a hex escape would be read as another digit of it.
    const char *keys[] = {
        "/docs/a b.txt",
        "auth:key",
        "del:/docs/a.txt",
        "/Tom & Jerry/x=1+2.txt",
        "/\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt",
        "/odd/what?#%;name.txt",
        "/docs/",
    };
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        // The key is part of the content, so two keys that ended up as the same object would be
        // noticed when read back.
        std::string content = std::string("content of ") + key;
        EXPECT_EQ(bucket_->Put(key, content), 200u);
        std::string body;
        EXPECT_EQ(bucket_->Get(key, &body), 200u);
        EXPECT_EQ(body, content);
    }
    // The listing shows each key exactly as stored.
    std::vector<std::string> listed = bucket_->AllKeys();
    // A count of 1 rules out a key that is missing or altered as well as one listed twice.
    for (const char *key : keys)
        EXPECT_EQ(std::count(listed.begin(), listed.end(), std::string(key)), 1) << key;
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        // S3 answers a successful delete with 204, No Content. The read that follows confirms that
        // the object is really gone.
        EXPECT_EQ(bucket_->Delete(key), 204u);
        std::string body;
        EXPECT_EQ(bucket_->Get(key, &body), 404u);
    }
    EXPECT_TRUE(bucket_->AllKeys().empty());
}

TEST_F(GatewayRequests, MissingObjectGives404WithCodeAndNothingReachesTheSink)
{
    // The request keeps only a pointer into this string, so it must stay alive until
    // PerformRequest returns.
    std::string path = ObjectPath(bucket_->Name(), "/nothing/here.txt");
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "GET";
    request.path = path.c_str();
    request.credentials = bucket_->Credentials();
    std::string body;
    AS3_Response *response = PerformRequest(&request, StringSink, &body);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 404u);
    ASSERT_NE(response->error, nullptr);
    EXPECT_STREQ(response->error->code, "NoSuchKey");
    EXPECT_TRUE(body.empty());
    FreeResponse(response);
}

TEST_F(GatewayRequests, WrongSecretIsRefusedWithSignatureError)
{
    std::string path = ObjectPath(bucket_->Name(), "/a.txt");
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "GET";
    request.path = path.c_str();
    request.credentials = bucket_->Credentials();
    // Only the secret is replaced. The access key id stays valid, so the gateway finds the account
    // and fails at comparing signatures, not at an unknown key.
    request.credentials.secretAccessKey = "not-the-secret";
    AS3_Response *response = PerformRequest(&request, DiscardingSink, nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 403u);
    ASSERT_NE(response->error, nullptr);
    EXPECT_STREQ(response->error->code, "SignatureDoesNotMatch");
    FreeResponse(response);
}

TEST_F(GatewayRequests, HeadReadsHeadersAndHeaderSlotSeesContentLength)
{
    ASSERT_EQ(bucket_->Put("/h.txt", "12345"), 200u);
    std::string path = ObjectPath(bucket_->Name(), "/h.txt");
    GSList *slot = nullptr;
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "HEAD";
    request.path = path.c_str();
    request.credentials = bucket_->Credentials();
    request.headerListSlot = &slot;
    AS3_Response *response = PerformRequest(&request, DiscardingSink, nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->error, nullptr);
    bool sawLength = false;
    // The comparison ignores letter case because header names may be written either way. The 18
    // characters include the CR, so a length of 50 or 512 does not match.
    for (GSList *item = slot; item != nullptr; item = item->next)
        if (g_ascii_strncasecmp(static_cast<char *>(item->data), "Content-Length: 5\r", 18) == 0)
            sawLength = true;
    EXPECT_TRUE(sawLength);
    FreeResponse(response);
}

} // namespace
