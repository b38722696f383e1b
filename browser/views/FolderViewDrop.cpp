/*
 * Carries folders out of the tree and files into it, by clipboard or by drag. A folder going out
 * becomes a CStorageDataObject with a temporary folder. Data coming in, pasted or dropped, passes
 * through PerformDrop, which checks the target and records the drop in members; UploadDroppedFiles
 * then takes that record, at once for a move and from the event loop for a copy. It lists the
 * target afresh, asks about names already there and uploads the rest. A move deletes its sources
 * last, after their stored copies and their present content have been checked.
 */
#include "FolderViewDrop.h"

#include "ActionFailure.h"
#include "BrowserApp.h"
#include "EntryName.h"
#include "FolderView.h"
#include "HandedOutFolders.h"
#include "ItemPaths.h"
#include "LocalFiles.h"
#include "MessageService.h"
#include "MoveNameCheck.h"
#include "ProgressDlg.h"
#include "RemoteMove.h"
#include "ResourceIds.h"
#include "StorageDropSource.h"
#include "StorageLibrary.h"
#include "WaitCursor.h"
#include "Wrappers.h"

#include <QApplication>
#include <QClipboard>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {

// Ends this program's reading of a data object's files once a drop's
// uploads are over, whichever way they end; a folder whose object went
// meanwhile goes with its last reader.
struct ReadScope {
    // Turns null by itself when the object is destroyed during the uploads; the folder's path is
    // kept beside it for that case.
    QPointer<CStorageDataObject> object;
    QString folder;
    ~ReadScope()
    {
        // Files from another program have neither an object nor a folder here, and then there is
        // nothing to end.
        if (object)
            object->EndRead();
        else if (!folder.isEmpty())
            ReleaseReadFolder(folder);
    }
};

const QString kSyncNotice = QStringLiteral(
    "If you want to see this file on your Tavix box, you need to sync it. On the box, go to the "
    "Storage control panel and access the refresh tab.");

// "docs" and "a.txt" give "docs/a.txt"; an empty folder gives "a.txt" without a leading slash.
QString JoinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString BaseName(const QString &localPath)
{
    QString path = localPath;
    // Trailing slashes go first, or "/tmp/x/" would give an empty name instead of "x". A path
    // without a slash is returned whole, as lastIndexOf then gives -1 and the cut starts at 0.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The root and the folders share the FolderItem type, so both pass; a file or null gives null.
FolderItem *AsFolder(StorageItem *item)
{
    return item && item->GetKind() != kFileKind ? static_cast<FolderItem *>(item) : nullptr;
}

} // namespace

// Qt delivers the mouse and drag events of an item view to its viewport, so the filter and the
// drop setting go there and not on the tree itself.
CFolderViewDrop::CFolderViewDrop(CFolderView *view) : QObject(view), m_view(view)
{
    QWidget *viewport = view->TreeControl()->viewport();
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(this);
}

bool CFolderViewDrop::CanCopy() const
{
    StorageItem *selected = m_view->GetSelectedItem();
    return selected && selected->GetKind() == kFolderKind;
}

// Expects a folder below the root, because the parent's path is recorded as the source; CheckDrop
// later compares the target with it. Returns null when no temporary folder could be made. The
// caller takes over the object.
CStorageDataObject *CFolderViewDrop::MakeFolderDataObject(StorageItem *folder) const
{
    const QString temp = MakeTempFolder();
    if (temp.isEmpty())
        return nullptr;
    auto *object = new CStorageDataObject;
    object->connection = m_view->Connection();
    object->SetTempFolder(temp);
    object->SetSource(true, m_view->AccountLabel(), GetItemPath(folder->parent));
    object->AddItem(GetItemPath(folder), kLibraryFolder);
    return object;
}

void CFolderViewDrop::Copy()
{
    StorageItem *selected = m_view->GetSelectedItem();
    if (!selected || selected->GetKind() != kFolderKind)
        return;
    PlaceOnClipboard(MakeFolderDataObject(selected));
}

// Needs a connection and a folder or the root selected, and applies the same target check as a
// drop, so a folder cannot be pasted into itself.
bool CFolderViewDrop::CanPaste() const
{
    StorageItem *selected = m_view->GetSelectedItem();
    if (!selected || selected->GetKind() == kFileKind || !m_view->Connection())
        return false;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return HasFileDrop(data) && CanDropOn(selected, data) == 0;
}

