// Request signing: escaping, HMAC-SHA1, Base64, dates and the header list.
// Known answers come from independent tools; each vector says which.
#include "internal.h"
#include "scoped_env.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks how a request is signed, without any network: the two escaping functions, HMAC-SHA1,
// Base64, the reading and writing of dates, and finally SignRequest, whose URL, resource and
// header list depend on such results. The signature covers the date, so AtInstant adjusts the
// shared clock correction until a request carries the fixed date for which the known answer was
// computed. The Signing fixture fixes the endpoint through the environment and restores it
// afterwards. Texts from the escaping and date functions are released with g_free, signed requests
// with FreeSignedRequest.
struct EscapeCase {
    const char *in;
    const char *out;
};

// Expected values from python3:
//   urllib.parse.quote(s.replace('\\', '/'), safe="!$&'()*+,-./:=@_~")
TEST(Escaping, PathKnownAnswers)
{
    // Escaping works byte by byte with upper-case hex digits, so a character of three UTF-8 bytes
    // becomes three escapes, such as %E6%97%A5. Slashes stay as they are, double ones included,
    // and a backslash is turned into a slash.
    const EscapeCase cases[] = {
        {"/mybucket//docs/a b.txt", "/mybucket//docs/a%20b.txt"},
        {"/b/what?#%;x", "/b/what%3F%23%25%3Bx"},
        {"/b/Tom & Jerry/x=1+2.txt", "/b/Tom%20&%20Jerry/x=1+2.txt"},
        {"/b/\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt",
         "/b/%C3%9Cn%C3%AFc%C3%B8d%C3%A9/%E6%97%A5%E6%9C%AC.txt"},
        {"/b/a:b@c!$'()*,-._~", "/b/a:b@c!$'()*,-._~"},
        {"/b\\docs\\x y", "/b/docs/x%20y"},
        {"/mybucket/auth:key", "/mybucket/auth:key"},
        {"/mybucket/del:/docs/a.txt", "/mybucket/del:/docs/a.txt"},
        {"", ""},
    };
    for (const EscapeCase &c : cases) {
        char *escaped = EscapePath(c.in);
        EXPECT_STREQ(escaped, c.out) << c.in;
        g_free(escaped);
    }
}

// Expected values from python3: urllib.parse.quote(s, safe="!$'()*,-./:@_~")
TEST(Escaping, QueryValueKnownAnswers)
{
    // Stricter than for paths: "&", "=" and "+" are escaped as well, because in a query they
    // separate parameters or can stand for a space. A backslash is data here and becomes %5C, not
    // a slash.
    const EscapeCase cases[] = {
        {"Tom & Jerry/x=1+2", "Tom%20%26%20Jerry/x%3D1%2B2"},
        {"a b?c#d%e/f:g@h!$'()*,-._~", "a%20b%3Fc%23d%25e/f:g@h!$'()*,-._~"},
        {"\xE6\x97\xA5\xE6\x9C\xAC/", "%E6%97%A5%E6%9C%AC/"},
        {"back\\slash", "back%5Cslash"},
    };
    for (const EscapeCase &c : cases) {
        char *escaped = EscapeQueryValue(c.in);
        EXPECT_STREQ(escaped, c.out) << c.in;
        g_free(escaped);
    }
}

