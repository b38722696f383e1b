// Listing documents, paging and folder prefixes: the parser on fixed
// documents, the paging rules against scripted servers, and real listings
// (with and without delimiter, over more than 1000 items) on the gateway.
#include "fixture_server.h"
#include "gateway_bucket.h"
#include "internal.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps the order of the list, which is the reverse of the document. The keys are copied into
// strings, so the result remains valid after FreeListPage.
std::vector<std::string> EntryKeys(const AS3_ListPage *page)
{
    std::vector<std::string> keys;
    for (GSList *item = page->entries; item != nullptr; item = item->next)
        keys.push_back(static_cast<AS3_ListEntry *>(item->data)->key);
    return keys;
}

// For lists that hold plain C strings, such as commonPrefixes and bucketNames. An empty list is a
// null pointer and gives an empty vector.
std::vector<std::string> Texts(GSList *list)
{
    std::vector<std::string> texts;
    for (; list != nullptr; list = list->next)
        texts.push_back(static_cast<char *>(list->data));
    return texts;
}

// The caller owns the page and releases it with FreeListPage.
AS3_ListPage *Parse(const std::string &document)
{
    return ParseListDocument(document.data(), document.size());
}

// Holds the awkward cases in one document: escaped characters, a size beyond 32 bits, empty
// elements, an item without an owner, and Prefix both at the top and inside CommonPrefixes.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
    "  <Name>mybucket</Name><Prefix>/docs/</Prefix><Marker>/docs/0</Marker>\n"
    "  <NextMarker>/docs/sub/</NextMarker><MaxKeys>1000</MaxKeys>\n"
    "  <Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>\n"
    "  <Contents><Key>/docs/a.txt</Key>"
    "<LastModified>2007-05-22T23:34:51.000Z</LastModified>"
    "<ETag>&quot;0cc175b9c0f1b6a831c399e269772661&quot;</ETag><Size>5368709120</Size>"
    "<Owner><ID>owner-1</ID><DisplayName>Tom &amp; Jerry</DisplayName></Owner>"
    "<StorageClass>STANDARD</StorageClass></Contents>\n"
    "  <Contents><Key>/docs/b &amp; c.txt</Key><LastModified></LastModified>"
    "<ETag></ETag><Size></Size></Contents>\n"
    "  <CommonPrefixes><Prefix>/docs/old/</Prefix></CommonPrefixes>\n"
    "  <CommonPrefixes><Prefix>/docs/sub/</Prefix></CommonPrefixes>\n"
    "</ListBucketResult>\n";

TEST(ListingDocument, FieldsOrderAndTexts)
{
    // Tokyo is nine hours ahead of UTC. If the time were read as local time, lastModified would
    // come out 32400 seconds too small.
    ScopedTimeZone tz("Asia/Tokyo");
    AS3_ListPage *page = Parse(kDocument);
    ASSERT_NE(page, nullptr);
    // The prefixes inside CommonPrefixes come later in the document but do not overwrite this one;
    // which field a Prefix fills depends on its parent element.
    EXPECT_STREQ(page->prefix, "/docs/");
    EXPECT_STREQ(page->marker, "/docs/0");
    EXPECT_STREQ(page->nextMarker, "/docs/sub/");
    EXPECT_EQ(page->maxKeys, 1000u);
    EXPECT_EQ(page->truncated, 1);
    // The last element of the document comes first.
    EXPECT_EQ(EntryKeys(page), (std::vector<std::string>{"/docs/b & c.txt", "/docs/a.txt"}));
    EXPECT_EQ(Texts(page->commonPrefixes),
              (std::vector<std::string>{"/docs/sub/", "/docs/old/"}));
    // The list is in reverse, so the first item of the document, a.txt, is the second node and b
    // is the head.
    const AS3_ListEntry *a = static_cast<AS3_ListEntry *>(page->entries->next->data);
    EXPECT_EQ(a->lastModified, 1179876891);   // python3 calendar.timegm((2007,5,22,23,34,51))
    // The escaped quotes are decoded and kept as part of the value.
    EXPECT_STREQ(a->etag, "\"0cc175b9c0f1b6a831c399e269772661\"");
    // 5368709120 is 5 times 2^30 and more than 32 bits can hold, so a narrower size would be cut
    // here.
    EXPECT_EQ(a->size, 5368709120ull);
    EXPECT_STREQ(a->ownerId, "owner-1");
    EXPECT_STREQ(a->ownerDisplayName, "Tom & Jerry");
    const AS3_ListEntry *b = static_cast<AS3_ListEntry *>(page->entries->data);
    // Empty elements for the date and the size read as 0, while an owner that is absent altogether
    // leaves a null pointer.
    EXPECT_EQ(b->lastModified, 0);
    EXPECT_EQ(b->size, 0u);
    EXPECT_EQ(b->ownerId, nullptr);
    // The Name element of a ListBucketResult is not taken for an entry of the bucket list,
    // although bucket names are also read from elements called Name.
    EXPECT_EQ(page->bucketNames, nullptr);
    FreeListPage(page);
}

