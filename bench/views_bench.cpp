// Folder-view benchmark: a folder of 50 000 files in the real folder tree and
// file list, offscreen. Prints the time from the listing's arrival to the
// sorted list on screen, the time to sort by another column, the time of a
// forced refresh of the folder (listing through the runner included), and
// the heap bytes per file record; each beside its target and beside a
// baseline measured in the same run (a plain sort of the same records).
#include "BrowserSettings.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "StorageLibrary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTreeView>
#include <QTreeWidget>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFiles = 50000;
const char kFolder[] = "Big";

AS3_Connection *const kConnection = reinterpret_cast<AS3_Connection *>(0x3000);

// --- A stand-in library that lists the root and one folder of kFiles files.
struct Find {
    bool root;
    int next = 0;
};

AS3_WChar *Dup(const QString &text)
{
    auto *out = static_cast<AS3_WChar *>(std::malloc((text.size() + 1) * sizeof(AS3_WChar)));
    std::memcpy(out, text.utf16(), (text.size() + 1) * sizeof(AS3_WChar));
    return out;
}

QString FileName(int i)
{
    // Names in no particular order, of a usual length.
    return QStringLiteral("Recording %1 take %2.wav").arg((i * 7919) % kFiles, 5, 10, QLatin1Char('0')).arg(i % 7);
}

void FillFileInfo(int i, AS3_FileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->name = Dup(FileName(i));
    const quint64 size = quint64((i * 104729) % 9000000);
    const quint64 time = 133000000000000000ULL + quint64((i * 15485863) % 1000000) * 10000000ULL;
    info->sizeLow = uint32_t(size);
    info->sizeHigh = uint32_t(size >> 32);
    info->modifiedLow = uint32_t(time);
    info->modifiedHigh = uint32_t(time >> 32);
    info->etag = Dup(QStringLiteral("\"%1\"").arg(i, 32, 16, QLatin1Char('0')));
    info->ownerId = Dup(QStringLiteral("7d1f0e4c9b2a83e56f40d1c2b9a8e7f60123456789abcdef0123456789abcdef"));
    info->ownerDisplayName = Dup(QStringLiteral("tavix-storage-owner"));
}

AS3_FindHandle *BenchFindFirst(AS3_Connection *, const AS3_WChar *folder)
{
    return reinterpret_cast<AS3_FindHandle *>(new Find{FromLibraryText(folder) == QStringLiteral("/")});
}

int BenchFindNext(AS3_FindHandle *handle, AS3_FileInfo *info)
{
    auto *find = reinterpret_cast<Find *>(handle);
    if (find->root) {
        static const char *const folders[] = {"Music", "Videos", "Photos", kFolder};
        if (find->next >= 4)
            return 0;
        std::memset(info, 0, sizeof *info);
        info->name = Dup(QString::fromLatin1(folders[find->next++]));
        info->attributes = 1;
        return 1;
    }
    if (find->next >= kFiles)
        return 0;
    FillFileInfo(find->next++, info);
    return 1;
}

int BenchFindClose(AS3_FindHandle *handle)
{
    delete reinterpret_cast<Find *>(handle);
    return 1;
}

void BenchFreeFileInfo(AS3_FileInfo *info)
{
    std::free(info->name);
    std::free(info->etag);
    std::free(info->ownerId);
    std::free(info->ownerDisplayName);
}

void BenchFree(void *p) { std::free(p); }

// The records of one listing, made as the runner makes them.
StorageItemList MakeListing()
{
    StorageItemList items;
    items.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        AS3_FileInfo info;
        FillFileInfo(i, &info);
        auto *file = new FileItem;
        file->name = FromLibraryText(info.name);
        file->size = (quint64(info.sizeHigh) << 32) | info.sizeLow;
        file->modified = (quint64(info.modifiedHigh) << 32) | info.modifiedLow;
        file->etag = FromLibraryText(info.etag);
        file->ownerId = FromLibraryText(info.ownerId);
        file->ownerDisplayName = FromLibraryText(info.ownerDisplayName);
        BenchFreeFileInfo(&info);
        items.append(file);
    }
    return items;
}

size_t HeapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

