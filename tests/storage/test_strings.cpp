// String conversions, the folder table and the connection record.
#include "internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Null becomes a marker text, so a conversion that failed shows up as a mismatch instead of
// building a string from a null pointer. The caller still frees its own buffer.
std::u16string Wide(const AS3_WChar *text)
{
    return text != nullptr ? std::u16string(text) : std::u16string(u"<null>");
}

struct ConversionCase {
    const char *utf8;
    const char16_t *utf16;
};

// UTF-16 literals written by hand from the code points; the UTF-8 bytes are
// the standard encodings of the same code points.
const ConversionCase kConversions[] = {
    {"", u""},
    {"/docs/a b.txt", u"/docs/a b.txt"},
    {"\xC3\x9C" "n\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9", u"\u00DCn\u00EFc\u00F8d\u00E9"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
    {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},   // U+1F600 as a surrogate pair
};

TEST(StringConversions, RoundTripsBothWaysForEveryPair)
{
    for (const ConversionCase &c : kConversions) {
        SCOPED_TRACE(c.utf8);
        AS3_WChar *wide = Utf8ToWide(c.utf8);
        EXPECT_EQ(Wide(wide), std::u16string(c.utf16));
        AS3_Free(wide);
        char *utf8 = WideToUtf8(c.utf16);
        ASSERT_NE(utf8, nullptr);
        EXPECT_STREQ(utf8, c.utf8);
        AS3_Free(utf8);
        // The local narrow encoding of this platform is UTF-8.
        wide = LocalToWide(c.utf8);
        EXPECT_EQ(Wide(wide), std::u16string(c.utf16));
        AS3_Free(wide);
        char *local = WideToLocal(c.utf16);
        ASSERT_NE(local, nullptr);
        EXPECT_STREQ(local, c.utf8);
        AS3_Free(local);
    }
}

// A null argument is not an error: the caller gets an allocated string holding just the
// terminator, which it must free. A null result is left to mean invalid input, as in the next
// test.
TEST(StringConversions, NullGivesANewEmptyString)
{
    AS3_WChar *wide = Utf8ToWide(nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    AS3_Free(wide);
    wide = LocalToWide(nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    AS3_Free(wide);
    char *narrow = WideToUtf8(nullptr);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow[0], 0);
    AS3_Free(narrow);
    narrow = WideToLocal(nullptr);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow[0], 0);
    AS3_Free(narrow);
}

TEST(StringConversions, InvalidInputGivesNull)
{
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it, but a space
    // follows.
    EXPECT_EQ(Utf8ToWide("bad \xC3 byte"), nullptr);
    EXPECT_EQ(Utf8ToWide("\xFF"), nullptr);
    // 0xD800 is the first half of a surrogate pair, followed here by 'b' instead of a unit from
    // 0xDC00 to 0xDFFF.
    const AS3_WChar loneHigh[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(WideToUtf8(loneHigh), nullptr);
    const AS3_WChar loneLow[] = {0xDC00, 0};
    EXPECT_EQ(WideToLocal(loneLow), nullptr);
}

TEST(StringConversions, LengthAndCopy)
{
    EXPECT_EQ(WideLength(nullptr), 0u);
    EXPECT_EQ(WideLength(u""), 0u);
    EXPECT_EQ(WideLength(u"abc\u65E5"), 4u);
    // Unlike the conversions, copying null gives null, not an empty string.
    EXPECT_EQ(WideDup(nullptr), nullptr);
    AS3_WChar *copy = WideDup(u"/Music/Old");
    EXPECT_EQ(Wide(copy), u"/Music/Old");
    AS3_Free(copy);
}

// Expected hashes computed with python3: h = ((h + u) & 0xffffffff) ^ 0x5AE2
// over the UTF-16 code units.
TEST(FolderTable, HashMatchesIndependentComputation)
{
    EXPECT_EQ(FolderKeyHash(u""), 0u);
    // Traced in hex: the slash gives 0x2F ^ 0x5AE2 = 0x5ACD, then D, o and c lead to 0x01F3,
    // 0x5880 and 0x0201, and s gives 0x0274 ^ 0x5AE2 = 0x5896, which is 22678.
    EXPECT_EQ(FolderKeyHash(u"/Docs"), 22678u);
    EXPECT_EQ(FolderKeyHash(u"/docs"), 24246u);
    // The last character enters as its two surrogate units. The result lies above 65535, so a hash
    // cut to 16 bits would fail here.
    EXPECT_EQ(FolderKeyHash(u"/\u00DCn\u00EF/\u65E5\u672C\xD83D\xDE00"), 204035u);
}

// Folders whose names differ in letter case are two folders, also when
// their hashes meet.
TEST(FolderTable, EqualityHoldsToLetterCase)
{
    EXPECT_TRUE(FolderKeyEqual(u"/Docs/Old", u"/Docs/Old"));
    EXPECT_FALSE(FolderKeyEqual(u"/Docs/Old", u"/docs/OLD"));
    EXPECT_FALSE(FolderKeyEqual(u"/\u00DCber", u"/\u00FCber"));
    // The collision is a precondition of the next check. After /WO and /wo the sums are both
    // 0x0215 before the XOR, and after K or k both 0x03F6; the remaining units are the same, so
    // the hashes stay equal and only the key comparison can tell the folders apart.
    ASSERT_EQ(FolderKeyHash(u"/WORK/notes"), FolderKeyHash(u"/work/notes"));
    EXPECT_FALSE(FolderKeyEqual(u"/WORK/notes", u"/work/notes"));
    // A path that begins another is tried in both orders, so a match may not be declared at the
    // end of either one.
    EXPECT_FALSE(FolderKeyEqual(u"/docs", u"/docs2"));
    EXPECT_FALSE(FolderKeyEqual(u"/docs2", u"/docs"));
    EXPECT_FALSE(FolderKeyEqual(u"/a", u"/b"));
}

TEST(Connection, NewRecordIsZeroWithAnEmptyFolderTable)
{
    AS3_Connection *connection = NewConnection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->accessKeyId, nullptr);
    EXPECT_EQ(connection->contentKey, nullptr);
    EXPECT_EQ(connection->callDepth, 0);
    EXPECT_EQ(connection->abortFlag, 0);
    ASSERT_NE(connection->folderTable, nullptr);
    EXPECT_EQ(g_hash_table_size(connection->folderTable), 0u);
    EXPECT_EQ(AS3_Disconnect(connection), 1);
}

TEST(Connection, FolderPathsDifferingInCaseMakeTwoEntries)
{
    AS3_Connection *connection = NewConnection();
    AS3_WChar *upper = WideDup(u"/Docs");
    AS3_WChar *lower = WideDup(u"/docs");
    g_hash_table_insert(connection->folderTable, upper, upper);
    g_hash_table_insert(connection->folderTable, lower, lower);
    EXPECT_EQ(g_hash_table_size(connection->folderTable), 2u);
    // The same path twice stays one entry.
    AS3_WChar *again = WideDup(u"/docs");
    // For a key already present, replace stores the new pointer as key and value.
    // g_hash_table_insert would keep the old key and hand the new one to the table's key destroy
    // function, if it has one, while still storing that pointer as the value.
    g_hash_table_replace(connection->folderTable, again, again);
    EXPECT_EQ(g_hash_table_size(connection->folderTable), 2u);

    AS3_BeginUploadTransaction(connection);
    EXPECT_EQ(g_hash_table_size(connection->folderTable), 0u);
    AS3_BeginUploadTransaction(connection);   // already empty: nothing changes
    EXPECT_EQ(g_hash_table_size(connection->folderTable), 0u);
    EXPECT_EQ(AS3_Disconnect(connection), 1);
}

TEST(Connection, CredentialsAreAViewOfFourFields)
{
    AS3_Connection *connection = NewConnection();
    // The fields are allocated copies because the connection releases them at its end; a string
    // literal could not be freed.
    connection->accessKeyId = g_strdup("AK");
    connection->secretAccessKey = g_strdup("SK");
    connection->bucket = g_strdup("bucket");
    connection->password = g_strdup("pw");
    connection->contentKey = static_cast<char *>(g_malloc0(96));
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    // On char pointers EXPECT_EQ compares addresses, so nothing was copied: the credentials last
    // only as long as the connection's fields and must not be freed on their own.
    EXPECT_EQ(credentials.accessKeyId, connection->accessKeyId);
    EXPECT_EQ(credentials.secretAccessKey, connection->secretAccessKey);
    EXPECT_EQ(credentials.bucket, connection->bucket);
    EXPECT_EQ(credentials.contentKey, connection->contentKey);
    // FreeConnection releases every field (the leak checker watches).
    EXPECT_EQ(AS3_Disconnect(connection), 1);
}

TEST(Connection, DisconnectNullAndAbort)
{
    EXPECT_EQ(AS3_Disconnect(nullptr), 0);
    FreeConnection(nullptr);
    EXPECT_EQ(AS3_Abort(nullptr), nullptr);
    AS3_BeginUploadTransaction(nullptr);
    AS3_Connection *connection = NewConnection();
    EXPECT_EQ(AS3_Abort(connection), connection);
    EXPECT_EQ(connection->abortFlag, 1);
    AS3_Disconnect(connection);
}

struct EndpointCase {
    const char *setting;   // null: unset
    const char *url;
};

TEST(Settings, EndpointFromEnvironment)
{
    const EndpointCase cases[] = {
        {"s3.example.test", "http://s3.example.test"},
        {"127.0.0.1:7480", "http://127.0.0.1:7480"},
        {"127.0.0.1:7480/", "http://127.0.0.1:7480"},
        {"http://127.0.0.1:9000//", "http://127.0.0.1:9000"},
        {"https://s3.example.test", "https://s3.example.test"},
        {"HTTPS://s3.example.test:8443", "HTTPS://s3.example.test:8443"},
        {nullptr, nullptr},
        {"", nullptr},
    };
    // The compiled-in default, as a URL (the build sets it as host:port).
    std::string fallback = CIRROLA_TEST_DEFAULT_ENDPOINT;
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    if (fallback.rfind("http://", 0) != 0 && fallback.rfind("https://", 0) != 0)
        fallback = "http://" + fallback;
    const char *saved = getenv("CIRROLA_S3_ENDPOINT");
    // The text is copied because a later setenv or unsetenv may invalidate what getenv returned.
    // Afterwards saved serves just as a null test, which tells a variable set to empty from an
    // unset one.
    std::string keep = saved != nullptr ? saved : "";
    for (const EndpointCase &c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        if (c.setting != nullptr)
            setenv("CIRROLA_S3_ENDPOINT", c.setting, 1);
        else
            unsetenv("CIRROLA_S3_ENDPOINT");
        // The variable must be read anew at each call; a value remembered from one case would fail
        // the next.
        char *url = S3EndpointUrl();
        EXPECT_STREQ(url, c.url != nullptr ? c.url : fallback.c_str());
        g_free(url);
    }
    if (saved != nullptr)
        setenv("CIRROLA_S3_ENDPOINT", keep.c_str(), 1);
    else
        unsetenv("CIRROLA_S3_ENDPOINT");
}

TEST(Settings, AuthServiceUrlFromEnvironment)
{
    setenv("CIRROLA_AUTH_URL", "http://127.0.0.1:1/x.htm", 1);
    char *url = AuthServiceUrl();
    EXPECT_STREQ(url, "http://127.0.0.1:1/x.htm");
    g_free(url);
    unsetenv("CIRROLA_AUTH_URL");
    url = AuthServiceUrl();
    EXPECT_STREQ(url, CIRROLA_TEST_DEFAULT_AUTH_URL);
    g_free(url);
}

// The setting is bytes/seconds and is taken whole or not at all: 100/0 gives 1024 and 60, not 100
// and 60. Zero bytes is accepted, zero seconds is not. 99999999999 is refused although a 64-bit
// long could hold it.
TEST(Settings, ThroughputFloorFromEnvironment)
{
    const struct {
        const char *setting;   // null: unset
        long bytes, seconds;
    } cases[] = {
        {nullptr, 1024, 60},   {"", 1024, 60},          {"4096/30", 4096, 30},
        {"0/60", 0, 60},       {"512/1", 512, 1},       {"abc", 1024, 60},
        {"100", 1024, 60},     {"100/", 1024, 60},      {"100/0", 1024, 60},
        {"-1/60", 1024, 60},   {"100/60s", 1024, 60},   {"99999999999/60", 1024, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        if (c.setting != nullptr)
            setenv("CIRROLA_MIN_RATE", c.setting, 1);
        else
            unsetenv("CIRROLA_MIN_RATE");
        // No case expects -1, so an output that LowSpeedLimit leaves unwritten fails the
        // comparison.
        long bytes = -1, seconds = -1;
        LowSpeedLimit(&bytes, &seconds);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(seconds, c.seconds);
    }
    unsetenv("CIRROLA_MIN_RATE");
}

} // namespace
