// Unit tests of the command-line client's text helpers: the UTF-8/UTF-16
// converter (known answers computed with Python's codecs), remote path forms,
// time formatting (checked against GNU date) and the reading of secrets.
#include "secret.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace cli;

namespace {

// Both sides are spelled as numbers, so the expected values do not depend on the encoding of this
// source file.
struct Utf8Case {
    std::vector<unsigned char> utf8;
    std::vector<char16_t> utf16;
};

// Python: s.encode("utf-8") and s.encode("utf-16-le") of "a", "Grüße", "€",
// "😀 x", "日本語/ä".
const Utf8Case kValid[] = {
    {{97}, {0x61}},
    {{71, 114, 195, 188, 195, 159, 101}, {0x47, 0x72, 0xfc, 0xdf, 0x65}},
    {{226, 130, 172}, {0x20ac}},
    {{240, 159, 152, 128, 32, 120}, {0xd83d, 0xde00, 0x20, 0x78}},
    {{230, 151, 165, 230, 156, 172, 232, 170, 158, 47, 195, 164},
     {0x65e5, 0x672c, 0x8a9e, 0x2f, 0xe4}},
    {{}, {}},
};

TEST(Utf8Utf16, KnownAnswersBothWays)
{
    for (const auto &c : kValid) {
        std::string in(c.utf8.begin(), c.utf8.end());
        std::u16string want(c.utf16.begin(), c.utf16.end());
        std::u16string wide;
        ASSERT_TRUE(Utf8ToUtf16(in, wide)) << in;
        EXPECT_EQ(want, wide) << in;
        std::string back;
        // The way back starts from the table's units, not from the result just made, so an error
        // in one direction cannot cancel out one in the other.
        ASSERT_TRUE(Utf16ToUtf8(want, back));
        EXPECT_EQ(in, back);
    }
}

TEST(Utf8Utf16, RefusesMalformedUtf8)
{
    const std::vector<std::string> bad = {
        "\xC3",              // truncated two-byte form
        "\xE2\x82",          // truncated three-byte form
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong "/"
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\x80",              // lone continuation byte
        "\xFF",
        std::string("a\0b", 3),  // NUL inside
    };
    for (const auto &b : bad) {
        // The output starts non-empty, so the check below shows that a refusal also clears it.
        std::u16string out = u"x";
        EXPECT_FALSE(Utf8ToUtf16(b, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Utf8Utf16, RefusesUnpairedSurrogates)
{
    // A high half at the end, a low half with nothing before it, and a high half followed by an
    // ordinary letter.
    const std::u16string bad[] = {std::u16string(1, char16_t(0xD800)),
                                  std::u16string(1, char16_t(0xDC00)),
                                  std::u16string({char16_t(0xD800), u'a'})};
    for (const auto &b : bad) {
        std::string out;
        EXPECT_FALSE(Utf16ToUtf8(b, out));
    }
    // A null pointer counts as empty text: the call succeeds and the old "x" must be gone.
    std::string out = "x";
    EXPECT_TRUE(Utf16ToUtf8(static_cast<const char16_t *>(nullptr), out));
    EXPECT_EQ("", out);
}

TEST(RemotePaths, Normalise)
{
    // Both slash kinds separate, and a run of them, even a mixed one, becomes a single "/". A
    // separator at the end goes, except that a path of nothing else, or an empty one, is the root.
    const std::pair<const char *, const char *> cases[] = {
        {"docs/a.txt", "/docs/a.txt"}, {"/docs/a.txt", "/docs/a.txt"},
        {"//docs//a.txt/", "/docs/a.txt"}, {"", "/"}, {"/", "/"}, {"///", "/"},
        {"a b/ä", "/a b/ä"}, {"docs\\a.txt", "/docs/a.txt"}, {"\\docs\\", "/docs"},
        {"a\\/\\b", "/a/b"}, {"\\", "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.second, NormaliseRemotePath(c.first)) << c.first;
    // This is asked of the path as typed, because normalising "docs/" to "/docs" loses the
    // separator at its end. The empty path has none, although it normalises to "/".
    for (const char *folder : {"docs/", "docs\\", "/", "\\"})
        EXPECT_TRUE(EndsInSeparator(folder)) << folder;
    for (const char *item : {"docs", "", "a\\b"})
        EXPECT_FALSE(EndsInSeparator(item)) << item;
}

TEST(RemotePaths, ParentBaseJoinWithin)
{
    EXPECT_EQ("/docs", RemoteParent("/docs/a.txt"));
    EXPECT_EQ("/", RemoteParent("/a.txt"));
    // The root is its own parent, so a walk upwards has to stop at "/" and not wait for an empty
    // string.
    EXPECT_EQ("/", RemoteParent("/"));
    EXPECT_EQ("a.txt", RemoteBaseName("/docs/a.txt"));
    EXPECT_EQ("", RemoteBaseName("/"));
    EXPECT_EQ("/a", RemoteJoin("/", "a"));
    EXPECT_EQ("/d/a", RemoteJoin("/d", "a"));
    EXPECT_TRUE(RemoteIsWithin("/docs", "/docs"));
    EXPECT_TRUE(RemoteIsWithin("/docs", "/docs/x"));
    // A shared prefix is not enough: the folder name must end where the prefix does. The root,
    // tested below, already ends in its separator and still holds everything.
    EXPECT_FALSE(RemoteIsWithin("/docs", "/docsx"));
    EXPECT_FALSE(RemoteIsWithin("/docs", "/Docs/x"));
    EXPECT_TRUE(RemoteIsWithin("/", "/anything"));
}

TEST(LocalPaths, BaseName)
{
    EXPECT_EQ("b", LocalBaseName("a/b/"));
    EXPECT_EQ("b", LocalBaseName("/a/b"));
    EXPECT_EQ("x", LocalBaseName("x"));
    EXPECT_EQ("/", LocalStripSlashes("///"));
}

// Returns the UTC text without its line end, or "" when the command cannot be run or prints
// nothing; the caller asserts on that before comparing. The "@" form of -d needs GNU date.
std::string RunDate(long long seconds)
{
    std::string cmd = "date -u -d @" + std::to_string(seconds) + " '+%Y-%m-%d %H:%M:%S'";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[64] = {0};
    if (p == nullptr || fgets(buf, sizeof buf, p) == nullptr) {
        if (p)
            pclose(p);
        return "";
    }
    pclose(p);
    std::string s(buf);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

TEST(Formatting, FileTimeMatchesGnuDate)
{
    // The epoch itself, the leap day 2000-02-29, an ordinary instant, and the last second of 2099,
    // which no longer fits in 32 signed bits.
    for (long long seconds : {0LL, 951782400LL, 1700000000LL, 4102444799LL}) {
        // File times count 100 ns ticks from 1601, so second 0 becomes 116444736000000000. The
        // file time 0 checked after the loop is therefore a different case, shown as "-".
        uint64_t fileTime = (static_cast<uint64_t>(seconds) + 11644473600ULL) * 10000000ULL;
        std::string want = RunDate(seconds);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(want, FormatFileTime(fileTime)) << seconds;
    }
    EXPECT_EQ("-", FormatFileTime(0));
}

TEST(Formatting, Bytes)
{
    EXPECT_EQ("999 B", FormatBytes(999));
    EXPECT_EQ("1.5 KiB", FormatBytes(1536));
    EXPECT_EQ("2.0 MiB", FormatBytes(2 * 1024 * 1024));
}

// The library's counts are 32 bits wide: a 6 GiB transfer reports its
// counts modulo 4 GiB, and the bar must still count on and show 6 GiB.
TEST(Formatting, ByteCountsPastFourGiB)
{
    constexpr uint64_t GiB = uint64_t{1} << 30;
    // Keeps the low 32 bits and reads them as signed: 3 GiB arrives as -1073741824.
    auto wire = [](uint64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); };
    // The steps cross the sign bit, then the 4 GiB wrap, where the wire value falls to 7 and a
    // carry is due. The last repeats a count, which must not add another 4 GiB.
    struct Step {
        uint64_t last, now;
    } steps[] = {{0, 16384}, {2 * GiB - 1, 2 * GiB + 5}, {4 * GiB - 10, 4 * GiB + 7},
                 {5 * GiB, 6 * GiB}, {9 * GiB, 9 * GiB}};
    for (const Step &s : steps)
        EXPECT_EQ(s.now, NextByteCount(s.last, wire(s.now))) << s.last << " -> " << s.now;

    const uint64_t six = 6 * GiB + 123;
    EXPECT_EQ(six, WidenedTotal(wire(six), 0, six)) << "the known size";
    // With no size known, the total is the smallest value with these low bits that is not below
    // the count: 2 GiB + 123 lies under 5 GiB, so 4 GiB is added.
    EXPECT_EQ(six, WidenedTotal(wire(six), 5 * GiB, 0)) << "from the count done";
    EXPECT_EQ(3 * GiB, WidenedTotal(wire(3 * GiB), 0, 0)) << "3 GiB is not negative";
    EXPECT_EQ(uint64_t{100}, WidenedTotal(100, 0, 7 * GiB)) << "a size of other low bits";
    // The known size has the right low bits but lies below the count done, so it is passed over
    // and 100 is widened to 4 GiB + 100.
    EXPECT_EQ(4 * GiB + 100, WidenedTotal(100, 4 * GiB + 50, 100)) << "a size below the count";
}

class SecretFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cli-secret-XXXXXX";
        // mkstemp writes the chosen name into the array, so path_ can be set only afterwards.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override { unlink(path_.c_str()); }
    void Write(const std::string &content)
    {
        // Opening with "wb" empties the file, so each case replaces the one before, and the bytes
        // of "\r\n" stay as given.
        FILE *f = fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    std::string path_;
};

TEST_F(SecretFile, FirstLineWithoutLineEnd)
{
    const std::pair<std::string, std::string> cases[] = {
        {"pass wört\n", "pass wört"},
        {"crlf\r\nsecond line\n", "crlf"},
        {"no newline", "no newline"},
        {"\nafter empty line", ""},
    };
    for (const auto &c : cases) {
        Write(c.first);
        Secret s;
        std::string error;
        ASSERT_TRUE(ReadFromFile(path_, s, error));
        EXPECT_EQ(c.second, std::string(s.data(), s.size()));
    }
}

TEST_F(SecretFile, MissingFileAndTooLong)
{
    Secret s;
    std::string error;
    EXPECT_FALSE(ReadFromFile(path_ + ".none", s, error));
    EXPECT_FALSE(error.empty());
    // Content past the capacity is refused, not cut short, and nothing of it stays in the secret.
    Write(std::string(Secret::kCapacity + 10, 'x'));
    EXPECT_FALSE(ReadFromFile(path_, s, error));
    EXPECT_TRUE(s.empty());
}

TEST(SecretEnv, TakenAndWipedFromEnvironment)
{
    setenv("CLI_TEST_SECRET", "geheim ä", 1);
    char *before = getenv("CLI_TEST_SECRET");
    ASSERT_NE(nullptr, before);
    Secret s;
    ASSERT_TRUE(TakeFromEnvironment("CLI_TEST_SECRET", s));
    EXPECT_EQ("geheim ä", std::string(s.data(), s.size()));
    EXPECT_EQ(nullptr, getenv("CLI_TEST_SECRET"));
    const char16_t *w = s.wide();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(std::u16string(u"geheim ä"), std::u16string(w));
    // The first call removed the variable, so a second finds nothing to take.
    EXPECT_FALSE(TakeFromEnvironment("CLI_TEST_SECRET", s));
}

TEST(SecretBuffer, WideRefusesBadUtf8)
{
    Secret s;
    // Bytes are accepted unchecked here; the truncated character is noticed only when the wide
    // form is asked for.
    ASSERT_TRUE(s.append("\xC3", 1));
    EXPECT_EQ(nullptr, s.wide());
}

}  // namespace

namespace {

TEST(Formatting, PrintableMasksControlCharacters)
{
    // Only the escape byte is masked; the "[31m" after it stays as harmless text.
    EXPECT_EQ("a?[31mb?c?", Printable("a\x1b[31mb\nc\x7f"));
    // U+0080 to U+009F take two bytes in UTF-8, and each pair becomes one "?". U+00A0, with the
    // same lead byte, is just outside the range and stays, as does a lead byte cut off at the end.
    EXPECT_EQ("csi?x ??", Printable("csi\xc2\x9bx \xc2\x80\xc2\x9f"));
    EXPECT_EQ("Grüße ok \xc2\xa0", Printable("Grüße ok \xc2\xa0"));
    EXPECT_EQ("cut\xc2", Printable("cut\xc2"));
}

}  // namespace
