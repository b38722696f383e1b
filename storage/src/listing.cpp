// Listing documents: the GET of a bucket or of the service root, the
// streaming parse of "ListBucketResult" and "ListAllMyBucketsResult", paging
// and the prefix of a remote folder.
#include "internal.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

size_t g_maxListingPages = 100000;
size_t g_maxListingEntries = 2000000;
size_t g_maxListingBytes = 192 * 1024 * 1024;

namespace {

struct AS3_ListParser {
    char **target;
    GString *text;         // text of the current char* target so far
    int depth;             // elements open
    size_t fed;            // document bytes read
    GString *scratch;
    AS3_ListPage *page;
    AS3_ListEntry *entry;
    char *commonPrefix;
    char *bucketName;
    bool inAllMyBuckets;
    bool inListBucket;
    bool inCommonPrefixes;
    bool inBuckets;
    bool inBucket;
    bool inContents;
    char *scratchTarget;   // stands for the scratch text as a target
    GMarkupParser parser;
    GMarkupParseContext *context;
    bool failed;
    AS3_ListingBudget *budget;
    AS3_ListingBudget ownBudget;   // the budget of a page parsed alone
    const char *lastOwnerId;       // the shared owner texts of the entry before
    const char *lastOwnerName;
};

// The entry being read, its texts each in a block of its own.
void FreeLooseEntry(AS3_ListEntry *entry)
{
    if (entry == nullptr)
        return;
    g_free(entry->key);
    g_free(entry->etag);
    g_free(entry->ownerId);
    g_free(entry->ownerDisplayName);
    g_free(entry);
}

// An entry of a page (made by PackEntry).
void FreeListEntry(AS3_ListEntry *entry)
{
    if (entry == nullptr)
        return;
    if (entry->ownerId != nullptr)
        g_ref_string_release(entry->ownerId);
    if (entry->ownerDisplayName != nullptr)
        g_ref_string_release(entry->ownerDisplayName);
    g_free(entry);
}

// The owner's text as a reference-counted string: the one of the entry
// before when it reads the same (a page's entries mostly share an owner),
// a new one otherwise. Strings are shared within a page only, never across
// threads. The loose text is released.
char *ShareText(char *text, const char *before)
{
    if (text == nullptr)
        return nullptr;
    char *shared = before != nullptr && strcmp(before, text) == 0
                       ? g_ref_string_acquire(const_cast<char *>(before))
                       : g_ref_string_new(text);
    g_free(text);
    return shared;
}

// The entry read as a page keeps it: one block for the record, its key and
// its ETag, the owner's texts shared with the entry before where they read
// the same. The loose entry is released.
AS3_ListEntry *PackEntry(AS3_ListEntry *loose, const char *lastOwnerId,
                         const char *lastOwnerName)
{
    const char *key = loose->key != nullptr ? loose->key : "";
    size_t keyBytes = strlen(key) + 1;
    size_t etagBytes = loose->etag != nullptr ? strlen(loose->etag) + 1 : 0;
    char *block = static_cast<char *>(g_malloc(sizeof(AS3_ListEntry) + keyBytes + etagBytes));
    AS3_ListEntry *entry = reinterpret_cast<AS3_ListEntry *>(block);
    *entry = *loose;
    entry->key = block + sizeof(AS3_ListEntry);
    memcpy(entry->key, key, keyBytes);
    entry->etag = nullptr;
    if (loose->etag != nullptr) {
        entry->etag = entry->key + keyBytes;
        memcpy(entry->etag, loose->etag, etagBytes);
    }
    entry->ownerId = ShareText(loose->ownerId, lastOwnerId);
    entry->ownerDisplayName = ShareText(loose->ownerDisplayName, lastOwnerName);
    g_free(loose->key);
    g_free(loose->etag);
    g_free(loose);
    return entry;
}

// What the C library's allocator takes for a block of that many bytes: its
// header and the rounding to 16 bytes, at least 32.
size_t BlockCost(size_t bytes)
{
    const size_t kHeader = 8, kAlign = 16, kSmallest = 32;
    size_t cost = (bytes + kHeader + kAlign - 1) & ~(kAlign - 1);
    return cost < kSmallest ? kSmallest : cost;
}

// The bytes an entry of a page holds: its block, and its owner's texts
// unless they are those of the entry before, which it shares.
size_t EntryBytes(AS3_ListParser *p, const AS3_ListEntry *entry)
{
    size_t bytes = sizeof(AS3_ListEntry) + strlen(entry->key) + 1 +
                   (entry->etag != nullptr ? strlen(entry->etag) + 1 : 0);
    const size_t kRefStringHeader = 16;
    for (const char *text : {entry->ownerId, entry->ownerDisplayName})
        if (text != nullptr && text != p->lastOwnerId && text != p->lastOwnerName)
            bytes += BlockCost(strlen(text) + 1 + kRefStringHeader);
    p->lastOwnerId = entry->ownerId;
    p->lastOwnerName = entry->ownerDisplayName;
    return bytes;
}

// Counts one item a page keeps (a block of that many bytes and its list
// link); false, with the parse failed, once the listing holds too much.
bool Charge(AS3_ListParser *p, size_t bytes, GError **error)
{
    AS3_ListingBudget *budget = p->budget;
    budget->entries += 1;
    budget->bytes += BlockCost(bytes) + BlockCost(sizeof(GSList));
    if (budget->entries <= g_maxListingEntries && budget->bytes <= g_maxListingBytes)
        return true;
    budget->exceeded = true;
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "listing too large");
    return false;
}

