// The folder tree's clipboard commands, drags and drops: Copy of a folder,
// Paste onto the selected folder, dragging a folder out, and the drop target
// that uploads local files (a copy) or moves items of the same account
// (upload, then delete at the old place). The file list drops through here.
#pragma once

#include "DragStartTracker.h"
#include "StorageDataObject.h"
#include "RemoteMove.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>

class CFolderView;
class CProgressDlg;
class QDropEvent;
class StorageItem;
class FolderItem;

// Copy's end: downloads the object's items and puts it on the clipboard, or
// destroys it (with its temporary folder) when the download fails.
void PlaceOnClipboard(CStorageDataObject *object);

// Drags object out of dragSource (a move preferred). The folder whose items
// are dragged is marked for listing again; after a move, tree (when given)
// lists it again at once by its path.
void RunStorageDrag(QObject *dragSource, CStorageDataObject *object, FolderItem *folder, CFolderView *tree);

// A drag left or dropped: the held data no longer tells of a move.
inline void LetGoOfHeldData(QPointer<QMimeData> &held)
{
    WriteMoveFlag(held, false);
    held = nullptr;
}

class CFolderViewDrop : public QObject {
    Q_OBJECT
public:
    // Registers the drop target and the drag start on the view's tree.
    explicit CFolderViewDrop(CFolderView *view);

    bool CanCopy() const;
    void Copy();
    bool CanPaste() const;
    void Paste();

    // 0 when the data may be dropped on the folder (*move: a move inside the
    // same account); non-zero when not.
    int CanDropOn(StorageItem *target, const QMimeData *data, bool *move = nullptr) const;
    // 0 taken, 1 refused, -1 the data's file list could not be read.
    int PerformDrop(StorageItem *target, const QMimeData *data, Qt::DropAction *effect, bool movesAllowed);
    // A drop event onto the folder: PerformDrop with moves allowed when the
    // source allows them; the event accepted with the effect, or ignored.
    bool DropOn(StorageItem *target, QDropEvent *event);
    // Runs the uploads (and for a move the deletions) of the recorded drop.
    void UploadDroppedFiles();
    // Data object of a folder for Copy and drags; null when none can be made.
    CStorageDataObject *MakeFolderDataObject(StorageItem *folder) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A drop as it was recorded, kept apart from the next one.
    struct RecordedDrop {
        QStringList files;
        StorageInfo source;
        bool move = false;
        QString targetPath;
        // This program's own data object whose files are read, and their
        // folder (the object may go before the uploads are over).
        QPointer<CStorageDataObject> reader;
        QString readFolder;
        // A move: what each source item held before its download, by path.
        QHash<QString, QList<RemoteTreeEntry>> sourceTrees;
    };

    int CheckDrop(const StorageInfo &info, StorageItem *target, bool *move) const;
    void StartFolderDrag(const QPoint &screenPos);
    bool OnDragEvent(QEvent *event);
    // The remote name of each file; false (with a message) at the first
    // one that is no item's name.
    bool RemoteNamesOf(const QStringList &files, QStringList &remoteNames);
    // The files to upload after asking about each name the target holds,
    // with remoteNames cut down to theirs; false when the user cancels.
    bool ChooseUploads(FolderItem *target, const QStringList &files, QStringList &remoteNames,
                       QStringList &uploads);
    // Uploads the chosen files; a move then deletes the sources once they
    // are stored completely.
    void UploadChosen(const RecordedDrop &drop, const QStringList &uploads, const QStringList &remoteNames);
    bool StoredCompletely(const QString &destination, const QStringList &remoteNames, const QStringList &sources,
                          const QList<int> &types);
    bool SourcesUnchanged(const RecordedDrop &drop, const QString &destination, const QStringList &remoteNames,
                          const QStringList &sources, const QList<int> &types);
    bool DeleteSources(const QStringList &sources, const QList<int> &types);
    void ShowNotice();

    CFolderView *m_view;
    StorageInfo m_dragOver;
    QPointer<QMimeData> m_held;
    bool m_move = false;
    StorageInfo m_dropData;
    QString m_dropTargetPath;
    QHash<QString, QList<RemoteTreeEntry>> m_sourceTrees;
    QStringList m_droppedFiles;
    QPointer<CStorageDataObject> m_dropReader;
    QString m_dropReadFolder;
    bool m_firstUploadNotice = true;
    DragStartTracker m_dragStart;
};