void CFolderViewDrop::Paste()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    Qt::DropAction effect = Qt::IgnoreAction;
    // Moves are not allowed here, so a paste copies and leaves its sources in place. A missing
    // selection is refused by PerformDrop.
    PerformDrop(m_view->GetSelectedItem(), data, &effect, false);
}

// Returns 0 when the target may take the items and 1 when it may not. The optional move is set to
// true only for items of this same account coming from a different folder; all other outcomes
// leave it false.
int CFolderViewDrop::CheckDrop(const StorageInfo &info, StorageItem *target, bool *move) const
{
    if (move)
        *move = false;
    if (!target || target->GetKind() == kFileKind)
        return 1;
    // Items with no recorded source, or from another account, can be copied to any folder, but not
    // moved.
    if (info.bucketName.isEmpty() || info.sourceFolder.isEmpty() ||
        info.bucketName.compare(m_view->AccountLabel(), Qt::CaseInsensitive) != 0)
        return 0;
    const QString targetPath = GetItemPath(target).toLower();
    // The items are already in this folder, so there is nothing to do.
    if (targetPath == info.sourceFolder.toLower())
        return 1;
    if (info.sourceIsFolder) {
        for (const QString &folder : info.folderPaths) {
            const QString path = folder.toLower();
            // A folder may not go into itself or below itself. The character after the shared
            // start has to be a slash: dragging "docs/a" refuses "docs/a" and "docs/a/b" but
            // allows "docs/ab".
            if (targetPath.startsWith(path) &&
                (targetPath.size() == path.size() || targetPath.at(path.size()) == QLatin1Char('/')))
                return 1;
        }
    }
    if (move)
        *move = true;
    return 0;
}

int CFolderViewDrop::CanDropOn(StorageItem *target, const QMimeData *data, bool *move) const
{
    StorageInfo info;
    ReadStorageInfo(data, info);
    return CheckDrop(info, target, move);
}

// Returns 0 when the drop was taken, 1 when it was refused and -1 when its local files could not
// be read. For a copy, 0 comes before anything is uploaded. The effect is set back to IgnoreAction
// on the failures that follow its choice.
int CFolderViewDrop::PerformDrop(StorageItem *target, const QMimeData *data, Qt::DropAction *effect,
                                 bool movesAllowed)
{
    bool move = false;
    if (!target || CanDropOn(target, data, &move) != 0)
        return 1;
    // Only this program's own objects tell which remote items they hold; a
    // move of another program's files (another run of this program) would
    // delete by names guessed from local ones, so it is a copy.
    auto *object = qobject_cast<const CStorageDataObject *>(data);
    if (!movesAllowed || !object)
        move = false;
    *effect = move ? Qt::MoveAction : Qt::CopyAction;
    AS3_Connection *connection = m_view->Connection();
    Storage().BeginUploadTransaction(connection);
    ReadStorageInfo(data, m_dropData);
    // The path is kept instead of the record, which a listing made before the upload may destroy.
    m_dropTargetPath = GetItemPath(target);
    m_move = move;
    if (move) {
        // Names that would not come back the same are refused before
        // anything is downloaded, stored or deleted.
        // What each item holds is noted before the download: what another
        // client stores into a source from now on is told apart before the
        // source is deleted.
        QString offending;
        QList<QList<RemoteTreeEntry>> trees;
        if (!MoveNamesSurvive(connection, object->ItemPaths(), object->ItemKinds(), &offending, trees)) {
            if (!offending.isEmpty())
                MessageService::Show(m_view->window(),
                                     QStringLiteral("\"%1\" cannot be moved: its name would change on the way "
                                                    "through a local file.").arg(offending));
            *effect = Qt::IgnoreAction;
            return 1;
        }
        m_sourceTrees.clear();
        // The trees are filed under the remote paths of the items, where SourcesUnchanged looks
        // them up again.
        for (qsizetype i = 0; i < trees.size(); ++i)
            m_sourceTrees.insert(object->ItemPaths()[i], trees[i]);
    }
    if (!ReadLocalFiles(data, m_droppedFiles)) {
        *effect = Qt::IgnoreAction;
        return -1;
    }
    // Null for another program's data. For this program's own object, the reader and its folder
    // are noted so that ReadScope can end the reading after the uploads.
    m_dropReader = qobject_cast<CStorageDataObject *>(const_cast<QMimeData *>(data));
    m_dropReadFolder = m_dropReader ? m_dropReader->TempFolder() : QString();
    // A move runs to its end before this returns, so the drag's source gets its answer after the
    // uploads. A copy waits for the event loop, which lets the drop event finish first.
    if (move)
        UploadDroppedFiles();
    else
        QTimer::singleShot(0, this, &CFolderViewDrop::UploadDroppedFiles);
    return 0;
}