// Hands the text gathered for the current target over to it.
void CommitText(AS3_ListParser *p)
{
    if (p->target == nullptr || p->target == &p->scratchTarget || p->text->len == 0)
        return;
    if (*p->target == nullptr) {
        *p->target = g_strndup(p->text->str, p->text->len);
    } else {
        char *joined = g_strconcat(*p->target, p->text->str, nullptr);
        g_free(*p->target);
        *p->target = joined;
    }
    g_string_truncate(p->text, 0);
}

void StartElement(GMarkupParseContext *, const gchar *name, const gchar **, const gchar **,
                  gpointer userData, GError **error)
{
    AS3_ListParser *p = static_cast<AS3_ListParser *>(userData);
    CommitText(p);
    if (++p->depth > kMaxMarkupDepth) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "nested too deep");
        return;
    }
    p->target = nullptr;
    if (strcmp(name, "ListAllMyBucketsResult") == 0) {
        p->inAllMyBuckets = true;
    } else if (strcmp(name, "ListBucketResult") == 0) {
        p->inListBucket = true;
    } else if (strcmp(name, "Buckets") == 0) {
        if (p->inAllMyBuckets)
            p->inBuckets = true;
    } else if (strcmp(name, "Bucket") == 0) {
        if (p->inBuckets)
            p->inBucket = true;
    } else if (strcmp(name, "Name") == 0) {
        if (p->inBucket)
            p->target = &p->bucketName;
    } else if (strcmp(name, "CommonPrefixes") == 0) {
        if (p->inListBucket)
            p->inCommonPrefixes = true;
    } else if (strcmp(name, "Prefix") == 0) {
        if (p->inCommonPrefixes)
            p->target = &p->commonPrefix;
        else if (p->inListBucket)
            p->target = &p->page->prefix;
    } else if (strcmp(name, "Marker") == 0) {
        if (p->inListBucket)
            p->target = &p->page->marker;
    } else if (strcmp(name, "NextMarker") == 0) {
        if (p->inListBucket)
            p->target = &p->page->nextMarker;
    } else if (strcmp(name, "MaxKeys") == 0 || strcmp(name, "IsTruncated") == 0 ||
               strcmp(name, "LastModified") == 0) {
        if (p->inListBucket)
            p->target = &p->scratchTarget;
    } else if (strcmp(name, "Contents") == 0) {
        if (p->inListBucket) {
            p->inContents = true;
            FreeLooseEntry(p->entry);
            p->entry = g_new0(AS3_ListEntry, 1);
        }
    } else if (p->inContents && p->entry != nullptr) {
        if (strcmp(name, "Key") == 0)
            p->target = &p->entry->key;
        else if (strcmp(name, "ETag") == 0)
            p->target = &p->entry->etag;
        else if (strcmp(name, "Size") == 0)
            p->target = &p->scratchTarget;
        else if (strcmp(name, "ID") == 0)
            p->target = &p->entry->ownerId;
        else if (strcmp(name, "DisplayName") == 0)
            p->target = &p->entry->ownerDisplayName;
    }
}

