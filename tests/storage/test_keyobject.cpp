// The key object, connecting with a password, new content keys and password
// changes, against the S3 test gateway. The stored bytes are checked against
// an independent computation of the format (reference_format.h).
#include "reference_format.h"

#include "fixture_server.h"
#include "gateway_bucket.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Owns the converted text for as long as the object lives, so a pointer taken from it is valid
// only while the Wide is in scope. Tests keep it as a local around the call that reads it, or in a
// unique_ptr of the fixture.
struct Wide {
    AS3_WChar *text;
    explicit Wide(const std::string &utf8) : text(Utf8ToWide(utf8.c_str())) {}
    ~Wide() { g_free(text); }
};

// One request through the engine, with the whole body and every header line.
struct RawObject {
    // Status 0 together with failed = true is what FetchRaw hands back when no response came at
    // all, so a test that expects 200 or 404 fails in that case too.
    unsigned status = 0;
    bool failed = true;
    std::string body;
    std::string headers;    // all header lines, oldest first

    // The value of a header, letter case of the name ignored; "" when absent.
    std::string Header(const std::string &name) const
    {
        size_t start = 0;
        // Walks the text line by line. A last line without "\r\n" ends at the end of the text;
        // start then moves past the size and the loop stops.
        while (start < headers.size()) {
            size_t end = headers.find("\r\n", start);
            if (end == std::string::npos)
                end = headers.size();
            std::string line = headers.substr(start, end - start);
            // The length test comes first because it makes reading line[name.size()] valid. The
            // colon must follow directly, so a longer header name that merely begins with the
            // wanted one does not match.
            if (line.size() > name.size() && line[name.size()] == ':' &&
                g_ascii_strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
                // For "x-amz-meta-hash: ab" the name has 15 characters, so value starts at 16, the
                // space, and moves on to 17, the "a".
                size_t value = name.size() + 1;
                while (value < line.size() && line[value] == ' ')
                    ++value;
                return line.substr(value);
            }
            start = end + 2;
        }
        return "";
    }
};

// Appends by length and not as a C string, because an encrypted body can hold zero bytes.
// Returning the full byte count reports everything as taken.
size_t AppendSink(char *buffer, size_t size, size_t count, void *context)
{
    static_cast<std::string *>(context)->append(buffer, size * count);
    return size * count;
}

// Reads an object with a plain GET and no decryption, so the checks see what the server holds and
// not what the key object code makes of it.
RawObject FetchRaw(const AS3_Credentials &credentials, const std::string &key)
{
    RawObject raw;
    std::string path = ObjectPath(credentials.bucket, key);
    AS3_Request request;
    // Fields not set below stay null or zero. The request borrows path.c_str(), so path has to
    // outlive PerformRequest.
    memset(&request, 0, sizeof request);
    request.verb = "GET";
    request.path = path.c_str();
    request.credentials = credentials;
    AS3_Response *response = PerformRequest(&request, AppendSink, &raw.body);
    if (response == nullptr)
        return raw;
    raw.status = response->status;
    raw.failed = response->error != nullptr;
    // The response keeps its newest header line first. The copy is reversed so that the response's
    // own list stays intact for FreeResponse; g_slist_copy shares the strings, so only the links
    // of the copy are freed here.
    GSList *lines = g_slist_reverse(g_slist_copy(response->headerLines));
    for (GSList *line = lines; line != nullptr; line = line->next)
        raw.headers += static_cast<const char *>(line->data);
    g_slist_free(lines);
    FreeResponse(response);
    return raw;
}