namespace {

// What a failed upload of item i of a paste or drop leaves undone.
QString NotUploadedText(const QStringList &names, qsizetype i, const QString &folder)
{
    // With five names and i = 2, two items come after it and the text says "the 2 items after it";
    // for i = 3 it says "the 1 item". The last name is reported alone.
    const qsizetype after = names.size() - 1 - i;
    if (after == 0)
        return QStringLiteral("%1 was not uploaded to %2.").arg(names[i], ShownPath(folder));
    return QStringLiteral("%1 and the %2 item%3 after it were not uploaded to %4.")
        .arg(names[i])
        .arg(after)
        .arg(after > 1 ? QStringLiteral("s") : QString())
        .arg(ShownPath(folder));
}

} // namespace

// Takes over the object: it is deleted when the download fails, and belongs to the clipboard once
// setMimeData has been called. That is why the later return does not delete it.
void PlaceOnClipboard(CStorageDataObject *object)
{
    if (!object)
        return;
    ActionFailure action(QStringLiteral("Nothing was copied to the clipboard."));
    // The files are fetched before the object is offered, so a failed download leaves the previous
    // clipboard content in place.
    if (!object->DownloadNow()) {
        delete object;
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(object);
    // The clipboard gives back another program's data when the window
    // system did not let this program take it: the user would paste those
    // files believing they are the ones just copied.
    if (clipboard->mimeData() != object) {
        MessageService::Show(QApplication::activeWindow(),
                             QStringLiteral("The files were downloaded, but they could not be placed on the "
                                            "clipboard: the window system did not let this program take it "
                                            "over. Paste would still give what was on the clipboard before."));
        return;
    }
    if (CBrowserApp *app = CBrowserApp::Instance())
        app->SetClipboardObject(object);
}

void RunStorageDrag(QObject *dragSource, CStorageDataObject *object, FolderItem *folder, CFolderView *tree)
{
    object->SetPreferredEffect(1);
    auto *drag = new CStorageDropSource(dragSource, object, Qt::LeftButton);
    folder->enumerated = 0;
    // The path is taken before the drag runs its own event loop, during which the folder's record
    // may go. After the drag the folder is found by this path again.
    const QString path = GetItemPath(folder);
    // Qt deletes the drag (and the object) when the drop is over.
    if (drag->Run() == Qt::MoveAction && tree)
        tree->RefreshFolderByPath(path, false, false, nullptr);
}

// Runs the recorded drop in a fixed order: take the record, check the names, list the target, ask
// about replacements, upload. An early return at any of these steps uploads nothing.
void CFolderViewDrop::UploadDroppedFiles()
{
    // Copied: a second drop may replace the recorded one meanwhile.
    const RecordedDrop drop{m_droppedFiles, m_dropData, m_move, m_dropTargetPath, m_dropReader, m_dropReadFolder,
                            m_sourceTrees};
    m_droppedFiles.clear();
    m_sourceTrees.clear();
    m_dropReader = nullptr;
    m_dropReadFolder.clear();
    // Stands before the first return, so the reading of the files ends on every way out of this
    // method.
    const ReadScope reading{drop.reader, drop.readFolder};
    FolderItem *target = AsFolder(FindItemByPath(m_view->RootItem(), drop.targetPath));
    QStringList remoteNames;
    if (!target || drop.files.isEmpty() || !RemoteNamesOf(drop.files, remoteNames))
        return;
    ActionFailure action(QStringLiteral("Nothing was uploaded to %1.").arg(ShownPath(drop.targetPath)));
    WaitCursor wait;
    // Another client may have stored into the folder since it was listed:
    // the names are checked against a listing made now.
    if (!m_view->RefreshFolder(target, true, false, nullptr))
        return;
    // The listing may have replaced the records, so the target is looked up a second time by its
    // path.
    target = AsFolder(FindItemByPath(m_view->RootItem(), drop.targetPath));
    QStringList uploads;
    if (!target || !ChooseUploads(target, drop.files, remoteNames, uploads) || uploads.isEmpty())
        return;
    UploadChosen(drop, uploads, remoteNames);
}

// Fills remoteNames in step with files, one name for each file at the same index. The first name
// that cannot be used shows a message and ends the whole drop, before the target is listed or
// anything is stored.
bool CFolderViewDrop::RemoteNamesOf(const QStringList &files, QStringList &remoteNames)
{
    // A name the storage would take for a path ("a%2Fb" is "a/b") or for no
    // item ("%2E%2E" is "..") refuses the whole drop, as the library refuses
    // a folder holding one.
    remoteNames.clear();
    for (const QString &file : files) {
        const QString localName = BaseName(file);
        const QString remoteName = LocalNameToRemote(localName);
        if (!IsEntryName(remoteName)) {
            MessageService::Show(m_view->window(), RefusedLocalNameMessage(localName, remoteName));
            return false;
        }
        // In the raw listing the name is the whole key: the key object is
        // never replaced, or no file of the account could be read again.
        if (IsRawListing() && IsKeyObjectName(remoteName)) {
            MessageService::Show(m_view->window(), KeyObjectKeptMessage());
            return false;
        }
        // Two dropped items of one name in the storage ("a b" and "a%20b", or
        // r.txt from two folders): the second would replace the first.
        const qsizetype earlier = remoteNames.indexOf(remoteName);
        if (earlier >= 0) {
            MessageService::Show(m_view->window(),
                                 SharedRemoteNameMessage(BaseName(files[earlier]), localName, remoteName));
            return false;
        }
        remoteNames.append(remoteName);
    }
    return true;
}

// Yes replaces the item, Cancel ends the whole drop, and another answer skips that one file. Files
// a, b and c with a No for b leave a and c in both uploads and remoteNames, still in step. True
// with empty uploads means that all were skipped.
bool CFolderViewDrop::ChooseUploads(FolderItem *target, const QStringList &files, QStringList &remoteNames,
                                    QStringList &uploads)
{
    // Names that exist already are replaced only when the user says so.
    QStringList chosenNames;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (FindItemByPath(target, remoteNames[i])) {
            const auto answer = MessageService::AskBeforeDestroying(
                m_view->window(), QStringLiteral("\"%1\" already exists in this folder. Do you want to replace it?")
                                      .arg(remoteNames[i]));
            if (answer == QMessageBox::Cancel)
                return false;
            if (answer != QMessageBox::Yes)
                continue;
        }
        uploads.append(files[i]);
        chosenNames.append(remoteNames[i]);
    }
    // Assigned after the loop, which still reads the full list by the index of files.
    remoteNames = chosenNames;
    return true;
}

