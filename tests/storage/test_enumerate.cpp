// Folder enumeration, counting and the bucket list.
#include "fixture_server.h"
#include "gateway_bucket.h"
#include "internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A copy of one AS3_FileInfo that stays valid after AS3_FreeFileInfo. The has flags keep a null
// text apart from an empty one, which the copied strings cannot do.
struct Item {
    std::u16string name;
    int attributes;
    uint64_t modified;
    uint64_t size;
    bool hasEtag, hasOwnerId, hasOwnerName;
    std::u16string etag;
};

// Reads the handle to its end and leaves closing it to the caller. The guard stops after 5000
// items, so a handle that does not end fails a comparison instead of hanging the test.
std::vector<Item> Drain(AS3_FindHandle *handle)
{
    std::vector<Item> items;
    AS3_FileInfo info;
    for (int guard = 0; guard < 5000 && AS3_FindNext(handle, &info) == 1; ++guard) {
        Item item;
        item.name = info.name != nullptr ? info.name : u"<null>";
        item.attributes = info.attributes;
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. The size
        // works the same way: high 1 and low 1073741824 give 4294967296 + 1073741824 = 5368709120.
        item.modified = (uint64_t(info.modifiedHigh) << 32) | info.modifiedLow;
        item.size = (uint64_t(info.sizeHigh) << 32) | info.sizeLow;
        item.hasEtag = info.etag != nullptr;
        item.hasOwnerId = info.ownerId != nullptr;
        item.hasOwnerName = info.ownerDisplayName != nullptr;
        item.etag = info.etag != nullptr ? info.etag : u"";
        items.push_back(item);
        // Frees the texts of this record before the next call fills info again; by now the item
        // holds its own copies.
        AS3_FreeFileInfo(&info);
    }
    return items;
}

std::vector<std::u16string> Names(const std::vector<Item> &items)
{
    std::vector<std::u16string> names;
    for (const Item &item : items)
        names.push_back(item.name);
    return names;
}

// A handle over fixed pages, the way AS3_FindFirst leaves it.
AS3_FindHandle *HandleOver(std::initializer_list<const char *> documents, size_t nameOffset)
{
    // Zeroed, so pageList starts as the empty list that g_slist_prepend expects. Prepending leaves
    // the last document at the head, which is where reading begins.
    AS3_FindHandle *handle = g_new0(AS3_FindHandle, 1);
    for (const char *document : documents)
        handle->pageList =
            g_slist_prepend(handle->pageList, ParseListDocument(document, strlen(document)));
    handle->currentPage = handle->pageList;
    handle->nameOffset = nameOffset;
    // Needs at least one document, as the head of the list is read here. Both cursors must start
    // in the same page that currentPage points to.
    AS3_ListPage *page = static_cast<AS3_ListPage *>(handle->currentPage->data);
    handle->prefixCursor = page->commonPrefixes;
    handle->entryCursor = page->entries;
    return handle;
}

TEST(Enumeration, OrderNamesMarkerAndFileRecord)
{
    // The offset 6 is the length of "/docs/", so "/docs/a.txt" is reported as "a.txt" and
    // "/docs/old/" as "old", its closing slash dropped too. The marker "/docs/" has nothing left
    // after the cut and is skipped: six entries in the documents, five items.
    AS3_FindHandle *handle = HandleOver(
        {"<ListBucketResult><IsTruncated>true</IsTruncated>"
         "<Contents><Key>/docs/</Key><Size>0</Size></Contents>"
         "<Contents><Key>/docs/a.txt</Key><LastModified>2007-05-22T23:34:51.000Z</LastModified>"
         "<ETag>\"e1\"</ETag><Size>5368709120</Size>"
         "<Owner><ID>o1</ID><DisplayName>Owner One</DisplayName></Owner></Contents>"
         "<CommonPrefixes><Prefix>/docs/old/</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>/docs/sub/</Prefix></CommonPrefixes></ListBucketResult>",
         "<ListBucketResult><IsTruncated>false</IsTruncated>"
         "<Contents><Key>/docs/b.txt</Key></Contents>"
         "<CommonPrefixes><Prefix>/docs/zz/</Prefix></CommonPrefixes></ListBucketResult>"},
        6);
    std::vector<Item> items = Drain(handle);
    // Last fetched page first; in a page folders, then files, each reversed.
    EXPECT_EQ(Names(items), (std::vector<std::u16string>{u"zz", u"b.txt", u"sub", u"old",
                                                         u"a.txt"}));
    // Stops the test here if items are missing, because the lines below index up to 4.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].attributes, 1);
    EXPECT_FALSE(items[0].hasEtag || items[0].hasOwnerId || items[0].hasOwnerName);
    EXPECT_EQ(items[0].modified, 0u);
    // A file with texts missing from the listing gets empty texts, not null.
    EXPECT_EQ(items[1].attributes, 0);
    EXPECT_TRUE(items[1].hasEtag && items[1].hasOwnerId && items[1].hasOwnerName);
    const Item &a = items[4];
    EXPECT_EQ(a.attributes, 0);
    // Larger than 4 GiB on purpose, so that a lost high half of the size would be noticed.
    EXPECT_EQ(a.size, 5368709120ull);
    // (1179876891 + 11644473600) * 10000000, computed with python3.
    EXPECT_EQ(a.modified, 128243504910000000ull);
    EXPECT_EQ(a.etag, u"\"e1\"");
    // After the end, 0 again and again.
    AS3_FileInfo info;
    EXPECT_EQ(AS3_FindNext(handle, &info), 0);
    EXPECT_EQ(AS3_FindNext(handle, &info), 0);
    EXPECT_EQ(AS3_FindClose(handle), 1);
}

