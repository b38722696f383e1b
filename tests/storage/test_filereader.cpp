// Reads of a stored file at any offset (AS3_OpenFileReader, AS3_ReadFile):
// the plain bytes of each read against the independent computation of the
// stored format (reference_format.h), for reads in order, forward and
// backward jumps across the key stream's checkpoints, reads larger than one
// ranged GET, reads at and past the end; and a read of an object replaced
// since its ETag was noted fails instead of mixing two versions.
#include "reference_format.h"

#include "gateway_bucket.h"
#include "internal.h"
#include "local_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint64_t kMiB = 1024 * 1024;

std::u16string Wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

struct ReaderDeleter {
    void operator()(AS3_FileReader *reader) const { AS3_CloseFileReader(reader); }
};
using Reader = std::unique_ptr<AS3_FileReader, ReaderDeleter>;

class FileReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GatewayEnv::Load(&env_))
            GTEST_SKIP() << "no test gateway";
        bucket_.reset(new TestBucket(env_, "reader"));
        ASSERT_TRUE(bucket_->Created());
        std::string keyText = reference::RandomContentKey();
        bucket_->Connection()->contentKey = static_cast<char *>(g_memdup2(keyText.data(), 96));
        keyText_ = keyText.substr(0, 95);
    }
    // Stores plain under key as the library stores it; its ETag.
    std::string Store(const std::string &key, const std::string &plain)
    {
        std::string stored =
            reference::ObjectBody(keyText_, ObjectPath(bucket_->Name(), key), plain);
        EXPECT_EQ(bucket_->Put(key, stored), 200u);
        std::unique_ptr<AS3_FindHandle, decltype(&AS3_FindClose)> find(
            AS3_FindFirst(bucket_->Connection(), u"/r"), AS3_FindClose);
        AS3_FileInfo info{};
        std::string etag;
        while (find && AS3_FindNext(find.get(), &info)) {
            std::u16string name = info.name;
            if (u"/r/" + name == Wide(key))
                etag = std::string(info.etag, info.etag + std::char_traits<char16_t>::length(info.etag));
            AS3_FreeFileInfo(&info);
        }
        return etag;
    }
    Reader Open(const std::string &key, const std::string &etag)
    {
        std::u16string w = Wide(key), e = Wide(etag);
        return Reader(AS3_OpenFileReader(bucket_->Connection(), w.c_str(),
                                         etag.empty() ? nullptr : e.c_str()));
    }

    GatewayEnv env_;
    std::unique_ptr<TestBucket> bucket_;
    std::string keyText_;
};

TEST_F(FileReader, ReadsAtAnyOffsetGiveThePlainBytes)
{
    const uint64_t size = 21 * kMiB + 777;
    std::string plain = RandomBytes(size, 21);
    std::string etag = Store("/r/big.bin", plain);
    ASSERT_FALSE(etag.empty());
    Reader reader = Open("/r/big.bin", etag);
    ASSERT_TRUE(reader);
    struct Case {
        uint64_t offset;
        uint64_t length;
    };
    // In order, a jump past two checkpoints, back behind them, a read of
    // several ranged GETs across a checkpoint, the last bytes, past the end.
    const Case cases[] = {
        {0, 1000},           {1000, 70000},         {17 * kMiB + 3, 4096},
        {5, 100},            {8 * kMiB - 10, 20},   {6 * kMiB, 9 * kMiB + 1},
        {16 * kMiB, 1},      {size - 10, 10},       {size - 5, 100},
        {size, 10},          {size + kMiB, 10},     {3 * kMiB, 2 * kMiB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        std::vector<char> buffer(c.length);
        int64_t got = AS3_ReadFile(reader.get(), c.offset, buffer.data(), c.length);
        uint64_t want = c.offset >= size ? 0 : std::min(c.length, size - c.offset);
        ASSERT_EQ(got, static_cast<int64_t>(want));
        EXPECT_TRUE(std::string(buffer.data(), want) == plain.substr(c.offset < size ? c.offset : 0, want))
            << "the plain bytes differ";
    }
}

TEST_F(FileReader, AReplacedObjectFailsTheReadOfTheNotedVersion)
{
    std::string first = RandomBytes(300000, 1);
    std::string etag = Store("/r/f.bin", first);
    Reader noted = Open("/r/f.bin", etag);
    Reader any = Open("/r/f.bin", "");
    std::vector<char> buffer(1000);
    ASSERT_EQ(AS3_ReadFile(noted.get(), 0, buffer.data(), buffer.size()), 1000);

    std::string second = RandomBytes(300000, 2);
    Store("/r/f.bin", second);
    EXPECT_EQ(AS3_ReadFile(noted.get(), 1000, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(std::string(buffer.size(), '\0'), std::string(buffer.data(), buffer.size()))
        << "a failed read hands nothing out";
    ASSERT_EQ(AS3_ReadFile(any.get(), 1000, buffer.data(), buffer.size()), 1000);
    EXPECT_TRUE(std::string(buffer.data(), 1000) == second.substr(1000, 1000));
}

TEST(FileReaderArguments, NullsAreRefusedWithoutARequest)
{
    EXPECT_EQ(AS3_OpenFileReader(nullptr, u"/a", nullptr), nullptr);
    char byte;
    EXPECT_EQ(AS3_ReadFile(nullptr, 0, &byte, 1), -1);
    AS3_CloseFileReader(nullptr);
}

}  // namespace
