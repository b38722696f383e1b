// Access to the test S3 gateway: its settings from the environment, and a
// fresh bucket per test with a connection record made from the internal
// header. Everything a TestBucket stored is removed when it goes away.
#ifndef CIRROLA_TEST_GATEWAY_BUCKET_H
#define CIRROLA_TEST_GATEWAY_BUCKET_H

#include "fixture_server.h"
#include "internal.h"

#include <memory>
#include <string>
#include <vector>

struct GatewayEnv {
    std::string endpoint;    // host:port
    std::string accessKey;
    std::string secretKey;
    // Reads CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY and
    // CIRROLA_TEST_SECRET_KEY; false when one of them is missing.
    static bool Load(GatewayEnv *env);
};

#define SKIP_WITHOUT_GATEWAY(env)                                                          \
    do {                                                                                   \
        if (!GatewayEnv::Load(&(env)))                                                     \
            GTEST_SKIP() << "CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY and "         \
                            "CIRROLA_TEST_SECRET_KEY are not set";                         \
    } while (0)

// A unique bucket name: lower case, starting with "cirrola-" and the tag.
std::string UniqueBucketName(const std::string &tag);

class TestBucket {
public:
    // Points CIRROLA_S3_ENDPOINT at the gateway, makes a connection record
    // with the key pair and a new bucket, and creates the bucket with a
    // signed PUT of "/" + bucket.
    TestBucket(const GatewayEnv &env, const std::string &tag);
    ~TestBucket();
    TestBucket(const TestBucket &) = delete;
    TestBucket &operator=(const TestBucket &) = delete;

    bool Created() const { return created_; }
    const std::string &Name() const { return name_; }
    AS3_Connection *Connection() { return connection_; }
    AS3_Credentials Credentials() const;

    // Single requests through PerformRequest; each returns the status (0 when
    // the request failed in transport or the engine returned null).
    unsigned Put(const std::string &key, const std::string &body);
    // Stores key exactly, a backslash in it included, as another tool would.
    unsigned PutExact(const std::string &key, const std::string &body);
    unsigned Get(const std::string &key, std::string *body);
    unsigned Delete(const std::string &key);

    // Many requests at once over several transfers of one multi handle, each
    // signed with SignRequest for the key exactly as given (as AllKeys lists
    // it). Returns how many got a 2xx status.
    size_t PutMany(const std::vector<std::string> &keys, const std::string &body);
    size_t DeleteMany(const std::vector<std::string> &keys);

    // Every key of the bucket, through ListAllPages without delimiter.
    std::vector<std::string> AllKeys();

private:
    unsigned PutKey(const std::string &key, const std::string &body, bool exactKey);
    size_t Parallel(const char *verb, const std::vector<std::string> &keys,
                    const std::string &body);

    std::unique_ptr<ScopedEndpoint> endpoint_;
    AS3_Connection *connection_ = nullptr;
    std::string name_;
    bool created_ = false;
};

// The request path of an object: "/" + bucket + "/" + key.
std::string ObjectPath(const std::string &bucket, const std::string &key);

#endif
