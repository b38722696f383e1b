// Listing documents: the GET of a bucket or of the service root, the
// streaming parse of "ListBucketResult" and "ListAllMyBucketsResult", paging
// and the prefix of a remote folder.
#include "internal.h"

#include <cstdio>
#include <cstring>

size_t g_maxListingPages = 100000;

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
};

void FreeListEntry(AS3_ListEntry *entry)
{
    if (entry == nullptr)
        return;
    g_free(entry->key);
    g_free(entry->etag);
    g_free(entry->ownerId);
    g_free(entry->ownerDisplayName);
    g_free(entry);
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
            FreeListEntry(p->entry);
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

void EndElement(GMarkupParseContext *, const gchar *name, gpointer userData, GError **)
{
    AS3_ListParser *p = static_cast<AS3_ListParser *>(userData);
    CommitText(p);
    --p->depth;
    const char *scratch = p->scratch->str;
    if (strcmp(name, "Bucket") == 0) {
        if (p->inBuckets) {
            p->inBucket = false;
            p->page->bucketNames = g_slist_prepend(
                p->page->bucketNames, p->bucketName != nullptr ? p->bucketName : g_strdup(""));
            p->bucketName = nullptr;
        }
    } else if (strcmp(name, "Buckets") == 0) {
        p->inBuckets = false;
    } else if (strcmp(name, "CommonPrefixes") == 0) {
        if (p->inCommonPrefixes) {
            p->inCommonPrefixes = false;
            p->page->commonPrefixes =
                g_slist_prepend(p->page->commonPrefixes,
                                p->commonPrefix != nullptr ? p->commonPrefix : g_strdup(""));
            p->commonPrefix = nullptr;
        }
    } else if (strcmp(name, "Contents") == 0) {
        if (p->inContents) {
            p->inContents = false;
            if (p->entry != nullptr) {
                if (p->entry->key == nullptr)
                    p->entry->key = g_strdup("");
                p->page->entries = g_slist_prepend(p->page->entries, p->entry);
                p->entry = nullptr;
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

void InitParser(AS3_ListParser *p)
{
    memset(p, 0, sizeof *p);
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
    FreeListEntry(p->entry);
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

// Drops the items of a page that do not sort after the marker it was asked
// with, so that no item is delivered twice whatever the server repeats.
void DropRepeated(AS3_ListPage *page, const char *marker)
{
    GSList *kept = nullptr;
    for (GSList *item = page->entries; item != nullptr; item = item->next) {
        AS3_ListEntry *entry = static_cast<AS3_ListEntry *>(item->data);
        if (strcmp(entry->key, marker) > 0)
            kept = g_slist_prepend(kept, entry);
        else
            FreeListEntry(entry);
    }
    g_slist_free(page->entries);
    page->entries = g_slist_reverse(kept);
    kept = nullptr;
    for (GSList *item = page->commonPrefixes; item != nullptr; item = item->next) {
        char *prefix = static_cast<char *>(item->data);
        if (strcmp(prefix, marker) > 0)
            kept = g_slist_prepend(kept, prefix);
        else
            g_free(prefix);
    }
    g_slist_free(page->commonPrefixes);
    page->commonPrefixes = g_slist_reverse(kept);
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
    InitParser(&parser);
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
                          const char *marker, char delimiter)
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
    InitParser(&parser);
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
        SetFailure("a listing page of the storage could not be read (broken off, not well "
                   "formed, or past %zu bytes)", kMaxDocumentBytes);
    }
    response->listPage = page;
    return response;
}

GSList *ListAllPages(const AS3_Credentials *credentials, const char *prefix, char delimiter)
{
    GSList *pages = nullptr;
    g_autofree char *marker = nullptr;
    for (size_t count = 0;; ++count) {
        if (StopAsked(credentials) || count == g_maxListingPages) {
            if (count == g_maxListingPages)
                SetFailure("the listing ran past %zu pages", g_maxListingPages);
            FreePageList(pages);
            return nullptr;
        }
        std::unique_ptr<AS3_Response, ResponseDeleter> response(
            ListRequest(credentials, prefix, marker, delimiter));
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
        if (marker != nullptr)
            DropRepeated(page, marker);
        pages = g_slist_prepend(pages, page);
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