TEST(Enumeration, BadArguments)
{
    AS3_FileInfo info;
    EXPECT_EQ(AS3_FindFirst(nullptr, u"/docs"), nullptr);
    EXPECT_EQ(AS3_FindNext(nullptr, &info), 0);
    // A page without entries or prefixes: the handle is valid, yet its first read already reports
    // the end.
    AS3_FindHandle *handle = HandleOver({"<ListBucketResult/>"}, 0);
    EXPECT_EQ(AS3_FindNext(handle, nullptr), 0);
    EXPECT_EQ(AS3_FindNext(handle, &info), 0);   // an empty folder
    EXPECT_EQ(AS3_FindClose(handle), 1);
    EXPECT_EQ(AS3_FindClose(nullptr), 1);
    AS3_FreeFileInfo(nullptr);
    EXPECT_EQ(AS3_GetFileCount(nullptr, u"/docs", 2, 0), -1);
}

// Sets the key pair and the bucket directly on the connection, so these tests need neither a
// sign-in nor the gateway.
class EnumerationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection_ = NewConnection();
        connection_->accessKeyId = g_strdup("AKIDFIXTURE");
        connection_->secretAccessKey = g_strdup("fixture-secret");
        connection_->bucket = g_strdup("b");
    }
    void TearDown() override { AS3_Disconnect(connection_); }
    AS3_Connection *connection_ = nullptr;
};

TEST_F(EnumerationFixture, CountOfAFileAndBadTypesMakeNoRequest)
{
    // Runs so that its log can show at the end that no request arrived; it does not have to answer
    // one.
    FixtureServer server("prefixpages");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    // Stands for a stop left over from an earlier call. A new call has to clear it, or it would
    // end at once.
    connection_->abortFlag = 1;
    // Type 1 is counted as one without asking the server whether the object exists, while type 2
    // needs a path and type 3 is refused.
    EXPECT_EQ(AS3_GetFileCount(connection_, u"/docs/a.txt", 1, 0), 1);
    EXPECT_EQ(connection_->abortFlag, 0);
    EXPECT_EQ(connection_->callDepth, 0);
    EXPECT_EQ(AS3_GetFileCount(connection_, u"/docs", 3, 0), -1);
    EXPECT_EQ(AS3_GetFileCount(connection_, u"", 2, 0), -1);
    EXPECT_EQ(AS3_GetFileCount(connection_, nullptr, 2, 0), -1);
    // The early returns must bring callDepth back to 0 just as a finished call does.
    EXPECT_EQ(connection_->callDepth, 0);
    EXPECT_EQ(server.Log(), "");
}

TEST_F(EnumerationFixture, FailedListingGivesNullAndMinusOne)
{
    // Declared outside the block so that the number outlives the server. The server has gone by
    // the end of the block and connections to its port are refused.
    int port;
    {
        FixtureServer server("http10");
        ASSERT_TRUE(server.Running());
        port = server.Port();
    }
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(port));   // refused
    connection_->abortFlag = 1;
    EXPECT_EQ(AS3_FindFirst(connection_, u"/docs"), nullptr);
    EXPECT_EQ(connection_->abortFlag, 0);
    EXPECT_EQ(connection_->callDepth, 0);
    EXPECT_EQ(AS3_GetFileCount(connection_, u"/docs", 2, 1), -1);
    EXPECT_EQ(connection_->callDepth, 0);
    // An unpaired surrogate cannot be converted.
    const AS3_WChar bad[] = {u'/', 0xD800, 0};
    EXPECT_EQ(AS3_FindFirst(connection_, bad), nullptr);
    EXPECT_EQ(connection_->callDepth, 0);
}