double Ms(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Lays out and paints what the list shows now.
void PaintList(CFileView &list)
{
    QApplication::processEvents();
    list.DetailsControl()->viewport()->repaint();
}

void Report(const char *what, double value, double target, double baseline, const char *unit)
{
    std::printf("%-44s %10.1f %-5s target %7.0f  (%.2f of target, %.1f x baseline)\n", what, value, unit, target,
                value / target, baseline > 0 ? value / baseline : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BrowserSettings settings;
    g_browserSettings = &settings;

    StorageFunctions table;
    std::memset(&table, 0, sizeof table);
    table.Free = &BenchFree;
    table.FindFirst = &BenchFindFirst;
    table.FindNext = &BenchFindNext;
    table.FindClose = &BenchFindClose;
    table.FreeFileInfo = &BenchFreeFileInfo;
    SetStorageFunctionsForTest(&table);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    CFolderView tree;
    CFileView list;
    layout->addWidget(&tree);
    layout->addWidget(&list, 1);
    tree.SetFileView(&list);
    list.SetFolderView(&tree);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    tree.SetConnection(QStringLiteral("bench"), kConnection);
    auto *big = static_cast<FolderItem *>(FindItemByPath(tree.RootItem(), QStringLiteral("/Big")));
    if (!big) {
        std::fprintf(stderr, "no folder /Big\n");
        return 1;
    }
    // The folder is selected and listed once, as a user would open it.
    tree.TreeControl()->setCurrentItem(static_cast<QTreeWidgetItem *>(big->treeNode));
    PaintList(list);

    // Baseline: a plain sort of the same records by name.
    StorageItemList listing = MakeListing();
    QVector<FileItem *> plain;
    for (StorageItem *item : listing)
        plain.append(static_cast<FileItem *>(item));
    QElapsedTimer timer;
    timer.start();
    std::sort(plain.begin(), plain.end(), [](const FileItem *a, const FileItem *b) { return a->name < b->name; });
    const double baseline = Ms(timer);

    // Memory: the heap that one listing of records holds once merged in.
    qDeleteAll(listing);
    listing.clear();
    tree.RemoveSubtree(big);
    list.ShowFolder(QString(), nullptr, nullptr);
    const size_t heapBefore = HeapInUse();
    listing = MakeListing();

    // Arrival to sorted list on screen: the merge and the list as
    // RefreshFolder does them once the runner hands the records over.
    tree.MergeListing(big, listing);
    const size_t heapAfter = HeapInUse();
    // The next listing replaces all of those records.
    listing = MakeListing();
    timer.restart();
    tree.MergeListing(big, listing);
    const double merge = Ms(timer);
    list.ShowFolder(QStringLiteral("bench"), kConnection, big);
    const double fill = Ms(timer) - merge;
    PaintList(list);
    const double arrival = Ms(timer);
    if (list.Model()->rowCount() != kFiles) {
        std::fprintf(stderr, "the list shows %d rows\n", list.Model()->rowCount());
        return 1;
    }

    timer.restart();
    list.OnColumnClick(CFileListModel::kSizeColumn);
    PaintList(list);
    const double sortBySize = Ms(timer);

    timer.restart();
    tree.RefreshFolder(big, true, true, nullptr);
    PaintList(list);
    const double refresh = Ms(timer);

    const double perRecord = double(heapAfter - heapBefore) / kFiles;
    std::printf("folder of %d files, details view, offscreen\n", kFiles);
    std::printf("%-44s %10.1f ms\n", "baseline: plain sort of the records by name", baseline);
    Report("listing arrival to sorted list on screen", arrival, 300, baseline, "ms");
    std::printf("  of which: merge %.1f ms, fill and sort %.1f ms, layout and paint %.1f ms\n", merge, fill,
                arrival - merge - fill);
    Report("sort by another column (size)", sortBySize, 100, baseline, "ms");
    Report("forced refresh (listing through the runner)", refresh, 500, baseline, "ms");
    std::printf("%-44s %10.0f bytes target 400 (%.2f of target)\n", "heap per file record", perRecord,
                perRecord / 400);

    tree.SetConnection(QString(), nullptr);
    SetStorageFunctionsForTest(nullptr);
    g_browserSettings = nullptr;
    return 0;
}
