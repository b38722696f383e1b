// Folder enumeration, counting and the bucket list.
#include "internal.h"

#include <cstring>
#include <memory>

namespace {

// Needs a non-null currentPage. OpenFind calls it for the first page and AS3_FindNext for each
// later one; the cursors point into the page's own lists, so they last only as long as pageList
// does.
void StartPage(AS3_FindHandle *handle)
{
    AS3_ListPage *page = static_cast<AS3_ListPage *>(handle->currentPage->data);
    handle->prefixCursor = page->commonPrefixes;
    handle->entryCursor = page->entries;
}

// The part of a key or prefix after the folder's own prefix.
const char *AfterOffset(const char *text, size_t offset)
{
    // An offset past the end gives the empty string at the terminator, so the result can always be
    // read: "ab" with offset 5 yields "".
    size_t length = strlen(text);
    return offset <= length ? text + offset : text + length;
}

// For example, 0x140000000 (5 GiB) becomes low 0x40000000 and high 1.
void SplitTo32(guint64 value, uint32_t *low, uint32_t *high)
{
    *low = static_cast<uint32_t>(value & 0xFFFFFFFFu);
    *high = static_cast<uint32_t>(value >> 32);
}

} // namespace

namespace {

struct FindHandleDeleter {
    void operator()(AS3_FindHandle *handle) const { AS3_FindClose(handle); }
};

} // namespace

// Fetches the listing up front through ListFolder, so AS3_FindNext afterwards only walks pages in
// memory. It opens no CallScope itself, which lets a folder download use it inside the scope it
// already runs in. The caller owns the handle and ends it with AS3_FindClose; null means failure.
AS3_FindHandle *OpenFind(AS3_Connection *connection, const AS3_WChar *folder)
{
    // Zeroed memory matters here: an early return sends the half-filled handle through
    // AS3_FindClose, which must find null fields and not stray pointers.
    std::unique_ptr<AS3_FindHandle, FindHandleDeleter> handle(g_new0(AS3_FindHandle, 1));
    if (folder != nullptr) {
        handle->folder = WideToUtf8(folder);
        if (handle->folder == nullptr)
            return nullptr;
    }
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    handle->pageList = ListFolder(&credentials, handle->folder, folder != nullptr ? '/' : 0);
    if (handle->pageList == nullptr)
        return nullptr;
    // With a null folder nameOffset stays 0 and names come out whole. With a prefix of "docs/" it
    // is 5, so the key "docs/a.txt" is reported as "a.txt".
    if (handle->folder != nullptr) {
        g_autofree char *prefix = FolderPrefix(handle->folder);
        handle->nameOffset = strlen(prefix);
    }
    handle->currentPage = handle->pageList;
    StartPage(handle.get());
    return handle.release();
}

extern "C" AS3_API AS3_FindHandle *AS3_FindFirst(AS3_Connection *connection,
                                                 const AS3_WChar *folder)
{
    if (connection == nullptr)
        return nullptr;
    CallScope scope(connection);
    return OpenFind(connection, folder);
}

// Returns 1 with info filled, or 0 at the end, leaving info untouched. Each page gives its
// sub-folders first, then its objects. Whatever info held before is overwritten without being
// freed, so the caller passes it to AS3_FreeFileInfo between calls.
extern "C" AS3_API int AS3_FindNext(AS3_FindHandle *handle, AS3_FileInfo *info)
{
    if (handle == nullptr || info == nullptr || handle->currentPage == nullptr)
        return 0;
    for (;;) {
        if (handle->prefixCursor != nullptr) {
            const char *prefix = static_cast<const char *>(handle->prefixCursor->data);
            handle->prefixCursor = handle->prefixCursor->next;
            g_autofree char *text = g_strdup(prefix);
            size_t length = strlen(text);
            // The slash goes before the offset is applied: "docs/sub/" becomes "docs/sub", and
            // offset 5 then leaves "sub".
            if (length > 0 && text[length - 1] == '/')
                text[length - 1] = '\0';
            memset(info, 0, sizeof *info);
            info->name = Utf8ToWide(AfterOffset(text, handle->nameOffset));
            info->attributes = 1;
            return 1;
        }
        while (handle->entryCursor != nullptr) {
            const AS3_ListEntry *entry =
                static_cast<const AS3_ListEntry *>(handle->entryCursor->data);
            handle->entryCursor = handle->entryCursor->next;
            const char *name = AfterOffset(entry->key, handle->nameOffset);
            if (*name == '\0')
                continue;   // the folder's own marker
            memset(info, 0, sizeof *info);
            info->name = Utf8ToWide(name);
            info->attributes = 0;
            // A negative time leaves both halves of the modified time at 0 from the memset.
            if (entry->lastModified >= 0) {
                // Turns Unix seconds into Windows FILETIME ticks of 100 ns counted from 1601;
                // second 0 becomes 116444736000000000.
                guint64 ticks = (static_cast<guint64>(entry->lastModified) + 11644473600ull) *
                                10000000ull;
                SplitTo32(ticks, &info->modifiedLow, &info->modifiedHigh);
            }
            SplitTo32(entry->size, &info->sizeLow, &info->sizeHigh);
            info->etag = Utf8ToWide(entry->etag);
            info->ownerId = Utf8ToWide(entry->ownerId);
            info->ownerDisplayName = Utf8ToWide(entry->ownerDisplayName);
            return 1;
        }
        // Reached once both cursors have run out. After the last page currentPage stays null, so
        // further calls keep returning 0.
        handle->currentPage = handle->currentPage->next;
        if (handle->currentPage == nullptr)
            return 0;
        StartPage(handle);
    }
}