void CFolderViewDrop::UploadChosen(const RecordedDrop &drop, const QStringList &uploads,
                                   const QStringList &remoteNames)
{
    const QString &targetPath = drop.targetPath;
    // In the raw listing a name is the whole key, so nothing is put in front of it.
    const QString destination = IsRawListing() ? QString() : targetPath;
    AS3_Connection *connection = m_view->Connection();
    QStringList sources;
    QList<int> types;
    ActionFailure action(QStringLiteral("Nothing was uploaded to %1.").arg(ShownPath(targetPath)));
    {
        CProgressDlg dlg(IDD_UPLOAD_PROGRESS);
        dlg.Show();
        unsigned total = 0;
        quint64 bytes = 0;
        for (const QString &file : uploads) {
            // Both totals are summed over all uploads first, so one progress dialog covers the
            // whole drop.
            total += static_cast<unsigned>(CountLocalItems(file, true));
            bytes += LocalTreeBytes(file);
        }
        dlg.SetTotal(total);
        dlg.SetTotalBytes(bytes);
        for (qsizetype i = 0; i < uploads.size(); ++i) {
            const QString remotePath = JoinPath(destination, remoteNames[i]);
            // Set before each upload, so that a failure names this item and counts the ones after
            // it.
            action.SetWhat(NotUploadedText(remoteNames, i, targetPath));
            // A failure or a cancel ends the drop here. A move has deleted nothing by then, as its
            // sources are dealt with after the last upload.
            if (RunUpload(connection, &dlg, remotePath, uploads[i]) != 0 || dlg.IsCancelRequested()) {
                dlg.Close();
                m_view->RefreshFolderByPath(targetPath, true, true, nullptr);
                return;
            }
            if (drop.move) {
                // Reached for each uploaded item of a move, so sources, types and remoteNames
                // share their indexes. The kind comes from the local copy: a directory stands for
                // a remote folder.
                sources.append(JoinPath(drop.source.sourceFolder, remoteNames[i]));
                types.append(QFileInfo(uploads[i]).isDir() ? kLibraryFolder : kLibraryFile);
            }
        }
    }

    CProgressDlg refresh(IDD_LISTING_PROGRESS);
    refresh.Show();
    refresh.setWindowTitle(QStringLiteral("Refresh"));
    action.SetWhat(drop.move ? QStringLiteral("The items were stored in %1 and kept where they were.")
                                   .arg(ShownPath(targetPath))
                             : QStringLiteral("The items were uploaded to %1, but its list was not read again.")
                                   .arg(ShownPath(targetPath)));
    if (drop.move && !sources.isEmpty()) {
        // The order matters: the deletion comes last and is reached only when both checks have
        // passed. If one of the three fails, the target is listed and the method ends without the
        // notice.
        if (!StoredCompletely(destination, remoteNames, sources, types) ||
            !SourcesUnchanged(drop, destination, remoteNames, sources, types) ||
            !DeleteSources(sources, types)) {
            refresh.Close();
            m_view->RefreshFolderByPath(targetPath, true, true, nullptr);
            return;
        }
        // After a move two lists are out of date: the folder the items left is read again first,
        // then the target.
        m_view->RefreshFolderByPath(drop.source.sourceFolder, true, false, &refresh);
    }
    m_view->RefreshFolderByPath(targetPath, true, false, &refresh);
    ShowNotice();
    refresh.Close();
}

