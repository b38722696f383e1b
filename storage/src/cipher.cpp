// The content cipher: RC4 keyed with the MD5 digest of a secret and a path,
// and the check value of a content key.
//
// RC4 lives in OpenSSL 3's "legacy" provider. The library loads that provider
// into a library context of its own, once, so that the host process's default
// context (and whatever the host has configured there) is never changed.
#include "internal.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace {

struct CryptoSet {
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    OSSL_PROVIDER *base = nullptr;
    EVP_CIPHER *rc4 = nullptr;
    EVP_MD *md5 = nullptr;
    EVP_MD *sha1 = nullptr;
};

std::once_flag g_cryptoOnce;
CryptoSet g_crypto;

void LoadCryptoSet()
{
    CryptoSet set;
    set.context = OSSL_LIB_CTX_new();
    if (set.context == nullptr)
        return;
    set.legacy = OSSL_PROVIDER_load(set.context, "legacy");
    set.base = OSSL_PROVIDER_load(set.context, "default");
    if (set.legacy != nullptr && set.base != nullptr) {
        set.rc4 = EVP_CIPHER_fetch(set.context, "RC4", nullptr);
        set.md5 = EVP_MD_fetch(set.context, "MD5", nullptr);
        set.sha1 = EVP_MD_fetch(set.context, "SHA1", nullptr);
    }
    if (set.rc4 == nullptr || set.md5 == nullptr || set.sha1 == nullptr) {
        EVP_CIPHER_free(set.rc4);
        EVP_MD_free(set.md5);
        EVP_MD_free(set.sha1);
        if (set.legacy != nullptr)
            OSSL_PROVIDER_unload(set.legacy);
        if (set.base != nullptr)
            OSSL_PROVIDER_unload(set.base);
        OSSL_LIB_CTX_free(set.context);
        return;
    }
    // Kept for the life of the process.
    g_crypto = set;
}

const CryptoSet *Crypto()
{
    std::call_once(g_cryptoOnce, LoadCryptoSet);
    return g_crypto.rc4 != nullptr ? &g_crypto : nullptr;
}

bool Digest(const EVP_MD *md, const unsigned char *a, size_t aLength, const unsigned char *b,
            size_t bLength, unsigned char *out)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return false;
    bool ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
              EVP_DigestUpdate(ctx, a, aLength) == 1 &&
              (bLength == 0 || EVP_DigestUpdate(ctx, b, bLength) == 1) &&
              EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

} // namespace

EVP_CIPHER_CTX *InitObjectCipher(const char *secret, const char *path, bool encrypt)
{
    const CryptoSet *crypto = Crypto();
    if (crypto == nullptr || secret == nullptr)
        return nullptr;

    unsigned char key[16];
    if (!Digest(crypto->md5, reinterpret_cast<const unsigned char *>(secret), strlen(secret),
                reinterpret_cast<const unsigned char *>(path != nullptr ? path : ""),
                path != nullptr ? strlen(path) : 0, key))
        return nullptr;

    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    if (cipher == nullptr) {
        OPENSSL_cleanse(key, sizeof key);
        return nullptr;
    }
    // RC4's default key length is 16 bytes: exactly the MD5 digest.
    int ok = EVP_CipherInit_ex2(cipher, crypto->rc4, key, nullptr, encrypt ? 1 : 0, nullptr);
    OPENSSL_cleanse(key, sizeof key);
    if (ok != 1 || EVP_CIPHER_CTX_get_key_length(cipher) != 16) {
        EVP_CIPHER_CTX_free(cipher);
        return nullptr;
    }
    return cipher;
}

const EVP_MD *Md5Method()
{
    const CryptoSet *crypto = Crypto();
    return crypto != nullptr ? crypto->md5 : nullptr;
}

void FreeObjectCipher(EVP_CIPHER_CTX *cipher)
{
    EVP_CIPHER_CTX_free(cipher);
}

bool ApplyCipher(EVP_CIPHER_CTX *cipher, unsigned char *bytes, size_t length)
{
    if (cipher == nullptr)
        return false;
    // EVP takes int lengths; go through large buffers in pieces. RC4 keeps
    // its place in the key stream between calls.
    const size_t piece = 1u << 30;
    while (length > 0) {
        int step = static_cast<int>(length < piece ? length : piece);
        int written = 0;
        if (EVP_CipherUpdate(cipher, bytes, &written, bytes, step) != 1 || written != step)
            return false;
        bytes += step;
        length -= static_cast<size_t>(step);
    }
    return true;
}

void CheckValue(const unsigned char contentKey[96], char out[21])
{
    static const char digits[] = "0123456789abcdef";
    unsigned char digest[20];
    const CryptoSet *crypto = Crypto();
    if (crypto == nullptr || !Digest(crypto->sha1, contentKey, 96, nullptr, 0, digest)) {
        // Without SHA-1 no check value can be made; an empty text never
        // matches a stored one.
        out[0] = '\0';
        return;
    }
    for (int i = 0; i < 20; ++i)
        out[i] = digits[digest[i] >> 4];
    out[20] = '\0';
}
