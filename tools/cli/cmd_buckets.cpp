// cirrola buckets
#include "commands.h"

#include "lib_strings.h"
#include "report.h"
#include "secret.h"
#include "signin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace cli {

namespace {

// The bucket list of the key pair given as for init.
int ListWithKeyPair(const Args &a, LibString &list)
{
    std::string access;
    Secret secret;
    int rc = GetKeyPair(a.accessKey, a.secretKeyFile, access, secret);
    if (rc != kExitOk)
        return rc;
    // The wide copy needs a name of its own, so that its buffer lives through the call below.
    std::u16string wa = Wide(access);
    list.reset(AS3_GetBucketList(wa.c_str(), secret.wide()));
    // Success here only means that the key pair was found. Whether the listing worked is judged in
    // CmdBuckets from the text.
    return kExitOk;
}

// The bucket list of the account's own key pair, fetched by signing in.
int ListWithAccount(const Args &a, LibString &list)
{
    std::string email = AccountEmail(a.signIn);
    if (email.empty())
        return UsageError("buckets", "give --access-key KEY or sign in with -u EMAIL");
    Secret password;
    AccountAnswer answer;
    int rc = Authenticate(email, a.signIn.passwordFile, password, answer);
    if (rc != kExitOk)
        return rc;
    list.reset(AS3_GetBucketList(answer.access.get(), answer.secret.get()));
    return kExitOk;
}

// Splits at newlines, drops empty lines and sorts by byte value, so capitals come before small
// letters: "b\n\nB\n" gives B, b.
std::vector<std::string> SortedLines(const std::string &text)
{
    std::vector<std::string> names;
    size_t start = 0;
    // start may equal the size after a final newline; that round finds nothing to add and moves
    // start past the end, which stops the loop.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        if (nl > start)
            names.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int CmdBuckets(const Args &a)
{
    LibString list;
    // An empty CIRROLA_ACCESS_KEY names no key pair, as for init.
    const char *accessEnv = getenv("CIRROLA_ACCESS_KEY");
    // A key pair goes before the account: with both --access-key and -u given, no sign-in takes
    // place.
    bool keyPair = !a.accessKey.empty() || (accessEnv != nullptr && *accessEnv != '\0');
    int rc = keyPair ? ListWithKeyPair(a, list) : ListWithAccount(a, list);
    if (rc != kExitOk)
        return rc;
    std::string text = Narrow(list.get());
    // An empty text can mean a failed call or no buckets; a cause reported by the library tells
    // them apart. Both end in Fail.
    if (text.empty() && !LibraryCause().empty())
        return Fail("buckets", "", WithCause("listing the buckets failed"));
    if (text.empty())
        return Fail("buckets", "", "no bucket listed");
    for (const auto &n : SortedLines(text))
        printf("%s\n", Shown(n).c_str());
    return kExitOk;
}

}  // namespace cli