void EndElement(GMarkupParseContext *, const gchar *name, gpointer userData, GError **error)
{
    AS3_ListParser *p = static_cast<AS3_ListParser *>(userData);
    CommitText(p);
    --p->depth;
    const char *scratch = p->scratch->str;
    if (strcmp(name, "Bucket") == 0) {
        if (p->inBuckets) {
            p->inBucket = false;
            char *bucketName = p->bucketName != nullptr ? p->bucketName : g_strdup("");
            p->bucketName = nullptr;
            p->page->bucketNames = g_slist_prepend(p->page->bucketNames, bucketName);
            Charge(p, strlen(bucketName) + 1, error);
        }
    } else if (strcmp(name, "Buckets") == 0) {
        p->inBuckets = false;
    } else if (strcmp(name, "CommonPrefixes") == 0) {
        if (p->inCommonPrefixes) {
            p->inCommonPrefixes = false;
            char *prefix = p->commonPrefix != nullptr ? p->commonPrefix : g_strdup("");
            p->commonPrefix = nullptr;
            p->page->commonPrefixes = g_slist_prepend(p->page->commonPrefixes, prefix);
            Charge(p, strlen(prefix) + 1, error);
        }
    } else if (strcmp(name, "Contents") == 0) {
        if (p->inContents) {
            p->inContents = false;
            if (p->entry != nullptr) {
                AS3_ListEntry *entry = PackEntry(p->entry, p->lastOwnerId, p->lastOwnerName);
                p->entry = nullptr;
                p->page->entries = g_slist_prepend(p->page->entries, entry);
                Charge(p, EntryBytes(p, entry), error);
            }
        }
    } else if (strcmp(name, "IsTruncated") == 0) {
        p->page->truncated = strcmp(scratch, "false") == 0 ? 0 : 1;
        g_string_truncate(p->scratch, 0);
    } else if (strcmp(name, "LastModified") == 0) {
        if (p->entry != nullptr)
            p->entry->lastModified = ParseListTime(scratch);
        g_string_truncate(p->scratch, 0);
    } else if (strcmp(name, "MaxKeys") == 0) {
        char *end = nullptr;
        guint64 maxKeys = g_ascii_isdigit(scratch[0]) ? g_ascii_strtoull(scratch, &end, 10) : 0;
        p->page->maxKeys = (end != nullptr && *end == '\0' && maxKeys <= G_MAXUINT)
                               ? static_cast<unsigned int>(maxKeys)
                               : 0;
        g_string_truncate(p->scratch, 0);
    } else if (strcmp(name, "Size") == 0) {
        // Only plain decimal digits; anything else (a sign, an overflow) is 0.
        char *end = nullptr;
        guint64 size = g_ascii_isdigit(scratch[0]) ? g_ascii_strtoull(scratch, &end, 10) : 0;
        if (end == nullptr || *end != '\0' || size > static_cast<guint64>(G_MAXINT64))
            size = 0;
        if (p->entry != nullptr)
            p->entry->size = size;
        g_string_truncate(p->scratch, 0);
    } else if (strcmp(name, "ListAllMyBucketsResult") == 0) {
        p->inAllMyBuckets = false;
    } else if (strcmp(name, "ListBucketResult") == 0) {
        p->inListBucket = false;
    }
    p->target = nullptr;
}

void Text(GMarkupParseContext *, const gchar *text, gsize length, gpointer userData,
          GError **error)
{
    AS3_ListParser *p = static_cast<AS3_ListParser *>(userData);
    if (p->target == nullptr)
        return;
    // Pieces are gathered in linear time, up to the limit of one element.
    GString *into = p->target == &p->scratchTarget ? p->scratch : p->text;
    if (into->len + length > kMaxElementText) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "text too long");
        return;
    }
    g_string_append_len(into, text, static_cast<gssize>(length));
}

void ParseError(GMarkupParseContext *, GError *, gpointer)
{
}