// Stores a key object the way any client of the format would.
unsigned PutKeyObject(const AS3_Credentials &credentials, const std::string &body,
                      const std::string &extraHeaders)
{
    std::string path = ObjectPath(credentials.bucket, "auth:key");
    // The length is stated even for an empty body, as "Content-Length: 0". Extra headers are
    // joined with "\n", the separator inside extraHeaders.
    std::string headers = "Content-Length: " + std::to_string(body.size());
    if (!extraHeaders.empty())
        headers += "\n" + extraHeaders;
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "PUT";
    request.path = path.c_str();
    request.extraHeaders = headers.c_str();
    request.credentials = credentials;
    // The cursor points into body without copying it, and takes a non-const pointer, hence the
    // cast. body must stay alive until PerformRequest returns.
    AS3_MemoryCursor cursor = {const_cast<char *>(body.data()), body.size()};
    AS3_Response *response = PerformRequest(&request, MemorySource, &cursor);
    // No response and a response with an error both become 0, which no caller can mistake for the
    // 200 it expects.
    unsigned status = response != nullptr && response->error == nullptr ? response->status : 0;
    FreeResponse(response);
    return status;
}

// Each test gets a bucket of its own, so it starts without a key object. The tests talk to the
// gateway through the public calls and then compare the stored object with the reference
// computation.
class KeyObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This has to come first, since the lines below read env_. When the test is skipped here,
        // bucket_ and the three texts stay null.
        SKIP_WITHOUT_GATEWAY(env_);
        bucket_.reset(new TestBucket(env_, "key"));
        ASSERT_TRUE(bucket_->Created()) << "cannot create a test bucket";
        access_.reset(new Wide(env_.accessKey));
        secret_.reset(new Wide(env_.secretKey));
        name_.reset(new Wide(bucket_->Name()));
    }

    // The caller owns the connection and has to pass it to AS3_Disconnect. A refused connect gives
    // null, so the tests that expect one have nothing to release.
    AS3_Connection *Connect(const std::string &password)
    {
        Wide wide(password);
        return AS3_Connect(access_->text, secret_->text, name_->text, wide.text);
    }

    // AS3_CreateKey; the new key as a 96-byte string, or "" when none came.
    std::string CreateKey(const std::string &password, int *exists)
    {
        Wide wide(password);
        // Both outputs start with values that no outcome produces, 0x1 and -1. If the call left
        // one of them unwritten, the null check below or the caller's check of exists would show
        // it.
        char *key = reinterpret_cast<char *>(0x1);
        *exists = -1;
        int result = AS3_CreateKey(access_->text, secret_->text, name_->text, wide.text, &key,
                                   exists);
        std::string copy;
        // The length is given because the key is a block of 96 bytes whose last byte is zero;
        // assigning it as a C string would drop that byte and make the size checks fail.
        if (result == 1 && key != nullptr)
            copy.assign(key, 96);
        else
            EXPECT_EQ(key, nullptr) << "the key slot is null on failure";
        AS3_Free(key);
        return copy;
    }

    // Checks the stored key object against the independent computation.
    void ExpectStoredKeyObject(const std::string &plainKey, const std::string &password)
    {
        RawObject raw = FetchRaw(bucket_->Credentials(), "auth:key");
        // An ASSERT leaves only this helper. The test is marked as failed but its remaining lines
        // still run.
        ASSERT_EQ(raw.status, 200u);
        ASSERT_FALSE(raw.failed);
        EXPECT_EQ(raw.body.size(), 96u);
        EXPECT_EQ(raw.body, reference::KeyObjectBody(plainKey, password));
        // The check value is computed from the plain key alone. A password change therefore alters
        // the body but leaves this header as it was.
        EXPECT_EQ(raw.Header("x-amz-meta-hash"), reference::CheckValue(plainKey));
    }

    // A relay to the gateway that loses the answer to a PUT of the key
    // object after the gateway stored it; stopped with the test.
    std::string LosingRelay()
    {
        const size_t colon = env_.endpoint.rfind(':');
        int port = 0;
        relay_ = StartPortServer("lost_reply_proxy.py",
                                 {env_.endpoint.substr(0, colon),
                                  env_.endpoint.substr(colon + 1), "/auth:key"},
                                 &port);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_NE(port, 0);
        return "127.0.0.1:" + std::to_string(port);
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp. relay_ is still 0 then, as it is in
        // tests that never call LosingRelay.
        if (relay_ > 0)
            StopPortServer(relay_);
    }

    GatewayEnv env_;
    pid_t relay_ = 0;
    // Declared after env_, so it is destroyed before the settings it was built from.
    std::unique_ptr<TestBucket> bucket_;
    std::unique_ptr<Wide> access_, secret_, name_;
};