TEST_F(EnumerationFixture, FolderPagesOfOnlySubFolders)
{
    FixtureServer server("prefixpages");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    // Given without a closing slash, yet the names come back relative to the folder.
    AS3_FindHandle *handle = AS3_FindFirst(connection_, u"/f");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(connection_->callDepth, 0);
    std::vector<std::u16string> names = Names(Drain(handle));
    // Sorted because this test is about the full set of names; their order is checked in the test
    // over fixed pages.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"p0", u"p1", u"p2", u"p3", u"p4", u"p5",
                                                  u"p6"}));
    AS3_FindClose(handle);
}

// ---- Against the S3 gateway ----------------------------------------------

class GatewayEnumeration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp, so bucket_ stays null and the test body does not run.
        // TearDown still does, and resetting a null pointer does nothing.
        SKIP_WITHOUT_GATEWAY(env_);
        // Taken before the uploads, so it is a lower bound for the times the gateway reports.
        started_ = time(nullptr);
        bucket_.reset(new TestBucket(env_, "enumerate"));
        ASSERT_TRUE(bucket_->Created());
        // Folder markers are empty objects whose key ends in a slash. "/nomarker/" gets none, so
        // that folder exists only through the key of its file.
        const std::vector<std::string> markers = {"/docs/", "/docs/sub/"};
        // The last two keys do not begin with a slash. They are there to show that folder listings
        // and counts leave them out.
        const std::vector<std::string> files = {"/docs/b.txt", "/docs/sub/c.txt",
                                                "/nomarker/d.txt", "auth:key",
                                                "del:/docs/x.txt"};
        ASSERT_EQ(bucket_->PutMany(markers, ""), markers.size());
        ASSERT_EQ(bucket_->PutMany(files, "0123456789"), files.size());
        // Stored with a body of its own, so that its size and ETag differ from those of the other
        // files.
        ASSERT_EQ(bucket_->Put("/docs/a.txt", "aaa"), 200u);
    }
    void TearDown() override { bucket_.reset(); }

    GatewayEnv env_;
    std::unique_ptr<TestBucket> bucket_;
    time_t started_ = 0;
};

TEST_F(GatewayEnumeration, FolderWithMarkerGivesSubFolderThenFilesWithoutTheMarker)
{
    AS3_Connection *connection = bucket_->Connection();
    AS3_FindHandle *handle = AS3_FindFirst(connection, u"/docs");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(connection->callDepth, 0);
    std::vector<Item> items = Drain(handle);
    AS3_FindClose(handle);
    // The folder comes first, then the files in reverse key order. Only direct children appear:
    // c.txt lies one level down and is left out.
    ASSERT_EQ(Names(items), (std::vector<std::u16string>{u"sub", u"b.txt", u"a.txt"}));
    EXPECT_EQ(items[0].attributes, 1);
    EXPECT_EQ(items[0].size, 0u);
    const Item &a = items[2];
    EXPECT_EQ(a.attributes, 0);
    EXPECT_EQ(a.size, 3u);
    // MD5 of "aaa" (python3 hashlib.md5(b"aaa")), with its double quotes.
    EXPECT_EQ(a.etag, u"\"47bce5c74f589f4867dbd57e9ca9f808\"");
    EXPECT_TRUE(a.hasOwnerId && a.hasOwnerName);
    // The time is the upload time as 100-ns intervals since 1601.
    int64_t seconds = static_cast<int64_t>(a.modified / 10000000ull) - 11644473600ll;
    // The 120 s on either side allow for a gateway clock that differs from this machine's.
    EXPECT_GE(seconds, static_cast<int64_t>(started_) - 120);
    EXPECT_LE(seconds, static_cast<int64_t>(time(nullptr)) + 120);
    // The time carries whole seconds, so nothing may remain below one second.
    EXPECT_EQ(a.modified % 10000000ull, 0u);
}

TEST_F(GatewayEnumeration, RootGivesSubFoldersWithoutMarkersAndHidesOtherKeys)
{
    AS3_FindHandle *handle = AS3_FindFirst(bucket_->Connection(), u"/");
    ASSERT_NE(handle, nullptr);
    std::vector<Item> items = Drain(handle);
    AS3_FindClose(handle);
    // Both folders come out alike, with or without a marker, again in reverse order.
    EXPECT_EQ(Names(items), (std::vector<std::u16string>{u"nomarker", u"docs"}));
    for (const Item &item : items)
        EXPECT_EQ(item.attributes, 1);

    // A path without its leading slash names the same folder as one with it.
    handle = AS3_FindFirst(bucket_->Connection(), u"nomarker");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Names(Drain(handle)), (std::vector<std::u16string>{u"d.txt"}));
    AS3_FindClose(handle);

    handle = AS3_FindFirst(bucket_->Connection(), u"/does/not/exist");
    // A folder that does not exist is an empty listing, not an error: null is kept for a listing
    // that failed.
    ASSERT_NE(handle, nullptr);
    AS3_FileInfo info;
    EXPECT_EQ(AS3_FindNext(handle, &info), 0);
    AS3_FindClose(handle);
}

