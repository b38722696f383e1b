// An independent computation of the stored formats for the tests: a small
// RC4 of its own and OpenSSL's one-shot MD5 and SHA-1 in the default context,
// so that a mistake shared by the library's encryption and decryption cannot
// pass unseen.
#ifndef CIRROLA_TEST_REFERENCE_FORMAT_H
#define CIRROLA_TEST_REFERENCE_FORMAT_H

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string>
#include <utility>

namespace reference {

// RC4 from its description: key scheduling, then the key stream combined
// with the data.
inline std::string Rc4(const std::string &key, const std::string &data)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::string out(data);
    for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

inline std::string Md5(const std::string &text)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

// The 20-character check value: the high hex digit of each SHA-1 byte.
inline std::string CheckValue(const std::string &plainKey)
{
    static const char digits[] = "0123456789abcdef";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(plainKey.data()), plainKey.size(), digest);
    std::string out;
    for (unsigned char byte : digest)
        out += digits[byte >> 4];
    return out;
}

// The key object's body: the 96 key bytes under RC4 keyed with MD5(password).
inline std::string KeyObjectBody(const std::string &plainKey, const std::string &password)
{
    return Rc4(Md5(password), plainKey);
}

// An object's body: RC4 keyed with MD5(content key text || request path).
inline std::string ObjectBody(const std::string &contentKeyText, const std::string &requestPath,
                              const std::string &data)
{
    return Rc4(Md5(contentKeyText + requestPath), data);
}

// A content key as another client might make it: 95 bytes from 1 to 254, then 0.
inline std::string RandomContentKey()
{
    std::string key;
    for (int draws = 0; draws < 100000 && key.size() < 95; ++draws) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) == 1 && byte != 0 && byte != 255)
            key += static_cast<char>(byte);
    }
    key += '\0';
    return key;
}

} // namespace reference

#endif