TEST_F(KeyObject, CreateKeyStoresTheFormatAndRefusesASecondTime)
{
    int exists = -1;
    // The two bytes c3 b6 are one letter in UTF-8. The password goes in as wide text, and the
    // stored object matches the reference only if the library turns it back into the same two
    // bytes.
    std::string key = CreateKey("pass w\xc3\xb6rd", &exists);
    ASSERT_EQ(key.size(), 96u);
    EXPECT_EQ(exists, 0);
    // Bytes 0 to 94 avoid 0 and 255 and byte 95 is the zero that ends the block. With no zero
    // inside, the key can also be read as a C string of 95 characters.
    for (size_t i = 0; i < 95; ++i) {
        unsigned char byte = static_cast<unsigned char>(key[i]);
        EXPECT_TRUE(byte >= 1 && byte <= 254) << "byte " << i << " is " << int(byte);
    }
    EXPECT_EQ(key[95], '\0');
    ExpectStoredKeyObject(key, "pass w\xc3\xb6rd");

    // A key object that the empty password does not open blocks a new one: no key is returned and
    // exists becomes 1. Asking under another password makes no difference.
    std::string again = CreateKey("other", &exists);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(exists, 1);
    // Nothing was written: the first key object is still there.
    ExpectStoredKeyObject(key, "pass w\xc3\xb6rd");
}

TEST_F(KeyObject, KeyObjectUnderTheEmptyPasswordIsReprotectedWithItsKey)
{
    int exists = -1;
    std::string first = CreateKey("", &exists);
    ASSERT_EQ(first.size(), 96u);
    // Content stored under the first key must stay readable: the same key
    // comes back, now under the new password.
    std::string second = CreateKey("pw", &exists);
    ASSERT_EQ(second.size(), 96u);
    // An object was there, but the empty password opened it, so exists is 0 and a key is handed
    // out. The flag means "refused because one exists", not merely "one was found".
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(first, second);
    ExpectStoredKeyObject(first, "pw");
    AS3_Connection *connection = Connect("pw");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(std::string(connection->contentKey, 96), first);
    AS3_Disconnect(connection);
}

// A request that fails says nothing about a key object: no flag, no key.
TEST_F(KeyObject, CreateKeyFailsWithoutTheFlagWhenTheReadFails)
{
    struct Case {
        const char *name;
        std::string endpoint;   // "" keeps the gateway
        std::string secret;
    };
    FixtureServer failing("http10error");
    ASSERT_TRUE(failing.Running());
    int closedPort;
    {
        // Starting and stopping a server yields a port number that was free a moment ago, so that
        // connecting to it should be refused.
        FixtureServer gone("ok");
        ASSERT_TRUE(gone.Running());
        closedPort = gone.Port();
    }
    const Case cases[] = {
        {"refused key pair", "", "not-the-secret"},
        {"server error", failing.Endpoint(), env_.secretKey},
        {"nothing listens", "127.0.0.1:" + std::to_string(closedPort), env_.secretKey},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created only for the cases that name an endpoint, and destroyed at the end of each
        // round, so the next case and the final FetchRaw reach the gateway again.
        std::unique_ptr<ScopedEndpoint> endpoint;
        if (!c.endpoint.empty())
            endpoint.reset(new ScopedEndpoint(c.endpoint));
        Wide secret(c.secret), password("pw");
        char *key = reinterpret_cast<char *>(0x1);
        int exists = -1;
        EXPECT_EQ(AS3_CreateKey(access_->text, secret.text, name_->text, password.text, &key,
                                &exists),
                  0);
        EXPECT_EQ(key, nullptr);
        // The value was -1 before the call, so 0 shows that the flag was written. A failed read
        // must not be taken for an existing key object, which would give 1.
        EXPECT_EQ(exists, 0);
    }
    EXPECT_EQ(FetchRaw(bucket_->Credentials(), "auth:key").status, 404u) << "nothing written";
}

