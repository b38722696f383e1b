// Remote files and folders leaving a pane, for the clipboard and for drags.
// Other programs see ordinary local files ("text/uri-list" and
// "x-special/gnome-copied-files") in the object's temporary folder. The list
// is valid from the start (a drag target may look at it while hovering);
// the files are downloaded before a drop or a paste takes them (Copy: before
// the object goes on the clipboard; a drag: at the release, or when the list
// is asked for after the drop). A failed object offers no list. The panes also
// read where the items came from ("AS3StorageInfo") and tell the dragging
// side whether a drop will be a move inside the storage ("AS3StorageMove").
#pragma once

#include <cirrola.h>

#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QList>

class QWidget;

namespace StorageFormats {
inline const QString kUriList = QStringLiteral("text/uri-list");
inline const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
inline const QString kPreferredDropEffect = QStringLiteral("Preferred DropEffect");
inline const QString kStorageInfo = QStringLiteral("AS3StorageInfo");
inline const QString kStorageMove = QStringLiteral("AS3StorageMove");
} // namespace StorageFormats

// Item kinds as the library counts them.
constexpr int kLibraryFile = AS3_ITEM_FILE;
constexpr int kLibraryFolder = AS3_ITEM_FOLDER;

class CStorageDataObject : public QMimeData {
    Q_OBJECT
public:
    CStorageDataObject();
    // Removes the temporary folder, unless its files were handed to another
    // program: then the folder stays until this program ends.
    ~CStorageDataObject() override;

    AS3_Connection *connection = nullptr;  // not owned

    void SetTempFolder(const QString &path);
    void SetSource(bool sourceIsFolder, const QString &bucketName, const QString &sourceFolder);
    // kind: kLibraryFile or kLibraryFolder. An item whose local file would be
    // that of an item added before fails the object, with a message.
    void AddItem(const QString &remotePath, int kind);
    // Downloads every item not yet downloaded under the Download dialog; true
    // when everything is local. A failure (or Cancel) marks the object failed.
    bool DownloadNow();
    void SetDeferredDownload(bool armed) { m_deferred = armed; }
    void SetPreferredEffect(quint32 effect) { m_preferredEffect = effect; }
    void SetMoveFlag(bool move) { m_move = move; }
    // Back to the empty state; the temporary folder goes.
    void Reset();

    bool IsFailed() const { return m_failed; }
    QString TempFolder() const { return m_tempFolder; }
    // The remote items in the order they were added, and their kinds.
    const QStringList &ItemPaths() const { return m_itemPaths; }
    const QList<int> &ItemKinds() const { return m_kinds; }
    // The local files for this program's own panes (the deferred download
    // runs first when armed); false when the object failed. On success the
    // caller reads them until it calls EndRead (or, when the object is gone
    // by then, ReleaseReadFolder of its temporary folder).
    bool LocalFiles(QStringList &paths);
    void EndRead();

    // The bytes of one format, exactly as consumers receive them (empty for
    // an unknown format or a failed object). handedOut: the consumer is
    // another program, which may copy from the folder after we let go.
    QByteArray FormatBytes(const QString &format, bool handedOut);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    bool EnsureDownloaded();
    QByteArray UriList() const;
    QByteArray InfoBlock() const;

    bool m_failed = false;
    bool m_deferred = false;
    bool m_move = false;
    bool m_handedOut = false;
    int m_readers = 0;   // this program's readers of the files (LocalFiles)
    bool m_sourceIsFolder = false;
    quint32 m_preferredEffect = 1;
    QString m_tempFolder;
    QString m_bucket;
    QString m_sourceFolder;
    QStringList m_folderPaths;
    QStringList m_pending;      // remote paths still to download
    QStringList m_itemPaths;    // every remote path added
    QList<int> m_kinds;
    QStringList m_localPaths;
};

// Checks on any incoming data (the clipboard's, a drop's).
bool HasFileDrop(const QMimeData *data);
struct StorageInfo {
    bool sourceIsFolder = false;
    QString bucketName;
    QString sourceFolder;
    QStringList folderPaths;
};
// True when "AS3StorageInfo" was read and names a bucket and a folder.
bool ReadStorageInfo(const QMimeData *data, StorageInfo &info);
// True with the flag when "AS3StorageMove" could be read.
bool ReadMoveFlag(const QMimeData *data, bool &move);
// Only this program's own data objects take the flag.
bool WriteMoveFlag(const QMimeData *data, bool move);
// The local paths of the data's file list, as they are ("%", blanks,
// newlines and non-ASCII names unchanged); false when it cannot be read.
bool ReadLocalFiles(const QMimeData *data, QStringList &paths);
