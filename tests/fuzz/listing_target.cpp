// Listing documents ("ListBucketResult", "ListAllMyBucketsResult") of any
// shape: the page comes back whole and consistent whatever the bytes.
#include "internal.h"
#include "targets.h"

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

} // namespace

int FuzzListing(const uint8_t *data, size_t size)
{
    AS3_ListPage *page = ParseListDocument(reinterpret_cast<const char *>(data), size);
    CheckPage(page);
    FreeListPage(page);
    return 0;
}
