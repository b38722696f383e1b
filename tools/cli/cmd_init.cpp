// cirrola init
#include "commands.h"

#include "lib_strings.h"
#include "report.h"
#include "secret.h"
#include "signin.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// Number of bytes CmdInit wipes in the key buffer. It has to match the size AS3_CreateKey
// allocates: a larger value would write past the buffer, a smaller one would leave key bytes in
// freed memory.
constexpr size_t kContentKeyBytes = 96;

// An empty option counts as not given, and an unset variable gives "", so callers need to test
// only for empty.
std::string OptionOrEnvironment(const std::string &option, const char *name)
{
    if (!option.empty())
        return option;
    const char *env = getenv(name);
    return env != nullptr ? env : "";
}

}  // namespace

int CmdInit(const Args &a)
{
    std::string bucket = OptionOrEnvironment(a.bucket, "CIRROLA_BUCKET");
    if (OptionOrEnvironment(a.accessKey, "CIRROLA_ACCESS_KEY").empty())
        return UsageError("init", "missing --access-key");
    if (bucket.empty())
        return UsageError("init", "missing --bucket");
    if (!ValidUtf8(bucket) || !ValidUtf8(a.accessKey))
        return Fail("init", "", "the bucket or access key is not valid UTF-8 text");
    std::string access;
    Secret secret, password;
    int rc = GetKeyPair(a.accessKey, a.secretKeyFile, access, secret);
    if (rc != kExitOk)
        return rc;
    rc = GetSecret(a.signIn.passwordFile, "CIRROLA_PASSWORD", "Password for the new key: ", true,
                   "password", password);
    if (rc != kExitOk)
        return rc;
    std::u16string wa = Wide(access), wb = Wide(bucket);
    char *key = nullptr;
    int exists = 0;
    int ok = AS3_CreateKey(wa.c_str(), secret.wide(), wb.c_str(), password.wide(), &key, &exists);
    // Both secrets are cleared right after the call that needs them, ahead of the three ways out
    // below.
    password.clear();
    secret.clear();
    // Tested apart from ok, so a buffer handed back by a failed call is wiped and freed too.
    if (key != nullptr) {
        Wipe(key, kContentKeyBytes);
        AS3_Free(key);
    }
    if (ok) {
        printf("The key object of bucket %s is made.\n", bucket.c_str());
        return kExitOk;
    }
    if (exists)
        return Fail("init", bucket, "the bucket already holds a key object; nothing written");
    return Fail("init", bucket, WithCause("making the key object failed"));
}

}  // namespace cli