std::string Hex(const unsigned char *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xde gives "d" and then "e".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Both texts are passed with explicit lengths, so neither needs a terminating zero. The 20-byte
// digest comes back as 40 hex digits.
std::string HmacHex(const std::string &message, const std::string &key)
{
    unsigned char digest[20];
    HmacSha1(reinterpret_cast<const unsigned char *>(message.data()), message.size(),
             reinterpret_cast<const unsigned char *>(key.data()), key.size(), digest);
    return Hex(digest, 20);
}

// The two kinds of key take different ways through HMAC: one of up to 64 bytes is padded with
// zeros to the block size, a longer one is first hashed down to 20 bytes. The 80-byte key covers
// the second way.
TEST(Digest, HmacSha1KnownAnswers)
{
    // printf 'The quick brown fox jumps over the lazy dog' | openssl dgst -sha1 -hmac key
    EXPECT_EQ(HmacHex("The quick brown fox jumps over the lazy dog", "key"),
              "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    // A key longer than the 64-byte block (80 times "k"):
    // printf 'message' | openssl dgst -sha1 -hmac "$(python3 -c "print('k'*80)")"
    EXPECT_EQ(HmacHex("message", std::string(80, 'k')),
              "c41c1a0a68de6bfccf395fe19628f5f02bc5b2e8");
    // RFC 2202, test case 2.
    EXPECT_EQ(HmacHex("what do ya want for nothing?", "Jefe"),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(Digest, Base64KnownAnswers)
{
    // RFC 4648, section 10.
    const EscapeCase cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    // The inputs of one to six bytes go through every remainder of a division by three, and with
    // it two, one or no "=" at the end.
    for (const EscapeCase &c : cases) {
        char out[16];
        Base64Encode(reinterpret_cast<const unsigned char *>(c.in), strlen(c.in), out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    // Twenty bytes always give 28 characters with one "=".
    unsigned char digest[20];
    // The values run from 0xF0 to 0xFF and then wrap to 0x00 up to 0x03, so bytes with the top bit
    // set and zero bytes both occur.
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(0xF0 + i);
    char out[32];
    // Eighteen bytes make six groups of four characters; the two left over make three characters
    // and one "=", 28 in all. With the terminating zero that is 29 bytes, which the buffer of 32
    // holds.
    Base64Encode(digest, 20, out);
    EXPECT_EQ(strlen(out), 28u);
    EXPECT_EQ(out[27], '=');
}

GSList *Lines(std::initializer_list<const char *> lines)
{
    // Most recent first, as the engine keeps them.
    GSList *list = nullptr;
    // Appending keeps the order of the arguments, so callers write the newest line first. The
    // lines are copies, and the caller frees them along with the list.
    for (const char *line : lines)
        list = g_slist_append(list, g_strdup(line));
    return list;
}

// Seconds from python3: calendar.timegm((2007, 5, 22, 23, 34, 51)) = 1179876891,
// calendar.timegm((2007, 1, 22, 23, 34, 51)) = 1169508891.
TEST(ServerDate, ReadInAnyTimeZone)
{
    // The header is in GMT, so the result must not depend on the local zone. Read as local time in
    // New York, this May date would come out four hours, or 14400 seconds, too late.
    for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo", "Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        GSList *lines = Lines({"\r\n", "Content-Length: 0\r\n",
                               "Date: Tue, 22 May 2007 23:34:51 GMT\r\n",
                               "HTTP/1.1 403 Forbidden\r\n"});
        EXPECT_EQ(FindDateHeader(lines), 1179876891) << zone;
        g_slist_free_full(lines, g_free);
    }
}

TEST(ServerDate, Cases)
{
    struct Case {
        std::vector<const char *> lines;
        time_t seconds;
    };
    // A result of 0 stands for no usable date, whether the line is missing, malformed or has a
    // year out of range. The January value of the unknown month is 120 days, or 10368000 seconds,
    // below the May value.
    const Case cases[] = {
        {{"Date: Tue, 22 Foo 2007 23:34:51 GMT\r\n"}, 1169508891},   // unknown month: January
        {{"date: Tue, 22 May 2007 23:34:51 GMT\r\n"}, 0},            // letter case counts
        {{"Date: yesterday\r\n"}, 0},
        {{"Date: Tue, 22 May -2147483648 23:34:51 GMT\r\n"}, 0},   // year out of range
        {{"Date: Tue, 22 May 10000 23:34:51 GMT\r\n"}, 0},
        {{"Content-Type: text/xml\r\n"}, 0},
        {{}, 0},
        // The first Date line wins (the most recently received).
        {{"Date: Tue, 22 May 2007 23:34:51 GMT\r\n", "Date: Mon, 22 Jan 2007 23:34:51 GMT\r\n"},
         1179876891},
    };
    for (const Case &c : cases) {
        GSList *lines = nullptr;
        for (const char *line : c.lines)
            lines = g_slist_append(lines, g_strdup(line));
        // The row without lines has no first element to show, so the message must not touch
        // lines[0] there.
        EXPECT_EQ(FindDateHeader(lines), c.seconds) << (c.lines.empty() ? "" : c.lines[0]);
        g_slist_free_full(lines, g_free);
    }
}

// Makes the request date equal to the given instant by setting the clock
// correction just before the call (repeated if the clock ticked meanwhile).
template <typename F> std::string AtInstant(time_t instant, const char *expected, F call)
{
    int64_t saved = g_clockCorrection.load();
    std::string date;
    // The date starts out empty, so the call is made at least once. If the second changes between
    // reading the clock and making the date, the date is one second late and another attempt
    // follows. After five failures the last date is returned, and callers must compare it before
    // they trust results tied to the instant.
    for (int attempt = 0; attempt < 5 && date != expected; ++attempt) {
        // The correction is added to this computer's clock. With the clock at 1179876991, a
        // correction of -100 gives a request dated 1179876891.
        g_clockCorrection.store(instant - time(nullptr));
        date = call();
    }
    g_clockCorrection.store(saved);
    return date;
}

TEST(RequestDate, FormatAndClockCorrection)
{
    std::string date = AtInstant(1179876891, "Tue, 22 May 2007 23:34:51 GMT", [] {
        char *text = MakeDateString();
        // Copied before the original is freed; the lambda may not return the bare pointer.
        std::string copy = text;
        g_free(text);
        return copy;
    });
    EXPECT_EQ(date, "Tue, 22 May 2007 23:34:51 GMT");

    // A correction of one hour dates requests one hour ahead of the clock.
    int64_t saved = g_clockCorrection.load();
    g_clockCorrection.store(3600);
    // The clock is read on both sides of the call, so the date must lie between the two readings
    // plus 3600, even if a second passes in between.
    time_t before = time(nullptr);
    char *text = MakeDateString();
    time_t after = time(nullptr);
    g_clockCorrection.store(saved);
    GSList *lines = g_slist_append(nullptr, g_strconcat("Date: ", text, "\r\n", nullptr));
    time_t dated = FindDateHeader(lines);
    EXPECT_GE(dated, before + 3600);
    EXPECT_LE(dated, after + 3600);
    g_slist_free_full(lines, g_free);
    g_free(text);
}

// Copies the lines into a vector, which can be compared as a whole, order included. A null list
// gives an empty vector.
std::vector<std::string> HeaderList(const curl_slist *headers)
{
    std::vector<std::string> lines;
    for (; headers != nullptr; headers = headers->next)
        lines.push_back(headers->data);
    return lines;
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv. The flag tells a variable that was unset from one that was set but empty,
        // so TearDown can restore either state.
        const char *old = getenv("CIRROLA_S3_ENDPOINT");
        hadEndpoint_ = old != nullptr;
        if (hadEndpoint_)
            oldEndpoint_ = old;
        setenv("CIRROLA_S3_ENDPOINT", "s3.example.test:8080", 1);
    }
    void TearDown() override
    {
        if (hadEndpoint_)
            setenv("CIRROLA_S3_ENDPOINT", oldEndpoint_.c_str(), 1);
        else
            unsetenv("CIRROLA_S3_ENDPOINT");
    }

    // Keeps the pointers it is given without copying. A null query or null extra headers means
    // that the request has none.
    AS3_Request Request(const char *verb, const char *path, const char *query,
                        const char *extra)
    {
        AS3_Request request;
        memset(&request, 0, sizeof request);
        request.verb = verb;
        request.path = path;
        request.query = query;
        request.extraHeaders = extra;
        request.credentials.accessKeyId = "AKIDEXAMPLE";
        request.credentials.secretAccessKey = "TestSecretKey";
        request.credentials.bucket = "mybucket";
        return request;
    }

    bool hadEndpoint_ = false;
    std::string oldEndpoint_;
};

// Signatures from the openssl command line, for example:
//   printf 'PUT\n\n\nTue, 22 May 2007 23:34:51 GMT\nx-amz-meta-algo:RC4\n''x-amz-meta-hash:0123abcd\n/mybucket//docs/a%%20b.txt' |
//   openssl dgst -sha1 -hmac TestSecretKey -binary | base64
TEST_F(Signing, ObjectPutWithAmzHeaders)
{
    // Extra headers are one text separated by line feeds, with none needed after the last. In the
    // signed text the x-amz names are in lower case and the space after the colon is gone, while
    // Content-Length does not take part.
    AS3_Request request = Request("PUT", "/mybucket//docs/a b.txt", nullptr,
                                  "Content-Length: 96\nX-Amz-Meta-Algo: RC4\n"
                                  "x-amz-meta-hash: 0123abcd");
    AS3_SignedRequest signedRequest;
    // The lambda below frees the structure before it signs for the first time, so it has to start
    // out as zeros and not as random pointers.
    memset(&signedRequest, 0, sizeof signedRequest);
    std::string date = AtInstant(1179876891, "Tue, 22 May 2007 23:34:51 GMT", [&] {
        // Releases the result of the previous attempt when AtInstant has to call again.
        FreeSignedRequest(&signedRequest);
        EXPECT_TRUE(SignRequest(&request, &signedRequest));
        return std::string(signedRequest.date);
    });
    // With any other date the signature below would differ for that reason alone, so the test
    // stops here.
    ASSERT_EQ(date, "Tue, 22 May 2007 23:34:51 GMT");
    EXPECT_STREQ(signedRequest.url, "http://s3.example.test:8080/mybucket//docs/a%20b.txt");
    EXPECT_STREQ(signedRequest.resource, "/mybucket//docs/a%20b.txt");
    // The headers given by the caller come first and unchanged, then the two for signing. The last
    // three have no value, which tells libcurl to leave out headers it would otherwise add itself.
    std::vector<std::string> expected = {
        "Content-Length: 96",
        "X-Amz-Meta-Algo: RC4",
        "x-amz-meta-hash: 0123abcd",
        "Authorization: AWS AKIDEXAMPLE:bpKGIddj9yGJbtf56J9lDWUSTgQ=",
        "Date: Tue, 22 May 2007 23:34:51 GMT",
        "Transfer-Encoding:",
        "Accept:",
        "Pragma:",
    };
    EXPECT_EQ(HeaderList(signedRequest.headers), expected);
    FreeSignedRequest(&signedRequest);
}

// printf 'GET\n\n\nTue, 22 May 2007 23:34:51 GMT\n/mybucket/auth:key' |
//   openssl dgst -sha1 -hmac TestSecretKey -binary | base64
TEST_F(Signing, NoExtraHeadersSignsDateThenResourceAndLeavesQueryOut)
{
    // The query is passed already escaped and must reach the URL untouched: "a%26b" stays so and
    // does not become "a%2526b".
    AS3_Request request = Request("GET", "/mybucket/auth:key", "prefix=%2F&marker=a%26b", nullptr);
    AS3_SignedRequest signedRequest;
    memset(&signedRequest, 0, sizeof signedRequest);
    std::string date = AtInstant(1179876891, "Tue, 22 May 2007 23:34:51 GMT", [&] {
        FreeSignedRequest(&signedRequest);
        EXPECT_TRUE(SignRequest(&request, &signedRequest));
        return std::string(signedRequest.date);
    });
    ASSERT_EQ(date, "Tue, 22 May 2007 23:34:51 GMT");
    EXPECT_STREQ(signedRequest.url,
                 "http://s3.example.test:8080/mybucket/auth:key?prefix=%2F&marker=a%26b");
    EXPECT_STREQ(signedRequest.resource, "/mybucket/auth:key");
    std::vector<std::string> lines = HeaderList(signedRequest.headers);
    ASSERT_FALSE(lines.empty());
    // Without extra headers the Authorization line comes first in the list.
    EXPECT_EQ(lines[0], "Authorization: AWS AKIDEXAMPLE:3VM+4s7TVQKfR1DRdbznNgvzABA=");
    FreeSignedRequest(&signedRequest);
}

TEST_F(Signing, RefusesRequestWithoutKeys)
{
    AS3_Request request = Request("GET", "/mybucket", nullptr, nullptr);
    request.credentials.secretAccessKey = nullptr;
    AS3_SignedRequest signedRequest;
    memset(&signedRequest, 0, sizeof signedRequest);
    EXPECT_FALSE(SignRequest(&request, &signedRequest));
    // The structure is freed after a refusal too and then used again without being zeroed, so
    // FreeSignedRequest has to leave it fit for another SignRequest.
    FreeSignedRequest(&signedRequest);
    request = Request("GET", "/mybucket", nullptr, nullptr);
    request.credentials.accessKeyId = nullptr;
    EXPECT_FALSE(SignRequest(&request, &signedRequest));
    FreeSignedRequest(&signedRequest);
}

TEST_F(Signing, HttpsEndpointKeepsItsScheme)
{
    setenv("CIRROLA_S3_ENDPOINT", "https://s3.example.test/", 1);
    AS3_Request request = Request("GET", "/", nullptr, nullptr);
    AS3_SignedRequest signedRequest;
    memset(&signedRequest, 0, sizeof signedRequest);
    ASSERT_TRUE(SignRequest(&request, &signedRequest));
    EXPECT_STREQ(signedRequest.url, "https://s3.example.test/");
    EXPECT_STREQ(signedRequest.resource, "/");
    FreeSignedRequest(&signedRequest);
}

} // namespace