TEST(ListingDocument, IsTruncatedIsZeroOnlyForFalse)
{
    // The comparison is exact, so "False" and an empty element both count as truncated. Only the
    // text "false" or a missing element gives 0, which lets an unclear answer lead to a further
    // request and not to an early end.
    const std::pair<const char *, int> cases[] = {
        {"<IsTruncated>false</IsTruncated>", 0}, {"<IsTruncated>true</IsTruncated>", 1},
        {"<IsTruncated>False</IsTruncated>", 1}, {"<IsTruncated></IsTruncated>", 1},
        {"<IsTruncated/>", 1},                   {"", 0},
    };
    for (const auto &c : cases) {
        std::string document =
            std::string("<ListBucketResult><MaxKeys>7</MaxKeys>") + c.first + "</ListBucketResult>";
        AS3_ListPage *page = Parse(document);
        EXPECT_EQ(page->truncated, c.second) << c.first;
        // Shows that the other fields are still read whatever form the flag takes.
        EXPECT_EQ(page->maxKeys, 7u);
        FreeListPage(page);
    }
}

TEST(ListingDocument, BucketNamesAndOutsideElements)
{
    AS3_ListPage *page = Parse(
        "<?xml version=\"1.0\"?><ListAllMyBucketsResult><Owner><ID>o</ID>"
        "<DisplayName>d</DisplayName></Owner><Buckets>"
        "<Bucket><Name>alpha</Name><CreationDate>2007-05-22T23:34:51.000Z</CreationDate></Bucket>"
        "<Bucket><Name>beta</Name></Bucket></Buckets></ListAllMyBucketsResult>");
    EXPECT_EQ(Texts(page->bucketNames), (std::vector<std::string>{"beta", "alpha"}));
    // The Owner here stands outside any Contents, and it does not create an entry.
    EXPECT_EQ(page->entries, nullptr);
    EXPECT_EQ(page->prefix, nullptr);
    FreeListPage(page);
    // Contents outside ListBucketResult are not entries.
    page = Parse("<Other><Contents><Key>/x</Key></Contents></Other>");
    // An entry needs both the Contents element and the right parent; the key alone is not enough.
    EXPECT_EQ(page->entries, nullptr);
    FreeListPage(page);
}

TEST(ListingDocument, MalformedDocumentKeepsWhatWasRead)
{
    AS3_ListPage *page = Parse(
        "<ListBucketResult><IsTruncated>false</IsTruncated>"
        "<Contents><Key>/a</Key></Contents><Contents><Key>/b</Key></Contents>"
        "<Contents><Key>/c</Wrong></Contents><Contents><Key>/d</Key></Contents>");
    // Parsing stops at the wrong closing tag. The item /c is dropped because it was never
    // completed, and /d because it comes after the error.
    EXPECT_EQ(EntryKeys(page), (std::vector<std::string>{"/b", "/a"}));
    // The flag was read before the error and says that nothing follows, although the document
    // broke off. truncated alone therefore does not prove that a page is whole.
    EXPECT_EQ(page->truncated, 0);
    FreeListPage(page);
}

