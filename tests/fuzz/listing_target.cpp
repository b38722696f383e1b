// Listing documents ("ListBucketResult", "ListAllMyBucketsResult") of any
// shape: the page comes back whole and consistent whatever the bytes.
#include "internal.h"
#include "targets.h"

#include <cstring>

namespace {

const char kName[] = "listing";

void CheckPage(const AS3_ListPage *page)
{
    if (page == nullptr)
        Violation(kName, "no page for a document");
    if (page->truncated != 0 && page->truncated != 1)
        Violation(kName, "truncated flag is neither 0 nor 1");
    for (GSList *item = page->entries; item != nullptr; item = item->next) {
        const AS3_ListEntry *entry = static_cast<const AS3_ListEntry *>(item->data);
        if (entry == nullptr || entry->key == nullptr)
            Violation(kName, "an entry without a key");
    }
    for (GSList *item = page->commonPrefixes; item != nullptr; item = item->next)
        if (item->data == nullptr)
            Violation(kName, "a null common prefix");
    for (GSList *item = page->bucketNames; item != nullptr; item = item->next)
        if (item->data == nullptr)
            Violation(kName, "a null bucket name");
}

// After the items outside the delimited listing of /docs/ are dropped, every
// key is one directly in it and every common prefix one folder below it.
void CheckWithin(AS3_ListPage *page)
{
    const char kPrefix[] = "/docs/";
    const size_t length = sizeof kPrefix - 1;
    DropForeignItems(page, kPrefix, '/');
    for (GSList *item = page->entries; item != nullptr; item = item->next) {
        const char *key = static_cast<const AS3_ListEntry *>(item->data)->key;
        if (strncmp(key, kPrefix, length) != 0 || strchr(key + length, '/') != nullptr)
            Violation(kName, "a key outside the listing was kept");
    }
    for (GSList *item = page->commonPrefixes; item != nullptr; item = item->next) {
        const char *prefix = static_cast<const char *>(item->data);
        const char *slash = strncmp(prefix, kPrefix, length) == 0
                                ? strchr(prefix + length, '/')
                                : nullptr;
        if (slash == nullptr || slash[1] != '\0')
            Violation(kName, "a common prefix outside the listing was kept");
    }
}

} // namespace

int FuzzListing(const uint8_t *data, size_t size)
{
    AS3_ListPage *page = ParseListDocument(reinterpret_cast<const char *>(data), size);
    CheckPage(page);
    CheckWithin(page);
    FreeListPage(page);
    return 0;
}