TEST_F(GatewayEnumeration, WholeBucketUnderWholeKeysAndHandleOutlivesConnection)
{
    // A connection of its own, because it is closed before the handle is read and the bucket's own
    // connection is still needed by the other tests' helper and its cleanup.
    AS3_Connection *connection = NewConnection();
    connection->accessKeyId = g_strdup(env_.accessKey.c_str());
    connection->secretAccessKey = g_strdup(env_.secretKey.c_str());
    connection->bucket = g_strdup(bucket_->Name().c_str());
    AS3_FindHandle *handle = AS3_FindFirst(connection, nullptr);
    ASSERT_NE(handle, nullptr);
    // The pages have to be in the handle by now, as nothing can be fetched through a closed
    // connection.
    EXPECT_EQ(AS3_Disconnect(connection), 1);
    std::vector<std::u16string> names = Names(Drain(handle));
    AS3_FindClose(handle);
    // A null path cuts nothing off the names, so markers and keys without a leading slash appear
    // whole. The order is descending by byte: 'd', then 'a', then '/'.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"del:/docs/x.txt", u"auth:key",
                                                  u"/nomarker/d.txt", u"/docs/sub/c.txt",
                                                  u"/docs/sub/", u"/docs/b.txt",
                                                  u"/docs/a.txt", u"/docs/"}));
}

TEST_F(GatewayEnumeration, FileCountWithAndWithoutMarkers)
{
    AS3_Connection *connection = bucket_->Connection();
    connection->abortFlag = 1;
    // Counts the whole tree below the folder: a.txt, b.txt and sub/c.txt make 3. With the last
    // argument 1 the markers "/docs/" and "/docs/sub/" count too, which makes 5.
    EXPECT_EQ(AS3_GetFileCount(connection, u"/docs", 2, 0), 3);
    EXPECT_EQ(connection->abortFlag, 0);
    EXPECT_EQ(AS3_GetFileCount(connection, u"/docs", 2, 1), 5);
    EXPECT_EQ(AS3_GetFileCount(connection, u"docs/sub", 2, 1), 2);
    EXPECT_EQ(AS3_GetFileCount(connection, u"/empty", 2, 1), 0);
    // The three files under "/docs" and the one under "/nomarker"; "auth:key" and
    // "del:/docs/x.txt" are not below "/".
    EXPECT_EQ(AS3_GetFileCount(connection, u"/", 2, 0), 4);
    EXPECT_EQ(connection->callDepth, 0);
}

TEST_F(GatewayEnumeration, BucketListInDescendingOrderAndEmptyWhenRefused)
{
    // A second bucket, so that the list holds at least two known names whose order can be
    // compared.
    TestBucket second(env_, "enumerate");
    ASSERT_TRUE(second.Created());
    AS3_WChar *access = Utf8ToWide(env_.accessKey.c_str());
    AS3_WChar *secret = Utf8ToWide(env_.secretKey.c_str());
    AS3_WChar *list = AS3_GetBucketList(access, secret);
    ASSERT_NE(list, nullptr);
    char *text = WideToUtf8(list);
    AS3_Free(list);
    std::vector<std::string> names;
    char **parts = g_strsplit(text, "\n", -1);
    for (char **part = parts; *part != nullptr; ++part)
        names.push_back(*part);
    g_strfreev(parts);
    g_free(text);
    auto first = std::find(names.begin(), names.end(), bucket_->Name());
    auto other = std::find(names.begin(), names.end(), second.Name());
    // Both must be found first, as the end iterator would make the order check meaningless.
    ASSERT_NE(first, names.end());
    ASSERT_NE(other, names.end());
    // The document lists ascending; the result is the reverse.
    if (bucket_->Name() < second.Name())
        EXPECT_LT(other, first);
    else
        EXPECT_LT(first, other);
    // Splitting keeps empty parts, so a newline at either end of the list or a doubled one would
    // be caught here.
    for (const std::string &name : names)
        EXPECT_FALSE(name.empty());

    AS3_WChar *wrong = Utf8ToWide("not-the-secret");
    list = AS3_GetBucketList(access, wrong);
    // A refused request gives an empty text, not null, and the caller still has to free it. Null
    // keys below behave the same way.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0);
    AS3_Free(list);
    list = AS3_GetBucketList(nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0);
    AS3_Free(list);
    AS3_Free(wrong);
    AS3_Free(access);
    AS3_Free(secret);
}

} // namespace