TEST(ListingDocument, ParseListTimeInAnyTimeZone)
{
    // Seconds from python3 calendar.timegm.
    const std::pair<const char *, time_t> cases[] = {
        {"2007-05-22T23:34:51.000Z", 1179876891},
        {"2007-05-22T23:34:51Z", 1179876891},
        {"2026-12-17T18:00:00.123Z", 1797530400},
        {"1970-01-01T00:00:00.000Z", 0},
        {"2007-05-22", 0},
        {"garbage", 0},
        {"", 0},
        // Out of range: no date, and no overflow on the way.
        {"-2147483648-05-22T23:34:51.000Z", 0},
        {"2007--2147483648-22T23:34:51.000Z", 0},
        {"2007-13-22T23:34:51.000Z", 0},
        {"10000-01-01T00:00:00.000Z", 0},
    };
    // One zone at UTC, one west and one east of it, both with summer time. The May dates fall in
    // summer time and the December date outside it, so a wrong offset of either kind shows.
    for (const char *zone : {"UTC", "America/Los_Angeles", "Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        // 0 stands both for an unreadable date and for the first second of 1970, so callers cannot
        // tell the two apart. Fractions of a second are dropped: 18:00:00.123 gives the value of
        // 18:00:00.
        for (const auto &c : cases)
            EXPECT_EQ(ParseListTime(c.first), c.second) << c.first << " in " << zone;
    }
    EXPECT_EQ(ParseListTime(nullptr), 0);
}

TEST(ListingPrefix, FolderPathsGiveOnePrefix)
{
    // Repeated slashes in front shrink to one and exactly one stands at the end, so "docs" and
    // "//docs/" both become "/docs/". The "&" stays as it is, since escaping belongs to the
    // building of the query.
    const std::pair<const char *, const char *> cases[] = {
        {"docs", "/docs/"},     {"/docs", "/docs/"},           {"/docs/", "/docs/"},
        {"//docs/", "/docs/"},  {"//docs", "/docs/"},          {"", "/"},
        {"/", "/"},             {"/a/b", "/a/b/"},             {"Tom & Jerry", "/Tom & Jerry/"},
        // A backslash parts a path as the slash a request makes of it.
        {"\\docs", "/docs/"},   {"/a\\b", "/a/b/"},            {"\\a\\b\\", "/a/b/"},
    };
    for (const auto &c : cases) {
        char *prefix = FolderPrefix(c.first);
        EXPECT_STREQ(prefix, c.second) << c.first;
        g_free(prefix);
    }
    // Null gives the root prefix like an empty path. ListFolder treats null differently: there it
    // means no prefix at all, which the gateway tests below rely on to see keys without a slash.
    char *prefix = FolderPrefix(nullptr);
    EXPECT_STREQ(prefix, "/");
    g_free(prefix);
}

// The pointers refer to string literals, so the returned struct stays valid without an owner. The
// remaining fields are null or zero.
AS3_Credentials FixtureCredentials()
{
    AS3_Credentials credentials;
    memset(&credentials, 0, sizeof credentials);
    credentials.accessKeyId = "AKIDFIXTURE";
    credentials.secretAccessKey = "fixture-secret";
    credentials.bucket = "b";
    return credentials;
}

// The server log has one line per request, so counting line ends counts the requests sent.
size_t CountLines(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A listing that breaks off, in a document or between pages, fails whole:
// a part of a folder must never pass for all of it.
TEST(ListingPaging, DocumentCutOffOrPageRefusedFailsTheListing)
{
    FixtureServer cut("cutlisting");
    ASSERT_TRUE(cut.Running());
    {
        ScopedEndpoint endpoint(cut.Endpoint());
        AS3_Credentials credentials = FixtureCredentials();
        // A document that breaks off still gives a response, with its error set. That differs from
        // a request that is refused before sending, which gives null.
        AS3_Response *response = ListRequest(&credentials, "/", nullptr, 0);
        ASSERT_NE(response, nullptr);
        EXPECT_NE(response->error, nullptr);
        // The page is released by a call of its own, and before the response, since the pointer is
        // read from there.
        FreeListPage(response->listPage);
        FreeResponse(response);
        EXPECT_EQ(ListAllPages(&credentials, "/", 0), nullptr);
        // One line comes from ListRequest and one from the first page of ListAllPages. A third
        // would mean that the listing went on after the broken page.
        EXPECT_EQ(CountLines(cut.Log()), 2u) << "no page is asked after the broken one";
    }
    FixtureServer refused("pagefail");
    ASSERT_TRUE(refused.Running());
    ScopedEndpoint endpoint(refused.Endpoint());
    AS3_Credentials credentials = FixtureCredentials();
    EXPECT_EQ(ListFolder(&credentials, "/f", 0), nullptr);
    // Built by hand because AS3_Connect needs a stored key object, which these scripted servers do
    // not offer. The strings are heap copies that go with the connection.
    AS3_Connection *connection = NewConnection();
    connection->accessKeyId = g_strdup("AKIDFIXTURE");
    connection->secretAccessKey = g_strdup("fixture-secret");
    connection->bucket = g_strdup("b");
    // -1 keeps a failed listing apart from an empty folder, and shows that the items of the first
    // page are not returned as the count.
    EXPECT_EQ(AS3_GetFileCount(connection, u"/f", AS3_ITEM_FOLDER, 0), -1);
    EXPECT_EQ(AS3_FindFirst(connection, u"/f"), nullptr);
    FreeConnection(connection);
    // The marker proves that the first page was accepted and a second one requested, so the
    // failure really lies between pages.
    EXPECT_NE(refused.Log().find("marker=/f/a.txt"), std::string::npos) << refused.Log();
}

// A page that says more follows but gives no marker past the one it was
// asked with (no item at all, or only items already delivered) cannot be
// continued: the listing fails rather than end as if it were complete.
TEST(ListingPaging, TruncatedPageWithNoWayOnFailsTheListing)
{
    FixtureServer server("stuckpages");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Credentials credentials = FixtureCredentials();
    // Two folders, each with and without delimiter, make four listings. Each sends a first request
    // and one continuation, which gives the eight log lines expected below.
    for (const char *folder : {"/empty", "/f"}) {
        EXPECT_EQ(ListFolder(&credentials, folder, 0), nullptr) << folder;
        EXPECT_EQ(ListFolder(&credentials, folder, '/'), nullptr) << folder;
    }
    std::string log = server.Log();
    EXPECT_EQ(CountLines(log), 8u) << "one request past the first page, no more: " << log;
    // The second request continues after the key /empty/a.txt. What it brings back offers no later
    // marker, and there the listing has to stop.
    EXPECT_NE(log.find("prefix=/empty/&marker=/empty/a.txt"), std::string::npos) << log;
}

TEST(ListingPaging, TruncatedPagesOfOnlyCommonPrefixesListCompletely)
{
    FixtureServer server("prefixpages");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Credentials credentials = FixtureCredentials();
    GSList *pages = ListFolder(&credentials, "f", '/');
    ASSERT_NE(pages, nullptr);
    // Collected over all pages and sorted, so the test does not depend on the order of the pages
    // or of the prefixes within them.
    std::vector<std::string> prefixes;
    for (GSList *page = pages; page != nullptr; page = page->next)
        for (const std::string &p : Texts(static_cast<AS3_ListPage *>(page->data)->commonPrefixes))
            prefixes.push_back(p);
    std::sort(prefixes.begin(), prefixes.end());
    // Seven prefixes arrive on three pages, p0 to p2, p3 to p5 and p6. No page holds a file, so
    // the marker for the next one has to come from a prefix.
    EXPECT_EQ(prefixes, (std::vector<std::string>{"/f/p0/", "/f/p1/", "/f/p2/", "/f/p3/",
                                                  "/f/p4/", "/f/p5/", "/f/p6/"}));
    EXPECT_EQ(g_slist_length(pages), 3u);
    FreePageList(pages);
    std::string log = server.Log();
    // The first request has no marker parameter. Including " HTTP/1.1" in the search pins the end
    // of the query, so an extra parameter would make it fail.
    EXPECT_NE(log.find("GET /b?delimiter=/&prefix=/f/ HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /b?delimiter=/&prefix=/f/&marker=/f/p2/ HTTP/1.1"),
              std::string::npos) << log;
    EXPECT_NE(log.find("GET /b?delimiter=/&prefix=/f/&marker=/f/p5/ HTTP/1.1"),
              std::string::npos) << log;
}

TEST(ListingPaging, PrefixAndMarkerAreEscapedInTheQuery)
{
    FixtureServer server("prefixpages");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    AS3_Credentials credentials = FixtureCredentials();
    // ListRequest sends the prefix as given. Unlike ListFolder it adds no closing slash, which is
    // why the logged prefix ends in 1%2B2.
    AS3_Response *response = ListRequest(&credentials, "/Tom & Jerry/x=1+2", "/a b&c", '/');
    ASSERT_NE(response, nullptr);
    FreeListPage(response->listPage);
    FreeResponse(response);
    // Both null: no query at all; the bucket list uses the root path.
    credentials.bucket = "";
    response = ListRequest(&credentials, nullptr, nullptr, 0);
    ASSERT_NE(response, nullptr);
    FreeListPage(response->listPage);
    FreeResponse(response);
    std::string log = server.Log();
    // Space, "&", "=" and "+" are escaped because they would split or change the parameters, while
    // the slashes stay readable. The space at the end of the pattern shows that nothing follows
    // the marker.
    EXPECT_NE(log.find("GET /b?delimiter=/&prefix=/Tom%20%26%20Jerry/x%3D1%2B2&marker=/a%20b%26c "),
              std::string::npos) << log;
    EXPECT_NE(log.find("GET / HTTP/1.1"), std::string::npos) << log;
}

TEST(ListingPaging, RefusedRequestGivesNull)
{
    AS3_Credentials credentials = FixtureCredentials();
    // Without a secret the request cannot be signed, so it is refused with null and no server is
    // needed for this test.
    credentials.secretAccessKey = nullptr;
    EXPECT_EQ(ListRequest(&credentials, "/", nullptr, '/'), nullptr);
    EXPECT_EQ(ListAllPages(&credentials, "/", '/'), nullptr);
}

// ---- Against the S3 gateway ----------------------------------------------

struct Listed {
    std::vector<std::string> keys;
    std::vector<std::string> prefixes;
    // Lets the tests confirm that a listing really ran over several pages and did not fit into
    // one.
    size_t pages = 0;
};

// Gathers every page into one sorted result. A failed listing is a null list and gives an empty
// result with 0 pages, so tests have to compare with something that is not empty.
Listed ListAll(const AS3_Credentials &credentials, const char *folder, char delimiter)
{
    Listed listed;
    GSList *pages = ListFolder(&credentials, folder, delimiter);
    for (GSList *page = pages; page != nullptr; page = page->next) {
        ++listed.pages;
        AS3_ListPage *p = static_cast<AS3_ListPage *>(page->data);
        for (const std::string &key : EntryKeys(p))
            listed.keys.push_back(key);
        for (const std::string &prefix : Texts(p->commonPrefixes))
            listed.prefixes.push_back(prefix);
    }
    FreePageList(pages);
    // The parser returns items in reverse, so they are sorted before comparing. The order is by
    // byte: "/Tom" comes before "/docs" because capital letters have lower codes.
    std::sort(listed.keys.begin(), listed.keys.end());
    std::sort(listed.prefixes.begin(), listed.prefixes.end());
    return listed;
}

class GatewayListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_GATEWAY(env_);
        bucket_.reset(new TestBucket(env_, "listing"));
        ASSERT_TRUE(bucket_->Created());
        // The set mixes folders with and without a key of their own, keys that do not begin with a
        // slash, and two folder names where one is the beginning of the other.
        const std::vector<std::string> keys = {
            "/docs/", "/docs/a.txt", "/docs/b.txt", "/docs/sub/", "/docs/sub/c.txt",
            "/nomarker/d.txt", "auth:key", "del:/docs/x.txt", "/Tom & Jerry/x=1+2.txt",
            "/Tom & Jerry/y.txt", "/Tom & Jerry2/z.txt", "/top.txt"};
        ASSERT_EQ(bucket_->PutMany(keys, "x"), keys.size());
    }
    // Releases the bucket before the fixture's members are destroyed. After a skipped SetUp the
    // pointer is null and reset does nothing.
    void TearDown() override { bucket_.reset(); }

    GatewayEnv env_;
    std::unique_ptr<TestBucket> bucket_;
};