bool CFolderViewDrop::StoredCompletely(const QString &destination, const QStringList &remoteNames,
                                       const QStringList &sources, const QList<int> &types)
{
    // A folder's source goes only when the destination holds at least as
    // many files as the source does.
    AS3_Connection *connection = m_view->Connection();
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // Single files are not counted; for them the success of RunUpload is enough.
        if (types[i] != kLibraryFolder)
            continue;
        const QString stored = JoinPath(destination, remoteNames[i]);
        const int there = Storage().GetFileCount(connection, ToLibraryText(stored), kLibraryFolder, 0);
        const int here = Storage().GetFileCount(connection, ToLibraryText(sources[i]), kLibraryFolder, 0);
        // With 12 files in the source, 11 at the destination stop the move, while 15 pass, because
        // the destination may have held others before. A source count below zero is a failed one
        // and stops it too; a failed count at the destination is below any valid source count.
        if (here < 0 || there < here) {
            MessageService::Show(m_view->window(),
                                 QStringLiteral("\"%1\" was not stored completely; it is kept where it was.")
                                     .arg(sources[i]));
            return false;
        }
    }
    return true;
}

// Lists the sources again and compares them with the trees noted before the download. It runs
// after the uploads and right before the deletion, so a change made during the transfer is
// noticed.
bool CFolderViewDrop::SourcesUnchanged(const RecordedDrop &drop, const QString &destination,
                                       const QStringList &remoteNames, const QStringList &sources,
                                       const QList<int> &types)
{
    // What another client stored or replaced in a source during the move
    // was not copied: the sources are then kept whole.
    QList<QList<RemoteTreeEntry>> now;
    CProgressDlg dlg(IDD_LISTING_PROGRESS);
    dlg.Show();
    const int result = ListRemoteItems(m_view->Connection(), &dlg, sources, types, now);
    dlg.Close();
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const auto before = drop.sourceTrees.constFind(sources[i]);
        // The result is tested first, so now is not read after a failed listing. A failed listing
        // or a source without a noted tree counts as changed, which keeps the sources.
        if (result != 0 || before == drop.sourceTrees.constEnd() || !FirstEntryChanged(*before, now[i]).isEmpty()) {
            MessageService::Show(m_view->window(),
                                 ChangedWhileMovedMessage(sources[i], JoinPath(destination, remoteNames[i])));
            return false;
        }
    }
    return true;
}

// Deletes the sources in order and stops at the first failure or cancel; the ones after it are not
// touched. False keeps the caller from going on as if the move were complete.
bool CFolderViewDrop::DeleteSources(const QStringList &sources, const QList<int> &types)
{
    AS3_Connection *connection = m_view->Connection();
    CProgressDlg dlg(IDD_DELETE_PROGRESS);
    dlg.Show();
    unsigned total = 0;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const int count = Storage().GetFileCount(connection, ToLibraryText(sources[i]), types[i], 1);
        // A count that failed adds nothing to the total; it affects the progress shown and not
        // what is deleted.
        if (count > 0)
            total += static_cast<unsigned>(count);
    }
    dlg.SetTotal(total);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (RunDelete(connection, &dlg, sources[i], types[i], 1) != 0 || dlg.IsCancelRequested())
            return false;
    }
    return true;
}