extern "C" AS3_API int AS3_FindClose(AS3_FindHandle *handle)
{
    if (handle != nullptr) {
        FreePageList(handle->pageList);
        g_free(handle->folder);
        g_free(handle);
    }
    return 1;
}

// Frees the strings but not the struct, which may live on the caller's stack. The pointers are not
// reset, so info must be refilled before it is passed here again.
extern "C" AS3_API void AS3_FreeFileInfo(AS3_FileInfo *info)
{
    if (info == nullptr)
        return;
    AS3_Free(info->name);
    AS3_Free(info->etag);
    AS3_Free(info->ownerId);
    AS3_Free(info->ownerDisplayName);
}

namespace {

// The objects of every page; folder markers only when countMarkers is set.
int CountObjects(GSList *pages, int countMarkers)
{
    int count = 0;
    for (GSList *page = pages; page != nullptr; page = page->next)
        for (GSList *item = static_cast<AS3_ListPage *>(page->data)->entries; item != nullptr;
             item = item->next) {
            const char *key = static_cast<AS3_ListEntry *>(item->data)->key;
            size_t length = strlen(key);
            // The length test comes first so that an empty key never reads key[-1]. For "a/",
            // "a/x" and "a/b/" the count is 1, or 3 with countMarkers.
            if (countMarkers || length == 0 || key[length - 1] != '/')
                ++count;
        }
    return count;
}

} // namespace

extern "C" AS3_API int AS3_GetFileCount(AS3_Connection *connection, const AS3_WChar *path,
                                        int itemType, int countMarkers)
{
    if (connection == nullptr || path == nullptr)
        return -1;
    CallScope scope(connection);
    // A file counts as 1 without any request, whether or not it exists.
    if (itemType == AS3_ITEM_FILE)
        return 1;
    if (itemType != AS3_ITEM_FOLDER)
        return -1;
    g_autofree char *folder = WideToUtf8(path);
    if (folder == nullptr || *folder == '\0')
        return -1;
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    std::unique_ptr<GSList, PageListDeleter> pages(ListFolder(&credentials, folder, 0));
    return pages ? CountObjects(pages.get(), countMarkers) : -1;
}

namespace {

// The bucket names of every page, joined by "\n".
void JoinBucketNames(GSList *pages, GString *joined)
{
    for (GSList *page = pages; page != nullptr; page = page->next)
        for (GSList *item = static_cast<AS3_ListPage *>(page->data)->bucketNames;
             item != nullptr; item = item->next) {
            const char *name = static_cast<const char *>(item->data);
            if (*name == '\0')
                continue;
            // The separator goes in only before a further name, so "a", "" and "b" give "a\nb"
            // with no stray newline at either end.
            if (joined->len > 0)
                g_string_append_c(joined, '\n');
            g_string_append(joined, name);
        }
}

} // namespace

extern "C" AS3_API AS3_WChar *AS3_GetBucketList(const AS3_WChar *accessKeyId,
                                                const AS3_WChar *secretAccessKey)
{
    // Drops the cause left by an earlier call on this thread, so that AS3_GetLastFailure does not
    // report it for this one.
    ClearFailure();
    // ListFolder works from credentials taken from a connection, and the caller has none here, so
    // a short-lived one carries the two keys.
    std::unique_ptr<AS3_Connection, ConnectionDeleter> temporary(NewConnection());
    temporary->accessKeyId = WideToUtf8(accessKeyId);
    temporary->secretAccessKey = WideToUtf8(secretAccessKey);
    temporary->bucket = g_strdup("");
    g_autoptr(GString) joined = g_string_new(nullptr);
    if (temporary->accessKeyId != nullptr && temporary->secretAccessKey != nullptr) {
        AS3_Credentials credentials;
        GetCredentials(temporary.get(), &credentials);
        std::unique_ptr<GSList, PageListDeleter> pages(ListFolder(&credentials, nullptr, 0));
        JoinBucketNames(pages.get(), joined);
    }
    // When a key is missing or the listing fails, joined is still empty and the caller gets an
    // empty string, just as for an account without buckets.
    AS3_WChar *result = Utf8ToWide(joined->str);
    return result != nullptr ? result : Utf8ToWide("");
}