TEST_F(GatewayListing, FolderWithDelimiterUnderEverySpellingOfItsPath)
{
    AS3_Credentials credentials = bucket_->Credentials();
    for (const char *folder : {"docs", "/docs", "/docs/", "//docs"}) {
        Listed listed = ListAll(credentials, folder, '/');
        // The folder's own key "/docs/" is part of the result and is not filtered out here; a
        // caller that shows files has to expect it.
        EXPECT_EQ(listed.keys,
                  (std::vector<std::string>{"/docs/", "/docs/a.txt", "/docs/b.txt"}))
            << folder;
        // The key "/docs/sub/" has a delimiter after the prefix, so the server folds it and the
        // file below it into this one prefix.
        EXPECT_EQ(listed.prefixes, (std::vector<std::string>{"/docs/sub/"})) << folder;
    }
}

TEST_F(GatewayListing, FolderWithoutDelimiterListsEveryDepth)
{
    Listed listed = ListAll(bucket_->Credentials(), "/docs", 0);
    // Without a delimiter nothing is folded, so "/docs/sub/" now appears as a key and the file
    // below it is listed too.
    EXPECT_EQ(listed.keys, (std::vector<std::string>{"/docs/", "/docs/a.txt", "/docs/b.txt",
                                                     "/docs/sub/", "/docs/sub/c.txt"}));
    EXPECT_TRUE(listed.prefixes.empty());
}