void CFolderViewDrop::ShowNotice()
{
    if (!m_firstUploadNotice)
        return;
    // Cleared before the message shows, so another upload that ends while it is open does not show
    // it twice.
    m_firstUploadNotice = false;
    MessageService::Show(m_view->window(), kSyncNotice, QMessageBox::Ok, QMessageBox::Information);
}

void CFolderViewDrop::StartFolderDrag(const QPoint &screenPos)
{
    StorageItem *item = m_view->GetItemAtPoint(screenPos);
    if (!item || item->GetKind() != kFolderKind)
        return;
    // Null when no temporary folder could be made; then no drag starts, but the press is still
    // ended below.
    CStorageDataObject *object = MakeFolderDataObject(item);
    if (object)
        RunStorageDrag(m_view, object, static_cast<FolderItem *>(item), m_view);
    // The drag loop took the button's release.
    m_view->EndPress();
}

// Handles the four drag and drop events of the viewport and returns true for them even when the
// drag is refused, so the tree's own drag handling does not see them. Other events give false.
bool CFolderViewDrop::OnDragEvent(QEvent *event)
{
    QWidget *viewport = m_view->TreeControl()->viewport();
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *e = static_cast<QDragEnterEvent *>(event);
        // The description of the dragged items is read once on entry; the move events that follow
        // check their targets against this copy.
        ReadStorageInfo(e->mimeData(), m_dragOver);
        if (!m_view->Connection() || !HasFileDrop(e->mimeData())) {
            e->ignore();
            return true;
        }
        // The const is taken off because WriteMoveFlag changes the data while the drag is over the
        // tree.
        m_held = const_cast<QMimeData *>(e->mimeData());
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragMove: {
        auto *e = static_cast<QDragMoveEvent *>(event);
        StorageItem *item = m_view->GetItemAtPoint(viewport->mapToGlobal(e->position().toPoint()));
        bool move = false;
        if (!item || CheckDrop(m_dragOver, item, &move) != 0) {
            // Over a place that cannot take the items, the flag and the tint of the last accepted
            // folder are both taken back.
            WriteMoveFlag(m_held, false);
            m_view->SetDropHighlight(nullptr);
            e->ignore();
            return true;
        }
        m_view->SetDropHighlight(item);
        // A move is offered only when the drag's source permits one; otherwise the same drop
        // becomes a copy.
        move = move && (e->possibleActions() & Qt::MoveAction);
        WriteMoveFlag(m_held, move);
        e->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragLeave:
        LetGoOfHeldData(m_held);
        m_view->SetDropHighlight(nullptr);
        return true;
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        // The held data and the tint are let go before the drop is carried out, since a move runs
        // all its uploads inside DropOn.
        LetGoOfHeldData(m_held);
        m_view->SetDropHighlight(nullptr);
        DropOn(m_view->GetItemAtPoint(viewport->mapToGlobal(e->position().toPoint())), e);
        return true;
    }
    default:
        return false;
    }
}

// The event is accepted with the effect PerformDrop chose, copy or move. In all other cases it is
// ignored, so the source is not told of a move that did not start.
bool CFolderViewDrop::DropOn(StorageItem *target, QDropEvent *event)
{
    Qt::DropAction effect = Qt::IgnoreAction;
    const bool movesAllowed = event->possibleActions() & Qt::MoveAction;
    if (target && PerformDrop(target, event->mimeData(), &effect, movesAllowed) == 0) {
        event->setDropAction(effect);
        event->accept();
        return true;
    }
    event->ignore();
    return false;
}

bool CFolderViewDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (OnDragEvent(event))
        return true;
    // A drag may start on a folder's row, but not on the root or on empty space.
    const auto canStart = [this](const QPoint &pos) {
        StorageItem *item = CFolderView::ItemOfNode(m_view->TreeControl()->itemAt(pos));
        return item && item->GetKind() == kFolderKind;
    };
    // Drag events were handled above; what is left goes to the detector of a starting drag, which
    // calls StartFolderDrag with the point it found.
    if (m_dragStart.Filter(event, canStart, [this](const QPoint &from) { StartFolderDrag(from); }))
        return true;
    return QObject::eventFilter(watched, event);
}