TEST_F(KeyObject, ConnectOpensWithTheRightPasswordOnly)
{
    AS3_Connection *none = Connect("pw");
    EXPECT_EQ(none, nullptr) << "no key object yet";

    int exists = -1;
    std::string key = CreateKey("right", &exists);
    ASSERT_EQ(key.size(), 96u);

    AS3_Connection *connection = Connect("right");
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(connection->contentKey, nullptr);
    // Compared over 96 bytes, so the closing zero byte is part of the check.
    EXPECT_EQ(std::string(connection->contentKey, 96), key);
    EXPECT_STREQ(connection->password, "right");
    EXPECT_EQ(connection->callDepth, 0);
    EXPECT_EQ(AS3_Disconnect(connection), 1);

    EXPECT_EQ(Connect("wrong"), nullptr);
    // The empty password has a special role in AS3_CreateKey, but it does not open an object that
    // is protected with another one.
    EXPECT_EQ(Connect(""), nullptr);

    // Each call below spoils one argument and keeps the others that just opened a connection, so
    // the null result can only come from the spoiled one.
    Wide password("right"), empty("");
    EXPECT_EQ(AS3_Connect(nullptr, secret_->text, name_->text, password.text), nullptr);
    EXPECT_EQ(AS3_Connect(access_->text, nullptr, name_->text, password.text), nullptr);
    EXPECT_EQ(AS3_Connect(access_->text, secret_->text, nullptr, password.text), nullptr);
    EXPECT_EQ(AS3_Connect(access_->text, secret_->text, name_->text, nullptr), nullptr);
    EXPECT_EQ(AS3_Connect(access_->text, secret_->text, empty.text, password.text), nullptr);
    Wide wrongSecret("not-the-secret");
    EXPECT_EQ(AS3_Connect(access_->text, wrongSecret.text, name_->text, password.text), nullptr);
}

TEST_F(KeyObject, OpensAKeyObjectWrittenByAnotherClient)
{
    std::string key = reference::RandomContentKey();
    ASSERT_EQ(key.size(), 96u);
    // Body and check value both come from the reference code. This tests reading on its own, where
    // a mistake made alike in the library's writing and reading would otherwise go unnoticed.
    ASSERT_EQ(PutKeyObject(bucket_->Credentials(), reference::KeyObjectBody(key, "s3cret"),
                           "x-amz-meta-hash: " + reference::CheckValue(key)),
              200u);
    AS3_Connection *connection = Connect("s3cret");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(std::string(connection->contentKey, 96), key);
    AS3_Disconnect(connection);
    // A trailing space makes a different password; the text is not trimmed before use.
    EXPECT_EQ(Connect("s3cret "), nullptr);
}

