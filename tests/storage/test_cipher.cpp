// The content cipher (RC4 under MD5 of secret and path) and the check value,
// against vectors made with independent tools, and the isolation of the
// library's OpenSSL context from the host process's default context.
#include "internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct CipherVector {
    const char *secret;
    const char *path;     // or null
    std::string plain;
    const char *cipherHex;
};

// Made with the openssl command line:
//   K=$(printf '%s' "$secret$path" | openssl dgst -md5 -r | cut -d' ' -f1)
//   printf '%s' "$plain" | openssl enc -rc4 -K $K -provider legacy -provider default | xxd -p
const CipherVector kVectors[] = {
    {"content-key-text", "/mybucket//docs/a.txt", "Hello, encrypted world! 0123456789",
     "6bec67070271a69c7e196ef403320224e84f7e10989f3e6b4a6351b3a7a88b1a6e30"},
    {"pass word", nullptr, std::string(40, '\0'),
     "6bb0ae8ba3cef89131299b9d7c08ca79260527be966cc443bb2cd5631ed359b757f2162ed1787e46"},
};

TEST(Cipher, MatchesIndependentVectorsInBothDirections)
{
    for (const CipherVector &v : kVectors) {
        std::vector<unsigned char> expected = FromHex(v.cipherHex);
        ASSERT_EQ(expected.size(), v.plain.size());

        std::vector<unsigned char> bytes(v.plain.begin(), v.plain.end());
        EVP_CIPHER_CTX *cipher = InitObjectCipher(v.secret, v.path, true);
        ASSERT_NE(cipher, nullptr);
        ASSERT_TRUE(ApplyCipher(cipher, bytes.data(), bytes.size()));
        FreeObjectCipher(cipher);
        EXPECT_EQ(bytes, expected) << v.secret;

        cipher = InitObjectCipher(v.secret, v.path, false);
        ASSERT_NE(cipher, nullptr);
        ASSERT_TRUE(ApplyCipher(cipher, bytes.data(), bytes.size()));
        FreeObjectCipher(cipher);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), v.plain) << v.secret;
    }
}

TEST(Cipher, KeyStreamRunsOnAcrossChunksOfAnySize)
{
    const CipherVector &v = kVectors[0];
    std::vector<unsigned char> expected = FromHex(v.cipherHex);
    const size_t splits[][3] = {{1, 1, 32}, {0, 17, 17}, {33, 1, 0}, {5, 0, 29}};
    for (const auto &split : splits) {
        std::vector<unsigned char> bytes(v.plain.begin(), v.plain.end());
        EVP_CIPHER_CTX *cipher = InitObjectCipher(v.secret, v.path, true);
        ASSERT_NE(cipher, nullptr);
        size_t offset = 0;
        for (size_t piece : split) {
            ASSERT_TRUE(ApplyCipher(cipher, bytes.data() + offset, piece));
            offset += piece;
        }
        ASSERT_TRUE(ApplyCipher(cipher, bytes.data() + offset, bytes.size() - offset));
        FreeObjectCipher(cipher);
        EXPECT_EQ(bytes, expected);
    }
}

TEST(Cipher, PathIsPartOfTheKey)
{
    // Same secret, same bytes, different paths: different key streams.
    unsigned char a[32] = {}, b[32] = {};
    EVP_CIPHER_CTX *first = InitObjectCipher("key", "/bucket//a", true);
    EVP_CIPHER_CTX *second = InitObjectCipher("key", "/bucket//b", true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(ApplyCipher(first, a, sizeof a));
    ASSERT_TRUE(ApplyCipher(second, b, sizeof b));
    FreeObjectCipher(first);
    FreeObjectCipher(second);
    EXPECT_NE(std::string(reinterpret_cast<char *>(a), sizeof a),
              std::string(reinterpret_cast<char *>(b), sizeof b));
}

TEST(Cipher, RefusesMissingArguments)
{
    EXPECT_EQ(InitObjectCipher(nullptr, "/p", true), nullptr);
    unsigned char byte = 0;
    EXPECT_FALSE(ApplyCipher(nullptr, &byte, 1));
    FreeObjectCipher(nullptr);
}

struct CheckVector {
    std::vector<unsigned char> key;
    const char *expected;
};

std::vector<unsigned char> Sequence(int first)
{
    std::vector<unsigned char> key(96, 0);
    for (int i = 0; i < 95; ++i)
        key[i] = static_cast<unsigned char>(first + i);
    return key;
}

TEST(Cipher, CheckValueIsTheHighDigitOfEachSha1Byte)
{
    // Made with python3: d = hashlib.sha1(key).hexdigest(); ''.join(d[0::2])
    const CheckVector vectors[] = {
        {Sequence(1), "ddfe103bfc4f83b5e6e7"},           // bytes 1..95, then 0
        {std::vector<unsigned char>(96, 0), "c998b23200ad7719ceca"},
    };
    for (const CheckVector &v : vectors) {
        char out[21];
        CheckValue(v.key.data(), out);
        EXPECT_STREQ(out, v.expected);
    }
}

TEST(Cipher, HostDefaultContextIsLeftAlone)
{
    // When the host process itself has the legacy provider active (a site
    // configuration), there is nothing to prove.
    EVP_CIPHER *before = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    if (before != nullptr) {
        EVP_CIPHER_free(before);
        GTEST_SKIP() << "RC4 is available in the default context before the library ran";
    }
    unsigned char bytes[8] = {};
    EVP_CIPHER_CTX *cipher = InitObjectCipher("secret", "/b//k", true);
    ASSERT_NE(cipher, nullptr);
    ASSERT_TRUE(ApplyCipher(cipher, bytes, sizeof bytes));
    FreeObjectCipher(cipher);

    EVP_CIPHER *after = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EXPECT_EQ(after, nullptr) << "the library changed the host's default OpenSSL context";
    EVP_CIPHER_free(after);
}

} // namespace
