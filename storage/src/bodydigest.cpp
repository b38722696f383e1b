// The check of a transferred body against the ETag the server gives the
// object: for an object stored in one piece S3 names it by the MD5 of its
// bytes, so a bit flipped on the way (or a body the server did not store as
// sent) is found.
#include "internal.h"

#include <cstring>

namespace {

// Hexadecimal digits of an MD5 digest.
const size_t kMd5HexLength = 32;

} // namespace

BodyDigest NewBodyDigest()
{
    const EVP_MD *md5 = Md5Method();
    if (md5 == nullptr)
        return nullptr;
    BodyDigest digest(EVP_MD_CTX_new());
    if (digest && EVP_DigestInit_ex2(digest.get(), md5, nullptr) != 1)
        digest.reset();
    return digest;
}

void UpdateBodyDigest(EVP_MD_CTX *digest, const void *bytes, size_t length)
{
    if (digest != nullptr && length > 0)
        EVP_DigestUpdate(digest, bytes, length);
}

char *PlainMd5Etag(const char *etag)
{
    if (etag == nullptr)
        return nullptr;
    size_t length = strlen(etag);
    if (length == kMd5HexLength + 2 && etag[0] == '"' && etag[length - 1] == '"') {
        ++etag;
        length -= 2;
    }
    if (length != kMd5HexLength)
        return nullptr;
    for (size_t i = 0; i < length; ++i)
        if (!g_ascii_isxdigit(etag[i]))
            return nullptr;
    return g_ascii_strdown(etag, static_cast<gssize>(length));
}

bool BodyMatchesEtag(EVP_MD_CTX *digest, GSList *headerLines, bool md5Only)
{
    g_autofree char *etag = FindHeaderValue(headerLines, "ETag");
    g_autofree char *md5 = PlainMd5Etag(etag);
    if (md5 == nullptr)
        return etag == nullptr || !md5Only;
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int sumLength = 0;
    if (digest == nullptr || EVP_DigestFinal_ex(digest, sum, &sumLength) != 1 ||
        sumLength * 2 != kMd5HexLength)
        return false;
    char hex[kMd5HexLength + 1];
    for (unsigned int i = 0; i < sumLength; ++i)
        g_snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return memcmp(hex, md5, kMd5HexLength) == 0;
}
