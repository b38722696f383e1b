/*
 * Gives a storage test its own bucket on a real S3 endpoint named by environment variables.
 * TestBucket creates the bucket in its constructor, and its destructor empties and deletes it.
 * Single requests go through the library's PerformRequest or DeleteRemoteObject, while PutMany and
 * DeleteMany share Parallel, which signs with the library but drives libcurl's multi interface
 * itself. Requests take their credentials from the connection under test, so that connection must
 * live until the cleanup is over.
 */
#include "gateway_bucket.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

// Appends, because a body can come in several pieces; the caller empties the string first.
size_t StringSink(char *buffer, size_t size, size_t count, void *context)
{
    static_cast<std::string *>(context)->append(buffer, size * count);
    return size * count;
}

// Claims all the bytes, since libcurl takes a smaller count as a write error. Without a callback
// libcurl would print the body on standard output.
size_t IgnoreBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// One transfer's place in a body that all parallel uploads share; the body is borrowed and must
// outlive them.
struct ParallelSource {
    const std::string *body;
    size_t offset;
};

// Returns 0 once the body is used up, which libcurl takes as its end. A 10-byte body read through
// a 4-byte buffer gives 4, 4, 2 and then 0.
size_t ParallelRead(char *buffer, size_t size, size_t count, void *context)
{
    ParallelSource *source = static_cast<ParallelSource *>(context);
    size_t left = source->body->size() - source->offset;
    size_t bytes = size * count < left ? size * count : left;
    memcpy(buffer, source->body->data() + source->offset, bytes);
    source->offset += bytes;
    return bytes;
}

} // namespace

// Leaves *env untouched and returns false unless all three variables are set and not empty.
bool GatewayEnv::Load(GatewayEnv *env)
{
    const char *endpoint = getenv("CIRROLA_TEST_S3_ENDPOINT");
    const char *access = getenv("CIRROLA_TEST_ACCESS_KEY");
    const char *secret = getenv("CIRROLA_TEST_SECRET_KEY");
    if (endpoint == nullptr || access == nullptr || secret == nullptr || !*endpoint ||
        !*access || !*secret)
        return false;
    env->endpoint = endpoint;
    env->accessKey = access;
    env->secretKey = secret;
    return true;
}

