/*
 * Turns a file name into an index into a process-wide table of icons and type names; callers can
 * store the index and trade it for either later. FileTypeIndex fills the table, one row per
 * distinct extension, while the two getters only read it and answer an index out of range with an
 * empty value. The theme is settled before any icon is fetched, because fetched icons are kept.
 */
#include "FileTypes.h"

#include "LocalFiles.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>
#include <QVector>

namespace {

struct FileType {
    QIcon icon;
    QString name;
};

struct FileTypeTable {
    QHash<QString, int> byExtension;  // lower-case extension with its dot
    QVector<FileType> types;
};

FileTypeTable &Table()
{
    static FileTypeTable table;
    return table;
}

QIcon ThemeIcon(const QStringList &names, QStyle::StandardPixmap fallback)
{
    for (const QString &name : names) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return QApplication::style()->standardIcon(fallback);
}

FileType LookUp(const QString &fileName)
{
    static const QMimeDatabase db;
    // MatchExtension judges by the name alone and opens no file, so the name need not exist on
    // this machine.
    const QMimeType mime = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    FileType type;
    type.name = mime.comment();
    type.icon = ThemeIcon({mime.iconName(), mime.genericIconName(), QStringLiteral("text-x-generic"),
                           QStringLiteral("application-x-generic")},
                          QStyle::SP_FileIcon);
    return type;
}

} // namespace

void EnsureIconTheme()
{
    // The static's initialiser runs once, so later calls cost next to nothing and do not override
    // a theme set in the meantime.
    static const bool done = [] {
        const QString current = QIcon::themeName();
        if (current.isEmpty() || current == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

int FileTypeIndex(const QString &fileName)
{
    EnsureIconTheme();
    FileTypeTable &table = Table();
    const QString extension = FileExtension(fileName).toLower();
    const auto it = table.byExtension.constFind(extension);
    if (it != table.byExtension.constEnd())
        return it.value();
    // A name without an extension is looked up as it stands once, for all of them.
    table.types.append(LookUp(extension.isEmpty() ? QStringLiteral("noextension") : QStringLiteral("x") + extension));
    // Rows are only appended, so an index once handed out stays valid. For "a.JPG" the key is
    // ".jpg" and the name looked up is "x.jpg"; a later "b.jpg" finds the key and adds no row.
    const int index = int(table.types.size() - 1);
    table.byExtension.insert(extension, index);
    return index;
}

QIcon FileTypeIcon(int index)
{
    const FileTypeTable &table = Table();
    return index >= 0 && index < table.types.size() ? table.types[index].icon : QIcon();
}

QString FileTypeName(int index)
{
    const FileTypeTable &table = Table();
    return index >= 0 && index < table.types.size() ? table.types[index].name : QString();
}

QIcon FolderIcon()
{
    EnsureIconTheme();
    static const QIcon icon = [] {
        QIcon closed = ThemeIcon({QStringLiteral("folder")}, QStyle::SP_DirClosedIcon);
        QIcon open = ThemeIcon({QStringLiteral("folder-open")}, QStyle::SP_DirOpenIcon);
        QIcon both;
        // Both pictures go into one icon: an item view paints a selected item in Selected mode and
        // so gets the open folder by itself.
        for (int size : {16, 24, 32, 48}) {
            both.addPixmap(closed.pixmap(size), QIcon::Normal);
            both.addPixmap(open.pixmap(size), QIcon::Selected);
        }
        return both;
    }();
    return icon;
}