TEST_F(GatewayListing, RootHoldsOnlySlashKeysAndAmpersandFolderListsWhole)
{
    AS3_Credentials credentials = bucket_->Credentials();
    Listed root = ListAll(credentials, "/", '/');
    // "auth:key" and "del:/docs/x.txt" do not begin with the prefix "/", so the root folder does
    // not show them.
    EXPECT_EQ(root.keys, (std::vector<std::string>{"/top.txt"}));
    EXPECT_EQ(root.prefixes, (std::vector<std::string>{"/Tom & Jerry/", "/Tom & Jerry2/",
                                                       "/docs/", "/nomarker/"}));
    Listed tom = ListAll(credentials, "Tom & Jerry", '/');
    // The prefix ends in a slash. Without it, "/Tom & Jerry" would also match the file in "/Tom &
    // Jerry2/".
    EXPECT_EQ(tom.keys,
              (std::vector<std::string>{"/Tom & Jerry/x=1+2.txt", "/Tom & Jerry/y.txt"}));
    // The whole bucket without a folder: every key, those without "/" too.
    Listed all = ListAll(credentials, nullptr, 0);
    EXPECT_EQ(all.keys.size(), 12u);
    EXPECT_EQ(std::count(all.keys.begin(), all.keys.end(), "auth:key"), 1);
}