TEST_F(KeyObject, MalformedKeyObjectsCountAsAWrongPassword)
{
    std::string key = reference::RandomContentKey();
    std::string body = reference::KeyObjectBody(key, "pw");
    std::string hash = reference::CheckValue(key);
    // Each case spoils one part and leaves the rest valid. The reversed check value keeps its
    // length and characters, so only comparing the content can reject it; the short body keeps 40
    // of the 96 bytes.
    struct {
        const char *name;
        std::string body;
        std::string headers;
    } cases[] = {
        {"no check value", body, ""},
        {"short check value", body, "x-amz-meta-hash: " + hash.substr(0, 7)},
        {"wrong check value", body,
         "x-amz-meta-hash: " + std::string(hash.rbegin(), hash.rend())},
        {"short body", body.substr(0, 40), "x-amz-meta-hash: " + hash},
        {"empty body", "", "x-amz-meta-hash: " + hash},
    };
    const AS3_Credentials credentials = bucket_->Credentials();
    for (const auto &c : cases) {
        // Each PUT replaces the object of the case before, so no cleanup is needed between the
        // rounds.
        ASSERT_EQ(PutKeyObject(credentials, c.body, c.headers), 200u) << c.name;
        EXPECT_EQ(Connect("pw"), nullptr) << c.name;

        char *encrypted = reinterpret_cast<char *>(0x1);
        char *hashText = reinterpret_cast<char *>(0x1);
        // The result has three forms: null when there is no key object, the shared g_emptyText
        // when one is there but does not open, and otherwise a newly allocated key.
        char *result = ReadKeyObject(&credentials, "pw", &encrypted, &hashText);
        // This compares addresses, not characters. g_emptyText is shared, so the result is not
        // freed here, unlike the two outputs.
        EXPECT_EQ(result, g_emptyText) << c.name;
        // Without a check value both outputs are null even though the body is complete. With one,
        // both are set, even for the empty body.
        if (c.headers.empty()) {
            EXPECT_EQ(encrypted, nullptr) << c.name;
            EXPECT_EQ(hashText, nullptr) << c.name;
        } else {
            ASSERT_NE(encrypted, nullptr) << c.name;
            ASSERT_NE(hashText, nullptr) << c.name;
            // 17 is the length of "x-amz-meta-hash: ". For the short check value the header has 24
            // characters, so the first 7 of hashText are compared and anything after them is
            // ignored.
            EXPECT_EQ(std::string(hashText).substr(0, c.headers.size() - 17),
                      c.headers.substr(17))
                << c.name;
        }
        // g_free accepts null, so the case without outputs needs no branch of its own.
        g_free(encrypted);
        g_free(hashText);
    }
}

TEST_F(KeyObject, ReadKeyObjectHandsBackTheStoredBytes)
{
    const AS3_Credentials credentials = bucket_->Credentials();
    char *encrypted = reinterpret_cast<char *>(0x1);
    char *hashText = reinterpret_cast<char *>(0x1);
    // Nothing has been stored yet. The outputs held 0x1, so finding them null shows that the call
    // clears them even when it has no object to read.
    EXPECT_EQ(ReadKeyObject(&credentials, "pw", &encrypted, &hashText), nullptr) << "404";
    EXPECT_EQ(encrypted, nullptr);
    EXPECT_EQ(hashText, nullptr);

    std::string key = reference::RandomContentKey();
    std::string body = reference::KeyObjectBody(key, "pw");
    ASSERT_EQ(PutKeyObject(credentials, body, "x-amz-meta-hash: " + reference::CheckValue(key)),
              200u);
    char *result = ReadKeyObject(&credentials, "pw", &encrypted, &hashText);
    ASSERT_NE(result, nullptr);
    // A null check alone would let g_emptyText through, which also is not null but means that the
    // password did not open the object.
    ASSERT_NE(result, g_emptyText);
    EXPECT_EQ(std::string(result, 96), key);
    ASSERT_NE(encrypted, nullptr);
    // The encrypted bytes may contain zeros, so the length is given explicitly.
    EXPECT_EQ(std::string(encrypted, 96), body);
    ASSERT_NE(hashText, nullptr);
    // Only the first 20 characters must equal the check value; what follows them in hashText is
    // not compared.
    EXPECT_EQ(std::string(hashText).substr(0, 20), reference::CheckValue(key));
    g_free(result);
    g_free(encrypted);
    g_free(hashText);
}

