// A file larger than 4 GiB goes up and comes back byte for byte. The source
// is mostly holes with patterned blocks spread over it and at its end, so it
// is made quickly and takes little disk; each copy is removed as soon as its
// digest is known. Runs on its own: ctest -L large.
#include "gateway_bucket.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

const int64_t kSize = (int64_t(4) << 30) + 4099;   // 4 GiB + 4099 bytes
const int64_t kStride = int64_t(192) << 20;         // a patterned block every 192 MiB
const size_t kBlock = 65536 + 17;

std::string PatternBlock(int64_t offset, size_t length)
{
    std::mt19937_64 generator(static_cast<uint64_t>(offset) * 2654435761u + 99);
    std::string bytes(length, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

bool WriteAt(int fd, int64_t offset, const std::string &bytes)
{
    return pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
}

// SHA-256 of a whole file, read in 1 MiB pieces; the size through *length.
std::string FileDigest(const std::string &path, int64_t *length)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<unsigned char> buffer(1 << 20);
    *length = 0;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        g_checksum_update(checksum, buffer.data(), got);
        *length += got;
    }
    close(fd);
    std::string digest = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return digest;
}

struct LastReport {
    int32_t done = 0, total = 0;
    int count = 0;
};

int Remember(AS3_Connection *, const AS3_WChar *, const AS3_WChar *, int32_t done,
             int32_t total, int32_t, intptr_t user)
{
    LastReport *last = reinterpret_cast<LastReport *>(user);
    last->done = done;
    last->total = total;
    ++last->count;
    return 1;
}

TEST(LargeFile, MoreThanFourGiBRoundTrip)
{
    GatewayEnv env;
    SKIP_WITHOUT_GATEWAY(env);
    TestBucket bucket(env, "large");
    ASSERT_TRUE(bucket.Created());
    AS3_Connection *connection = bucket.Connection();
    connection->contentKey = static_cast<char *>(g_malloc0(96));
    std::string key = PatternBlock(1, 95);
    for (size_t i = 0; i < key.size(); ++i)
        connection->contentKey[i] = key[i] ? key[i] : 'k';

    char pattern[] = "/tmp/transfers-large-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string work = pattern;
    std::string source = work + "/big.bin";
    std::string target = work + "/back.bin";

    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    for (int64_t offset = 0; offset + int64_t(kBlock) < kSize; offset += kStride)
        ASSERT_TRUE(WriteAt(fd, offset, PatternBlock(offset, kBlock)));
    // Across the 4 GiB boundary and up to the last byte.
    int64_t boundary = (int64_t(4) << 30) - 1000;
    ASSERT_TRUE(WriteAt(fd, boundary, PatternBlock(boundary, size_t(kSize - boundary))));
    ASSERT_EQ(close(fd), 0);

    int64_t sourceLength = 0;
    std::string sourceDigest = FileDigest(source, &sourceLength);
    ASSERT_EQ(sourceLength, kSize);

    AS3_WChar *remote = Utf8ToWide("/large/big.bin");
    AS3_WChar *sourceWide = Utf8ToWide(source.c_str());
    AS3_WChar *targetWide = Utf8ToWide(target.c_str());
    LastReport up;
    EXPECT_EQ(AS3_UploadFile(connection, remote, sourceWide, Remember,
                             reinterpret_cast<intptr_t>(&up)),
              0);
    unlink(source.c_str());
    // Reports carry the counts wrapped to 32 bits; the state keeps 64.
    EXPECT_EQ(connection->bytesTotal, kSize);
    EXPECT_EQ(connection->bytesDone, kSize);
    EXPECT_EQ(up.total, 4099);
    EXPECT_EQ(up.done, 4099);

    LastReport down;
    EXPECT_EQ(AS3_DownloadFileTo(connection, remote, targetWide, 1, Remember,
                                 reinterpret_cast<intptr_t>(&down)),
              0);
    EXPECT_EQ(connection->bytesTotal, kSize);
    EXPECT_EQ(connection->bytesDone, kSize);
    EXPECT_EQ(down.total, 4099);
    int64_t targetLength = 0;
    std::string targetDigest = FileDigest(target, &targetLength);
    unlink(target.c_str());
    EXPECT_EQ(targetLength, kSize);
    EXPECT_EQ(targetDigest, sourceDigest);

    EXPECT_EQ(bucket.Delete("/large/big.bin"), 204u);
    g_free(remote);
    g_free(sourceWide);
    g_free(targetWide);
    rmdir(work.c_str());
}

}  // namespace