// One bucket for the large listings: 1005 files in /many/ and 1005
// sub-folders without files of their own in /pp/.
class GatewayPaging : public ::testing::Test {
protected:
    // Runs once for the whole suite, because storing 2010 objects for each test would be slow. It
    // only records what happened; SetUp then skips or fails each test on that basis.
    static void SetUpTestSuite()
    {
        GatewayEnv env;
        if (!GatewayEnv::Load(&env))
            return;
        bucket_ = new TestBucket(env, "paging");
        if (!bucket_->Created())
            return;
        std::vector<std::string> keys;
        char name[64];
        // The numbers are padded to four digits so that sorting by text equals sorting by number.
        // The tests rely on this when they look at the first and last item.
        for (int i = 0; i < kCount; ++i) {
            snprintf(name, sizeof name, "/many/k%04d.txt", i);
            keys.push_back(name);
            snprintf(name, sizeof name, "/pp/d%04d/x", i);
            keys.push_back(name);
        }
        // The number stored is kept and checked in SetUp, so an incomplete upload is reported as
        // such and not as a listing error.
        stored_ = bucket_->PutMany(keys, "");
    }
    static void TearDownTestSuite()
    {
        // Deleting null is allowed, so this also works when no gateway was found and no bucket was
        // made.
        delete bucket_;
        bucket_ = nullptr;
    }
    void SetUp() override
    {
        GatewayEnv env;
        SKIP_WITHOUT_GATEWAY(env);
        ASSERT_NE(bucket_, nullptr);
        ASSERT_TRUE(bucket_->Created());
        ASSERT_EQ(stored_, 2u * kCount);
    }

