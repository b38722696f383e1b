#include "StorageDataObject.h"

#include "HandedOutFolders.h"
#include "LocalFiles.h"
#include "MessageService.h"
#include "ProgressDlg.h"
#include "ResourceIds.h"
#include "StorageLibrary.h"
#include "WaitCursor.h"
#include "Wrappers.h"

#include <QUrl>
#include <QtEndian>

namespace {

void AppendUtf16(QByteArray &out, const QString &text)
{
    for (QChar c : text) {
        const char16_t unit = qToLittleEndian(c.unicode());
        out.append(reinterpret_cast<const char *>(&unit), 2);
    }
    out.append(2, '\0');
}

} // namespace

CStorageDataObject::CStorageDataObject() = default;

CStorageDataObject::~CStorageDataObject()
{
    Reset();
}

void CStorageDataObject::Reset()
{
    if (!m_tempFolder.isEmpty()) {
        // Another program may still copy from the folder, or an upload of
        // this program still read it.
        KeepWhileRead(m_tempFolder, m_readers);
        // A list handed out while a drag only hovered names files that never
        // came: nothing of the folder is read then.
        if (m_handedOut && m_pending.isEmpty() && !m_failed)
            KeepUntilExit(m_tempFolder);
        else if (m_readers == 0)
            DeleteLocalTree(m_tempFolder);
    }
    m_tempFolder.clear();
    m_readers = 0;
    m_failed = m_move = m_deferred = m_handedOut = false;
    m_folderPaths.clear();
    m_pending.clear();
    m_itemPaths.clear();
    m_kinds.clear();
    m_localPaths.clear();
    connection = nullptr;
    m_preferredEffect = 1;
}

void CStorageDataObject::SetTempFolder(const QString &path)
{
    m_tempFolder = path;
}

void CStorageDataObject::SetSource(bool sourceIsFolder, const QString &bucketName, const QString &sourceFolder)
{
    m_sourceIsFolder = sourceIsFolder;
    m_bucket = bucketName;
    m_sourceFolder = sourceFolder;
}

void CStorageDataObject::AddItem(const QString &remotePath, int kind)
{
    if (m_failed)
        return;
    QString localPath = m_tempFolder;
    if (!localPath.endsWith(QLatin1Char('/')))
        localPath += QLatin1Char('/');
    const QString last = remotePath.startsWith(QLatin1Char('/'))
                             ? remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1)
                             : remotePath;
    const QString localName = RemoteNameToLocal(last);
    localPath += localName;
    // Two remote names with one local form ("a:b" and "a%3Ab") would be one
    // file: the second download would replace the first.
    const qsizetype clash = m_localPaths.indexOf(localPath);
    if (clash >= 0) {
        MessageService::Show(nullptr, QStringLiteral("\"%1\" and \"%2\" would be the same local file \"%3\"; they "
                                                     "cannot be copied together.")
                                          .arg(m_itemPaths[clash], remotePath, localName));
        m_failed = true;
        return;
    }
    m_pending.append(remotePath);
    m_itemPaths.append(remotePath);
    m_kinds.append(kind);
    m_localPaths.append(localPath);
    if (kind == kLibraryFolder)
        m_folderPaths.append(remotePath);
}

bool CStorageDataObject::DownloadNow()
{
    if (m_failed)
        return false;
    if (m_pending.isEmpty())
        return true;
    WaitCursor wait;
    CProgressDlg dlg(IDD_DOWNLOAD_PROGRESS);
    dlg.Show();
    const qsizetype first = m_itemPaths.size() - m_pending.size();
    unsigned total = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const int count = Storage().GetFileCount(connection, ToLibraryText(m_pending[i]), m_kinds[first + i], 0);
        if (count < 0) {
            m_failed = true;
            return false;
        }
        total += static_cast<unsigned>(count);
    }
    dlg.SetTotal(total);
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (RunDownloadTo(connection, &dlg, m_pending[i], m_localPaths[first + i], m_kinds[first + i]) != 0 ||
            dlg.IsCancelRequested()) {
            m_failed = true;
            return false;
        }
    }
    m_pending.clear();
    return true;
}

bool CStorageDataObject::EnsureDownloaded()
{
    if (m_deferred) {
        m_deferred = false;
        if (!DownloadNow())
            return false;
    }
    return !m_failed;
}

bool CStorageDataObject::LocalFiles(QStringList &paths)
{
    // Read by a drop or a paste: the files are wanted now.
    paths.clear();
    m_deferred = false;
    if (!DownloadNow())
        return false;
    ++m_readers;
    paths = m_localPaths;
    return true;
}

void CStorageDataObject::EndRead()
{
    if (m_readers > 0)
        --m_readers;
}

QByteArray CStorageDataObject::UriList() const
{
    QByteArray out;
    for (const QString &path : m_localPaths)
        out += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
    return out;
}