std::string UniqueBucketName(const std::string &tag)
{
    static std::atomic<int> counter{0};
    std::random_device device;
    char suffix[64];
    // Process id and counter tell apart names made on one machine, the random part those from
    // different machines.
    snprintf(suffix, sizeof suffix, "-%d-%d-%08x", static_cast<int>(getpid()), ++counter,
             static_cast<unsigned>(device()));
    // S3 allows 63 characters. The prefix takes 8, the cut tag at most 24, and the suffix at most
    // 31: three dashes, two numbers of up to 10 digits and 8 hex digits.
    std::string name = "cirrola-" + tag.substr(0, 24) + suffix;
    // S3 bucket names may not hold capital letters.
    for (char &c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

// The key comes without a leading slash: bucket "b" and key "x/y" give "/b/x/y".
std::string ObjectPath(const std::string &bucket, const std::string &key)
{
    return "/" + bucket + "/" + key;
}

TestBucket::TestBucket(const GatewayEnv &env, const std::string &tag)
{
    // Set before the first request. As a member it outlasts the destructor's body, so the cleanup
    // requests still see this endpoint.
    endpoint_.reset(new ScopedEndpoint(env.endpoint));
    name_ = UniqueBucketName(tag);
    connection_ = NewConnection();
    connection_->accessKeyId = g_strdup(env.accessKey.c_str());
    connection_->secretAccessKey = g_strdup(env.secretKey.c_str());
    connection_->bucket = g_strdup(name_.c_str());

    std::string path = "/" + name_;
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "PUT";
    request.path = path.c_str();
    request.extraHeaders = "Content-Length: 0";
    request.credentials = Credentials();
    AS3_MemoryCursor empty = {nullptr, 0};
    AS3_Response *response = PerformRequest(&request, MemorySource, &empty);
    // Stays false for a bucket this object did not make, and the destructor then deletes nothing.
    created_ = response != nullptr && response->error == nullptr && response->status == 200;
    FreeResponse(response);
}

TestBucket::~TestBucket()
{
    if (created_) {
        // S3 refuses to delete a bucket that still holds objects.
        DeleteMany(AllKeys());
        std::string path = "/" + name_;
        AS3_Request request;
        memset(&request, 0, sizeof request);
        request.verb = "DELETE";
        request.path = path.c_str();
        request.credentials = Credentials();
        FreeResponse(PerformRequest(&request, DiscardingSink, nullptr));
    }
    // Comes last because Credentials() above reads the connection.
    FreeConnection(connection_);
}

AS3_Credentials TestBucket::Credentials() const
{
    AS3_Credentials credentials;
    GetCredentials(connection_, &credentials);
    // The bucket's own bookkeeping is not stopped by a stop that a test
    // left on the connection under test.
    credentials.abortFlag = nullptr;
    return credentials;
}

unsigned TestBucket::Put(const std::string &key, const std::string &body)
{
    return PutKey(key, body, false);
}

unsigned TestBucket::PutExact(const std::string &key, const std::string &body)
{
    return PutKey(key, body, true);
}

// Put and PutExact differ only in the exactKey flag. Returns the HTTP status, or 0 when there was
// no response or it carries an error. The request points into path and headers, so both must live
// until PerformRequest returns.
unsigned TestBucket::PutKey(const std::string &key, const std::string &body, bool exactKey)
{
    std::string path = ObjectPath(name_, key);
    std::string headers = "Content-Length: " + std::to_string(body.size());
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "PUT";
    request.path = path.c_str();
    request.extraHeaders = headers.c_str();
    request.credentials = Credentials();
    request.exactKey = exactKey;
    AS3_MemoryCursor cursor = {const_cast<char *>(body.data()), body.size()};
    AS3_Response *response = PerformRequest(&request, MemorySource, &cursor);
    unsigned status = response != nullptr && response->error == nullptr ? response->status : 0;
    FreeResponse(response);
    return status;
}

unsigned TestBucket::Get(const std::string &key, std::string *body)
{
    std::string path = ObjectPath(name_, key);
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "GET";
    request.path = path.c_str();
    request.credentials = Credentials();
    // StringSink appends, so text from an earlier call would otherwise remain.
    body->clear();
    AS3_Response *response = PerformRequest(&request, StringSink, body);
    // Unlike PutKey, gives the status even when the response carries an error.
    unsigned status = response != nullptr ? response->status : 0;
    FreeResponse(response);
    return status;
}

unsigned TestBucket::Delete(const std::string &key)
{
    AS3_Credentials credentials = Credentials();
    // The key goes on as given, without ObjectPath.
    AS3_Response *response = DeleteRemoteObject(&credentials, key.c_str());
    unsigned status = response != nullptr && response->error == nullptr ? response->status : 0;
    FreeResponse(response);
    return status;
}

size_t TestBucket::PutMany(const std::vector<std::string> &keys, const std::string &body)
{
    return Parallel("PUT", keys, body);
}

size_t TestBucket::DeleteMany(const std::vector<std::string> &keys)
{
    return Parallel("DELETE", keys, std::string());
}

// Keeps up to 24 transfers going and starts the next key whenever one ends: with 30 keys, 24 start
// at once and the other 6 follow one by one. Returns how many got a 2xx status, so a caller
// compares it with keys.size(); failed keys are not retried. No keys give 0.
size_t TestBucket::Parallel(const char *verb, const std::vector<std::string> &keys,
                            const std::string &body)
{
    const size_t kTransfers = 24;
    bool isPut = strcmp(verb, "PUT") == 0;
    CURLM *multi = curl_multi_init();
    struct Slot {
        CURL *easy = nullptr;
        // Must stay until its transfer ends, as libcurl does not copy the header list.
        AS3_SignedRequest signedRequest;
        ParallelSource source;
    };
    // Sized once and never grown, because libcurl holds pointers into the slots.
    std::vector<Slot> slots(keys.size());
    // next is the first key not yet started, and next - done is the number of transfers under way.
    size_t next = 0, done = 0, good = 0;
    int running = 0;
    auto start = [&](size_t index) {
        Slot &slot = slots[index];
        std::string path = ObjectPath(name_, keys[index]);
        AS3_Request request;
        memset(&request, 0, sizeof request);
        request.verb = verb;
        request.path = path.c_str();
        request.credentials = Credentials();
        request.exactKey = true;
        SignRequest(&request, &slot.signedRequest);
        slot.source = {&body, 0};
        slot.easy = curl_easy_init();
        curl_easy_setopt(slot.easy, CURLOPT_URL, slot.signedRequest.url);
        curl_easy_setopt(slot.easy, CURLOPT_HTTPHEADER, slot.signedRequest.headers);
        // Without this a DELETE would go out as a GET, as no upload is set for it.
        curl_easy_setopt(slot.easy, CURLOPT_CUSTOMREQUEST, verb);
        curl_easy_setopt(slot.easy, CURLOPT_WRITEFUNCTION, IgnoreBody);
        // Carries the slot number to the completion code below; index 0 travels as a null pointer
        // and reads back as 0.
        curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, reinterpret_cast<char *>(index));
        // A stuck transfer ends with an error after 60 seconds and still counts as done, so the
        // loop can finish.
        curl_easy_setopt(slot.easy, CURLOPT_TIMEOUT, 60L);
        if (isPut) {
            curl_easy_setopt(slot.easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(slot.easy, CURLOPT_READFUNCTION, ParallelRead);
            curl_easy_setopt(slot.easy, CURLOPT_READDATA, &slot.source);
            // With the size known, libcurl sends a Content-Length rather than a chunked body.
            curl_easy_setopt(slot.easy, CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
        }
        curl_multi_add_handle(multi, slot.easy);
    };
    while (next < keys.size() && next < kTransfers)
        start(next++);
    while (done < keys.size()) {
        curl_multi_perform(multi, &running);
        CURLMsg *message;
        int left = 0;
        // One perform call can finish several transfers, so the queue is drained before waiting.
        while ((message = curl_multi_info_read(multi, &left)) != nullptr) {
            if (message->msg != CURLMSG_DONE)
                continue;
            char *privateData = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
            size_t index = reinterpret_cast<size_t>(privateData);
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            // libcurl reports CURLE_OK for an HTTP error status too, hence the second test. S3
            // answers a PUT with 200 and a DELETE with 204.
            if (message->data.result == CURLE_OK && status >= 200 && status < 300)
                ++good;
            curl_multi_remove_handle(multi, message->easy_handle);
            curl_easy_cleanup(message->easy_handle);
            FreeSignedRequest(&slots[index].signedRequest);
            ++done;
            if (next < keys.size())
                start(next++);
        }
        // Sleeps until a socket is active, at most a second, instead of spinning; skipped when
        // nothing is left.
        if (done < keys.size())
            curl_multi_wait(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_cleanup(multi);
    return good;
}

std::vector<std::string> TestBucket::AllKeys()
{
    std::vector<std::string> keys;
    AS3_Credentials credentials = Credentials();
    // A list of pages, each with its own list of entries. The keys are copied into strings before
    // the pages are freed, and a null list gives an empty result.
    GSList *pages = ListAllPages(&credentials, nullptr, 0);
    for (GSList *page = pages; page != nullptr; page = page->next)
        for (GSList *item = static_cast<AS3_ListPage *>(page->data)->entries; item != nullptr;
             item = item->next)
            keys.push_back(static_cast<AS3_ListEntry *>(item->data)->key);
    FreePageList(pages);
    return keys;
}