    // Just above the 1000 items of a full page, so a complete result needs a second request.
    static const int kCount = 1005;
    static TestBucket *bucket_;
    static size_t stored_;
};
// Static members that are variables need this definition outside the class. kCount gets by without
// one because only its value is used.
TestBucket *GatewayPaging::bucket_ = nullptr;
size_t GatewayPaging::stored_ = 0;

// The size finds missing or extra items, the set finds repeated ones. A list with one item missing
// and another one doubled has the right size of 1005 but only 1004 different entries.
void ExpectUniqueCount(const std::vector<std::string> &items, size_t count)
{
    EXPECT_EQ(items.size(), count);
    EXPECT_EQ(std::set<std::string>(items.begin(), items.end()).size(), count);
}

TEST_F(GatewayPaging, MoreThanThousandKeysWithAndWithoutDelimiter)
{
    for (char delimiter : {'/', '\0'}) {
        Listed listed = ListAll(bucket_->Credentials(), "many", delimiter);
        ExpectUniqueCount(listed.keys, kCount);
        EXPECT_TRUE(listed.prefixes.empty());
        // At least two and not exactly two, as a server may return fewer items per page than it
        // was asked for.
        EXPECT_GE(listed.pages, 2u);
        // The two ends show that neither the first item nor the short last page was lost.
        EXPECT_EQ(listed.keys.front(), "/many/k0000.txt");
        EXPECT_EQ(listed.keys.back(), "/many/k1004.txt");
    }
}

TEST_F(GatewayPaging, MoreThanThousandSubFoldersWithoutFiles)
{
    Listed listed = ListAll(bucket_->Credentials(), "pp", '/');
    // Each key has a slash after the folder number, so every item is folded into a prefix. Paging
    // must then continue from prefixes alone, here with a real server.
    EXPECT_TRUE(listed.keys.empty());
    ExpectUniqueCount(listed.prefixes, kCount);
    EXPECT_GE(listed.pages, 2u);
    EXPECT_EQ(listed.prefixes.front(), "/pp/d0000/");
    EXPECT_EQ(listed.prefixes.back(), "/pp/d1004/");
    // Without delimiter every file below comes once.
    Listed deep = ListAll(bucket_->Credentials(), "pp", 0);
    ExpectUniqueCount(deep.keys, kCount);
}

TEST_F(GatewayPaging, RootMixesPrefixesAcrossPages)
{
    Listed root = ListAll(bucket_->Credentials(), "/", '/');
    // More than a thousand keys fold into each prefix. The exact comparison makes sure that none
    // of them is reported again when the listing continues.
    EXPECT_EQ(root.prefixes, (std::vector<std::string>{"/many/", "/pp/"}));
    Listed all = ListAll(bucket_->Credentials(), nullptr, 0);
    // 2010 keys of both folders in one listing, so the page boundaries also cross from /many/ into
    // /pp/.
    ExpectUniqueCount(all.keys, 2u * kCount);
}

} // namespace
