// Secrets are overwritten before their memory goes back to the allocator.
// This program replaces free() for the whole process (the library's g_free
// ends there too) and looks into every block just before it is released: a
// block that still holds a test secret in the clear is a secret that was
// released unwiped. AddressSanitizer keeps free() for itself, so the checks
// only run in the plain build.
#include "internal.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_OWNS_FREE 1
#else
extern "C" void __libc_free(void *pointer);
#endif

namespace {

// The secret the next checks look for (empty: none), and how many released
// blocks still held it.
char g_secret[64];
std::atomic<size_t> g_secretLength{0};
std::atomic<int> g_unwipedBlocks{0};

bool HoldsSecret(const void *block)
{
    const size_t length = g_secretLength.load();
    if (length == 0 || block == nullptr)
        return false;
    const size_t size = malloc_usable_size(const_cast<void *>(block));
    return size >= length && memmem(block, size, g_secret, length) != nullptr;
}

// Looks for the secret in every block released while it lives.
class SecretWatch {
public:
    explicit SecretWatch(const char *secret)
    {
        g_unwipedBlocks = 0;
        strncpy(g_secret, secret, sizeof g_secret - 1);
        g_secretLength = strlen(g_secret);
    }
    ~SecretWatch() { g_secretLength = 0; }
    int UnwipedBlocks() const { return g_unwipedBlocks.load(); }
};

} // namespace

#ifdef SANITIZER_OWNS_FREE
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizer owns free()"
#else
extern "C" void free(void *pointer)
{
    if (HoldsSecret(pointer))
        ++g_unwipedBlocks;
    __libc_free(pointer);
}
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

namespace {

TEST(Wipe, WatchSeesAnUnwipedSecret)
{
    SKIP_UNDER_SANITIZERS();
    SecretWatch watch("plain-secret-4f1e");
    free(g_strdup("plain-secret-4f1e"));
    EXPECT_EQ(watch.UnwipedBlocks(), 1) << "the watch itself must see a secret released in the clear";
}

TEST(Wipe, ReleasedConnectionLeavesNoKeyOrPasswordBehind)
{
    SKIP_UNDER_SANITIZERS();
    const struct {
        const char *field;
        const char *secret;
    } cases[] = {
        {"access key", "access-secret-1b7c"},
        {"secret key", "secret-secret-9d20"},
        {"password", "password-secret-77aa"},
        {"content key", "content-key-secret-c3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        AS3_Connection *connection = NewConnection();
        ASSERT_NE(connection, nullptr);
        connection->accessKeyId = g_strdup(strcmp(c.field, "access key") == 0 ? c.secret : "AK");
        connection->secretAccessKey = g_strdup(strcmp(c.field, "secret key") == 0 ? c.secret : "SK");
        connection->bucket = g_strdup("bucket");
        connection->password = g_strdup(strcmp(c.field, "password") == 0 ? c.secret : "pw");
        connection->contentKey = static_cast<char *>(g_malloc0(96));
        if (strcmp(c.field, "content key") == 0)
            memcpy(connection->contentKey, c.secret, strlen(c.secret));
        SecretWatch watch(c.secret);
        FreeConnection(connection);
        EXPECT_EQ(watch.UnwipedBlocks(), 0);
    }
}

TEST(Wipe, BucketListLeavesNoSecretKeyBehind)
{
    SKIP_UNDER_SANITIZERS();
    // Nothing listens on port 1: the request fails after it was signed.
    g_setenv("CIRROLA_S3_ENDPOINT", "127.0.0.1:1", TRUE);
    const std::u16string access = u"AKWIPE", secret = u"bucket-list-secret-5e9f";
    {
        SecretWatch watch("bucket-list-secret-5e9f");
        AS3_WChar *list = AS3_GetBucketList(access.c_str(), secret.c_str());
        AS3_Free(list);
        EXPECT_EQ(watch.UnwipedBlocks(), 0);
    }
    g_unsetenv("CIRROLA_S3_ENDPOINT");
}

} // namespace