TEST_F(KeyObject, ChangePasswordRewrapsTheSameKey)
{
    int exists = -1;
    std::string key = CreateKey("old", &exists);
    ASSERT_EQ(key.size(), 96u);
    AS3_Connection *connection = Connect("old");
    ASSERT_NE(connection, nullptr);

    // A file stored before the change.
    char pattern[] = "/tmp/cirrola-keyobject-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why pattern is a writable
    // array. dir is copied from it only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    std::string source = dir + "/source", target = dir + "/target";
    {
        FILE *file = fopen(source.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs("stored before the password changed", file);
        fclose(file);
    }
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    AS3_Response *put = PutObjectEncrypted(&credentials, "/before.txt", source.c_str(), nullptr,
                                           nullptr);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->error, nullptr);
    FreeResponse(put);

    Wide newPassword("new");
    AS3_Abort(connection);  // a stop left over from an earlier call
    // The change succeeds although AS3_Abort was called just before, so a stop applies to a
    // running call and does not carry over to the next one.
    EXPECT_EQ(AS3_ChangePassword(connection, newPassword.text), 1);
    // The open connection takes over the new password itself, so no reconnect is needed after a
    // change.
    EXPECT_STREQ(connection->password, "new");
    AS3_Disconnect(connection);
    ExpectStoredKeyObject(key, "new");

    EXPECT_EQ(Connect("old"), nullptr);
    connection = Connect("new");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(std::string(connection->contentKey, 96), key);
    // Filled again from the new connection, because the one it was first filled from has been
    // disconnected.
    GetCredentials(connection, &credentials);
    // The old file still decrypts because a password change only wraps the content key anew. The
    // key itself, and so the stored files, stay as they were.
    AS3_Response *get = GetObjectDecrypted(&credentials, "/before.txt", target.c_str(), nullptr,
                                           nullptr);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->status, 200u);
    FreeResponse(get);
    FILE *file = fopen(target.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The array is zeroed and the read stops one byte short of its size, so the text is always
    // terminated for EXPECT_STREQ. The 34 bytes read are exactly the length of the sentence
    // written above.
    char text[64] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, file), 34u);
    fclose(file);
    EXPECT_STREQ(text, "stored before the password changed");

    EXPECT_EQ(AS3_ChangePassword(nullptr, newPassword.text), 0);
    EXPECT_EQ(AS3_ChangePassword(connection, nullptr), 0);
    AS3_Disconnect(connection);
    // The files go first, as rmdir removes only an empty directory.
    unlink(source.c_str());
    unlink(target.c_str());
    rmdir(dir.c_str());
}

TEST_F(KeyObject, ChangePassword2TakesTheCallersKeyBlock)
{
    int exists = -1;
    std::string key = CreateKey("first", &exists);
    ASSERT_EQ(key.size(), 96u);
    // The block must come from AS3_Alloc, since the library is the one to release it.
    char *block = static_cast<char *>(AS3_Alloc(96));
    memcpy(block, key.data(), 96);
    Wide newPassword("second");
    // The library releases the block: the sanitizers report a leak otherwise.
    EXPECT_EQ(AS3_ChangePassword2(access_->text, secret_->text, name_->text, block,
                                  newPassword.text),
              1);
    ExpectStoredKeyObject(key, "second");
    AS3_Connection *connection = Connect("second");
    ASSERT_NE(connection, nullptr);
    AS3_Disconnect(connection);

    // A null name fails before the block is taken over.
    char *kept = static_cast<char *>(AS3_Alloc(96));
    // The same block is passed to both refused calls and then freed by the test. If either call
    // had released it, the second use or the AS3_Free would hit freed memory.
    memcpy(kept, key.data(), 96);
    EXPECT_EQ(AS3_ChangePassword2(access_->text, nullptr, name_->text, kept, newPassword.text),
              0);
    EXPECT_EQ(AS3_ChangePassword2(access_->text, secret_->text, name_->text, kept, nullptr), 0);
    AS3_Free(kept);
}