void InitParser(AS3_ListParser *p, AS3_ListingBudget *budget)
{
    memset(p, 0, sizeof *p);
    p->budget = budget != nullptr ? budget : &p->ownBudget;
    p->scratch = g_string_new(nullptr);
    p->text = g_string_new(nullptr);
    p->page = g_new0(AS3_ListPage, 1);
    p->parser.start_element = StartElement;
    p->parser.end_element = EndElement;
    p->parser.text = Text;
    p->parser.passthrough = nullptr;
    p->parser.error = ParseError;
    p->context = g_markup_parse_context_new(&p->parser, static_cast<GMarkupParseFlags>(0), p,
                                            nullptr);
}

void FeedParser(AS3_ListParser *p, const char *bytes, size_t length)
{
    if (p->failed || length == 0)
        return;
    p->fed += length;
    if (p->fed > kMaxDocumentBytes) {
        p->failed = true;
        return;
    }
    g_autoptr(GError) error = nullptr;
    if (!g_markup_parse_context_parse(p->context, bytes, static_cast<gssize>(length), &error))
        p->failed = true;
}

// Ends the parse and returns the page; the parser's other state is released.
// p->failed tells whether the document was whole and well formed.
AS3_ListPage *FinishParser(AS3_ListParser *p)
{
    if (!p->failed) {
        g_autoptr(GError) error = nullptr;
        if (!g_markup_parse_context_end_parse(p->context, &error))
            p->failed = true;
    }
    g_markup_parse_context_free(p->context);
    g_string_free(p->scratch, TRUE);
    g_string_free(p->text, TRUE);
    FreeLooseEntry(p->entry);
    g_free(p->commonPrefix);
    g_free(p->bucketName);
    return p->page;
}

// A page that cannot be whole any more ends its transfer at once.
size_t ListingSink(char *buffer, size_t size, size_t count, void *context)
{
    AS3_ListParser *p = static_cast<AS3_ListParser *>(context);
    FeedParser(p, buffer, size * count);
    return p->failed ? 0 : size * count;
}

// Keeps the items of a list that pass keep (in their order) and releases
// the others; the number released.
template <typename Item, typename Keep>
size_t KeepItems(GSList **list, Keep keep, void (*release)(Item *))
{
    size_t dropped = 0;
    GSList *kept = nullptr;
    for (GSList *item = *list; item != nullptr; item = item->next) {
        Item *data = static_cast<Item *>(item->data);
        if (keep(data)) {
            kept = g_slist_prepend(kept, data);
        } else {
            release(data);
            ++dropped;
        }
    }
    g_slist_free(*list);
    *list = g_slist_reverse(kept);
    return dropped;
}

void FreeText(char *text)
{
    g_free(text);
}

// Drops the items of a page that do not sort after the marker it was asked
// with, so that no item is delivered twice whatever the server repeats.
void DropRepeated(AS3_ListPage *page, const char *marker)
{
    KeepItems<AS3_ListEntry>(
        &page->entries, [marker](const AS3_ListEntry *e) { return strcmp(e->key, marker) > 0; },
        FreeListEntry);
    KeepItems<char>(
        &page->commonPrefixes, [marker](const char *p) { return strcmp(p, marker) > 0; },
        FreeText);
}

// The marker that continues a truncated page: S3's NextMarker when the page
// carries one, else the greater of the last key and the last common prefix.
const char *ContinuationMarker(const AS3_ListPage *page)
{
    if (page->nextMarker != nullptr && *page->nextMarker != '\0')
        return page->nextMarker;
    const char *lastKey = page->entries != nullptr
                              ? static_cast<AS3_ListEntry *>(page->entries->data)->key
                              : nullptr;
    const char *lastPrefix = page->commonPrefixes != nullptr
                                 ? static_cast<const char *>(page->commonPrefixes->data)
                                 : nullptr;
    if (lastKey == nullptr)
        return lastPrefix;
    if (lastPrefix == nullptr)
        return lastKey;
    return strcmp(lastKey, lastPrefix) >= 0 ? lastKey : lastPrefix;
}

} // namespace

AS3_ListPage *ParseListDocument(const char *text, size_t length)
{
    AS3_ListParser parser;
    InitParser(&parser, nullptr);
    FeedParser(&parser, text, length);
    return FinishParser(&parser);
}