QByteArray CStorageDataObject::InfoBlock() const
{
    QByteArray out;
    const char16_t flag = qToLittleEndian(char16_t(m_sourceIsFolder ? 1 : 0));
    out.append(reinterpret_cast<const char *>(&flag), 2);
    AppendUtf16(out, m_bucket);
    AppendUtf16(out, m_sourceFolder);
    for (const QString &path : m_folderPaths)
        AppendUtf16(out, path);
    out.append(2, '\0');
    return out;
}

QByteArray CStorageDataObject::FormatBytes(const QString &format, bool handedOut)
{
    using namespace StorageFormats;
    if (m_failed)
        return QByteArray();
    if (format == kUriList || format == kGnomeCopiedFiles) {
        // The list names the files where they will be: a target looking at
        // it while the drag hovers gets the same valid list as at the drop.
        // Once armed (the drop is under way), the files are complete before
        // the list goes out; a failed download gives nothing.
        if (!EnsureDownloaded())
            return QByteArray();
        m_handedOut = m_handedOut || handedOut;
        if (format == kUriList)
            return UriList();
        QByteArray copied("copy");
        for (const QString &path : std::as_const(m_localPaths))
            copied += '\n' + QUrl::fromLocalFile(path).toEncoded();
        return copied;
    }
    if (format == kPreferredDropEffect) {
        const quint32 value = qToLittleEndian(m_preferredEffect);
        return QByteArray(reinterpret_cast<const char *>(&value), 4);
    }
    if (format == kStorageInfo)
        return InfoBlock();
    if (format == kStorageMove)
        return QByteArray(1, m_move ? 1 : 0);
    return QByteArray();
}

QStringList CStorageDataObject::formats() const
{
    using namespace StorageFormats;
    // A failed object offers no file list: a target that asked would get an
    // empty one, which file managers take for a list and fail on.
    if (m_failed || m_localPaths.isEmpty())
        return {kPreferredDropEffect, kStorageInfo};
    return {kPreferredDropEffect, kUriList, kGnomeCopiedFiles, kStorageInfo};
}

bool CStorageDataObject::hasFormat(const QString &mimeType) const
{
    using namespace StorageFormats;
    // Asked by another program just before it reads the list after a drop:
    // the armed download runs now, so that a failure refuses the list
    // instead of handing out an empty one.
    if (m_deferred && (mimeType == kUriList || mimeType == kGnomeCopiedFiles))
        const_cast<CStorageDataObject *>(this)->EnsureDownloaded();
    return formats().contains(mimeType);
}

QVariant CStorageDataObject::retrieveData(const QString &mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    // Qt asks on behalf of whoever reads the data; the program's own panes
    // read through LocalFiles, so a request here comes from another program.
    const QByteArray bytes = const_cast<CStorageDataObject *>(this)->FormatBytes(mimeType, true);
    if (bytes.isEmpty())
        return QVariant();
    return bytes;
}

bool HasFileDrop(const QMimeData *data)
{
    return data && data->hasFormat(StorageFormats::kUriList);
}

namespace {

// One zero-terminated UTF-16LE string from pos; false at the block's end.
bool TakeUtf16(const QByteArray &block, qsizetype &pos, QString &text)
{
    text.clear();
    while (pos + 1 < block.size()) {
        const char16_t unit = qFromLittleEndian<char16_t>(block.constData() + pos);
        pos += 2;
        if (unit == 0)
            return true;
        text.append(QChar(unit));
    }
    return false;
}

} // namespace

bool ReadStorageInfo(const QMimeData *data, StorageInfo &info)
{
    info = StorageInfo();
    if (!data || !data->hasFormat(StorageFormats::kStorageInfo))
        return false;
    const QByteArray block = data->data(StorageFormats::kStorageInfo);
    if (block.size() < 2)
        return false;
    info.sourceIsFolder = qFromLittleEndian<char16_t>(block.constData()) != 0;
    qsizetype pos = 2;
    if (!TakeUtf16(block, pos, info.bucketName) || !TakeUtf16(block, pos, info.sourceFolder))
        return false;
    QString path;
    while (TakeUtf16(block, pos, path) && !path.isEmpty())
        info.folderPaths.append(path);
    return !info.bucketName.isEmpty() && !info.sourceFolder.isEmpty();
}

bool ReadMoveFlag(const QMimeData *data, bool &move)
{
    if (!data)
        return false;
    const QByteArray block = data->data(StorageFormats::kStorageMove);
    if (block.isEmpty())
        return false;
    move = block[0] != 0;
    return true;
}

bool WriteMoveFlag(const QMimeData *data, bool move)
{
    auto *object = qobject_cast<CStorageDataObject *>(const_cast<QMimeData *>(data));
    if (!object)
        return false;
    object->SetMoveFlag(move);
    return true;
}

bool ReadLocalFiles(const QMimeData *data, QStringList &paths)
{
    paths.clear();
    if (auto *object = qobject_cast<CStorageDataObject *>(const_cast<QMimeData *>(data)))
        return object->LocalFiles(paths);
    if (!HasFileDrop(data))
        return false;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return !paths.isEmpty();
}