TEST_F(KeyObject, ChangePasswordFailsWhenTheWriteFails)
{
    int exists = -1;
    std::string key = CreateKey("pw", &exists);
    ASSERT_EQ(key.size(), 96u);
    // Not freed in this test: once the arguments are accepted the block belongs to the call, even
    // if the write then fails.
    char *block = static_cast<char *>(AS3_Alloc(96));
    memcpy(block, key.data(), 96);
    Wide wrongSecret("not-the-secret"), newPassword("next");
    EXPECT_EQ(AS3_ChangePassword2(access_->text, wrongSecret.text, name_->text, block,
                                  newPassword.text),
              0);
    // The key object is unchanged.
    ExpectStoredKeyObject(key, "pw");
}

// The server stores the new key object but its answer is lost: the change
// is reported as done, as it is, and not as a failure that would leave the
// user believing the old password still opens the account's files.
TEST_F(KeyObject, ChangePasswordWhoseAnswerIsLostLooksAtWhatTheServerHolds)
{
    int exists = -1;
    std::string key = CreateKey("before", &exists);
    ASSERT_EQ(key.size(), 96u);
    AS3_Connection *connection = Connect("before");
    ASSERT_NE(connection, nullptr);
    {
        // The relay is in use for the password change alone. Creating the key and connecting
        // happen before this scope, and the checks after it go straight to the gateway.
        ScopedEndpoint through(LosingRelay());
        Wide newPassword("after");
        EXPECT_EQ(AS3_ChangePassword(connection, newPassword.text), 1);
    }
    AS3_Disconnect(connection);
    ExpectStoredKeyObject(key, "after");
    EXPECT_EQ(Connect("before"), nullptr);
}

// The same for a new key object: the key the server stored is handed out,
// and not refused as never made (a second try would then find it there and
// refuse to make one).
TEST_F(KeyObject, CreateKeyWhoseAnswerIsLostLooksAtWhatTheServerHolds)
{
    int exists = -1;
    std::string key;
    {
        // The whole call runs through the relay, including its first look for an existing object.
        // Only the answer to the PUT is lost, so that look still gets its 404.
        ScopedEndpoint through(LosingRelay());
        key = CreateKey("made", &exists);
    }
    ASSERT_EQ(key.size(), 96u) << "the key object the server stored is refused";
    // The object found after the lost answer is the one this call made, so it must not be reported
    // as already existing.
    EXPECT_EQ(exists, 0);
    ExpectStoredKeyObject(key, "made");
    AS3_Connection *connection = Connect("made");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(std::string(connection->contentKey, 96), key);
    AS3_Disconnect(connection);
}

// A plain TEST without the fixture, so these checks also run where no gateway is available.
TEST(KeyObjectOffline, RefusesNullArguments)
{
    char *encrypted = reinterpret_cast<char *>(0x1);
    char *hashText = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(ReadKeyObject(nullptr, "pw", &encrypted, &hashText), nullptr);
    // ReadKeyObject clears its outputs even when it refuses the credentials. AS3_CreateKey behaves
    // differently below and leaves them untouched after a null argument.
    EXPECT_EQ(encrypted, nullptr);
    EXPECT_EQ(CreateKeyObject(nullptr, "pw"), nullptr);
    AS3_Credentials credentials = {"a", "b", "c", nullptr, nullptr, nullptr};
    EXPECT_EQ(RewrapKeyObject(&credentials, "pw"), nullptr);
    EXPECT_EQ(RewrapKeyObject(nullptr, "pw"), nullptr);
    char *key = reinterpret_cast<char *>(0x1);
    int exists = -1;
    Wide text("x");
    EXPECT_EQ(AS3_CreateKey(nullptr, text.text, text.text, text.text, &key, &exists), 0);
    EXPECT_EQ(key, reinterpret_cast<char *>(0x1)) << "outputs untouched after a null argument";
    EXPECT_EQ(exists, -1);
}

} // namespace