time_t ParseListTime(const char *text)
{
    if (text == nullptr)
        return 0;
    int year, month, day, hour, minute, second;
    if (sscanf(text, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) < 6 ||
        !IsCalendarTime(year, month, day, hour, minute, second))
        return 0;
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

void FreeListPage(AS3_ListPage *page)
{
    if (page == nullptr)
        return;
    g_free(page->prefix);
    g_free(page->marker);
    g_free(page->nextMarker);
    for (GSList *item = page->entries; item != nullptr; item = item->next)
        FreeListEntry(static_cast<AS3_ListEntry *>(item->data));
    g_slist_free(page->entries);
    g_slist_free_full(page->commonPrefixes, g_free);
    g_slist_free_full(page->bucketNames, g_free);
    g_free(page);
}

void FreePageList(GSList *pages)
{
    for (GSList *item = pages; item != nullptr; item = item->next)
        FreeListPage(static_cast<AS3_ListPage *>(item->data));
    g_slist_free(pages);
}

AS3_Response *ListRequest(const AS3_Credentials *credentials, const char *prefix,
                          const char *marker, char delimiter, AS3_ListingBudget *budget)
{
    if (credentials == nullptr)
        return nullptr;
    g_autofree char *query = nullptr;
    if (prefix != nullptr || marker != nullptr) {
        g_autoptr(GString) text = g_string_new(nullptr);
        if (delimiter != 0) {
            char delimiterText[2] = {delimiter, 0};
            g_autofree char *escaped = EscapeQueryValue(delimiterText);
            g_string_append_printf(text, "delimiter=%s&", escaped);
        }
        g_autofree char *escapedPrefix = EscapeQueryValue(prefix != nullptr ? prefix : "");
        g_string_append_printf(text, "prefix=%s", escapedPrefix);
        if (marker != nullptr) {
            g_autofree char *escapedMarker = EscapeQueryValue(marker);
            g_string_append_printf(text, "&marker=%s", escapedMarker);
        }
        query = g_strdup(text->str);
    }
    const char *bucket = credentials->bucket != nullptr ? credentials->bucket : "";
    g_autofree char *path = g_strconcat("/", bucket, nullptr);

    AS3_Request request{};
    request.verb = "GET";
    request.path = path;
    request.query = query;
    request.credentials = *credentials;

    AS3_ListParser parser;
    InitParser(&parser, budget);
    unsigned serial = FailureSerial();
    AS3_Response *response = PerformRequest(&request, ListingSink, &parser);
    AS3_ListPage *page = FinishParser(&parser);
    if (response == nullptr) {
        FreeListPage(page);
        return nullptr;
    }
    // A document that breaks off or does not parse is not a whole page: the
    // listing must not pass for complete.
    if (parser.failed && (response->error == nullptr || parser.fed > 0)) {
        if (response->error == nullptr)
            response->error = g_new0(AS3_ErrorInfo, 1);
        // What the exchange found (a connection that broke off, a limit)
        // follows.
        g_autofree char *found = FailureSerial() != serial ? g_strdup(FailureText()) : nullptr;
        SetFailure("a listing page of the storage could not be read (broken off, not well "
                   "formed, or past %zu bytes)%s%s",
                   kMaxDocumentBytes, found != nullptr ? "; " : "", found != nullptr ? found : "");
    }
    response->listPage = page;
    return response;
}

namespace {

// True when a key or common prefix belongs to the listing of prefix: it
// begins with the prefix and, with a delimiter, lies one level below it at
// most (a key holds no delimiter after the prefix, a common prefix exactly
// one, at its end).
bool IsWithinListing(const char *item, const char *prefix, char delimiter, bool commonPrefix)
{
    size_t prefixLength = strlen(prefix);
    if (strncmp(item, prefix, prefixLength) != 0)
        return false;
    if (delimiter == 0)
        return !commonPrefix;
    const char *rest = item + prefixLength;
    const char *first = strchr(rest, delimiter);
    if (!commonPrefix)
        return first == nullptr;
    return first != nullptr && first[1] == '\0';
}

// Fails a listing: its pages released, the reason noted.
GSList *RefuseListing(GSList *pages, const char *prefix, const char *format, size_t count)
{
    FreePageList(pages);
    g_autofree char *what = g_strdup_printf(format, count);
    NoteFailure("the listing of %s %s", prefix != nullptr ? prefix : "the bucket", what);
    return nullptr;
}

} // namespace

size_t DropForeignItems(AS3_ListPage *page, const char *prefix, char delimiter)
{
    if (prefix == nullptr)
        return 0;
    return KeepItems<AS3_ListEntry>(&page->entries,
                                    [=](const AS3_ListEntry *e) {
                                        return IsWithinListing(e->key, prefix, delimiter, false);
                                    },
                                    FreeListEntry) +
           KeepItems<char>(&page->commonPrefixes,
                           [=](const char *p) {
                               return IsWithinListing(p, prefix, delimiter, true);
                           },
                           FreeText);
}

GSList *ListAllPages(const AS3_Credentials *credentials, const char *prefix, char delimiter)
{
    GSList *pages = nullptr;
    g_autofree char *marker = nullptr;
    AS3_ListingBudget budget{};
    for (size_t count = 0;; ++count) {
        if (StopAsked(credentials) || count == g_maxListingPages) {
            if (count == g_maxListingPages)
                SetFailure("the listing ran past %zu pages", g_maxListingPages);
            FreePageList(pages);
            return nullptr;
        }
        if (count == g_maxListingPages)
            return RefuseListing(pages, prefix, "has more than %zu pages", count);
        std::unique_ptr<AS3_Response, ResponseDeleter> response(
            ListRequest(credentials, prefix, marker, delimiter, &budget));
        if (budget.exceeded) {
            if (response)
                FreeListPage(response->listPage);
            return budget.entries > g_maxListingEntries
                       ? RefuseListing(pages, prefix, "holds more than %zu items",
                                       g_maxListingEntries)
                       : RefuseListing(pages, prefix, "needs more than %zu MiB",
                                       g_maxListingBytes / (1024 * 1024));
        }
        if (!response || response->error != nullptr) {
            // Any page that fails fails the whole listing: a part of a
            // folder must never pass for all of it.
            if (response)
                FreeListPage(response->listPage);
            FreePageList(pages);
            return nullptr;
        }
        AS3_ListPage *page = response->listPage;
        response->listPage = nullptr;
        pages = g_slist_prepend(pages, page);
        // Nothing of a listing that reached outside its prefix is used: the
        // server did not do what was asked, and what it said of the inside
        // cannot be trusted either.
        size_t foreign = DropForeignItems(page, prefix, delimiter);
        if (foreign > 0)
            return RefuseListing(pages, prefix, "returned %zu keys outside it", foreign);
        if (marker != nullptr)
            DropRepeated(page, marker);
        if (page->truncated == 0)
            return pages;
        // A page said to go on must say where, past where it began: without a
        // way on, the rest of the folder is unknown, and a listing that
        // stopped here would pass a part of it for the whole.
        const char *continuation = ContinuationMarker(page);
        if (continuation == nullptr || (marker != nullptr && strcmp(continuation, marker) <= 0)) {
            SetFailure("a listing page said more follow but gave no way past it");
            FreePageList(pages);
            return nullptr;
        }
        char *next = g_strdup(continuation);
        g_free(marker);
        marker = next;
    }
}

char *FolderPrefix(const char *folder)
{
    // A backslash parts the folder's path as the slash it is in a request.
    g_autofree char *slashed = g_strdelimit(g_strdup(folder != nullptr ? folder : ""), "\\", '/');
    const char *rest = slashed;
    while (*rest == '/')
        ++rest;
    size_t length = strlen(rest);
    if (length == 0 || rest[length - 1] == '/')
        return g_strconcat("/", rest, nullptr);
    return g_strconcat("/", rest, "/", nullptr);
}

GSList *ListFolder(const AS3_Credentials *credentials, const char *folder, char delimiter)
{
    if (folder == nullptr)
        return ListAllPages(credentials, nullptr, delimiter);
    g_autofree char *prefix = FolderPrefix(folder);
    return ListAllPages(credentials, prefix, delimiter);
}
