/*
 * Reads the program's strings, menus, shortcuts, toolbars and images from the compiled-in Qt
 * resource set. Readers register that set through LoadResources before opening anything in it, and
 * each JSON file is parsed once, on first use, then kept for the rest of the run. The menu,
 * accelerator and toolbar loaders find their entry by id, build a local result and assign it to
 * the caller's object only after every check has passed, so that object is unchanged when they
 * return false.
 */
#include "Resources.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Stays outside any namespace because Q_INIT_RESOURCE declares an external function, which would
// otherwise be looked up in the wrong scope.
static void InitBrowserResources()
{
    Q_INIT_RESOURCE(browser);
}

void LoadResources()
{
    // The comma expression runs the registration while initialising the static, so later calls do
    // nothing.
    static const bool loaded = (InitBrowserResources(), true);
    (void)loaded;
}

namespace {
QHash<int, QString> ParseStrings()
{
    LoadResources();
    QHash<int, QString> result;
    QFile file(QStringLiteral(":/browser/strings.json"));
    // An unreadable file yields an empty table, which ResourceString then keeps; each lookup gives
    // an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonArray strings = QJsonDocument::fromJson(file.readAll()).object()
                                   .value(QStringLiteral("strings")).toArray();
    for (const QJsonValue &value : strings) {
        const QJsonObject obj = value.toObject();
        // A missing id is stored under 0, and a repeated id replaces the earlier text.
        result.insert(obj.value(QStringLiteral("id")).toInt(), obj.value(QStringLiteral("text")).toString());
    }
    return result;
}
} // namespace

QString ResourceString(int id)
{
    static const QHash<int, QString> strings = ParseStrings();
    return strings.value(id);
}

QIcon ProgramIcon()
{
    LoadResources();
    return QIcon(QStringLiteral(":/browser/icon.png"));
}

QPixmap ResourceBitmap(int id)
{
    LoadResources();
    // Id 128 gives ":/browser/bitmap128.png"; an id without an image gives a null pixmap.
    return QPixmap(QStringLiteral(":/browser/bitmap%1.png").arg(id));
}

namespace {
QJsonObject MenuData()
{
    LoadResources();
    QFile file(QStringLiteral(":/browser/menus.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

const QJsonObject &MenuSet()
{
    // A failed read is kept as well: the object stays empty and every later FindResource finds
    // nothing.
    static const QJsonObject data = MenuData();
    return data;
}

// The entry with `id` of the array `kind` of menus.json; empty when absent.
QJsonObject FindResource(const QString &kind, int id)
{
    const QJsonArray entries = MenuSet().value(kind).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject obj = value.toObject();
        // The default of -1 keeps an entry without a numeric id from matching a request for id 0.
        // The first match wins.
        if (obj.value(QStringLiteral("id")).toInt(-1) == id)
            return obj;
    }
    return {};
}

bool IsSeparatorEntry(const QJsonObject &obj)
{
    return obj.value(QStringLiteral("separator")).toBool(false);
}

// A command id: a positive number below 0x10000 (the low word of a command).
int CommandId(const QJsonObject &obj, const char *key)
{
    // Zero stands for "no valid command": 57664 is returned as it is, while 65536, -5, 1.5 or a
    // missing key all give 0. Callers that need a command check for this.
    const int id = obj.value(QLatin1String(key)).toInt(0);
    return id > 0 && id <= 0xFFFF ? id : 0;
}
} // namespace

bool LoadMenuResource(int id, MenuResource &menu)
{
    const QJsonObject obj = FindResource(QStringLiteral("menus"), id);
    if (obj.isEmpty())
        return false;
    MenuResource result;
    result.id = id;
    const QJsonArray popups = obj.value(QStringLiteral("popups")).toArray();
    for (const QJsonValue &popupValue : popups) {
        const QJsonObject popupObj = popupValue.toObject();
        MenuPopupResource popup;
        popup.text = popupObj.value(QStringLiteral("text")).toString();
        popup.rightAligned = popupObj.value(QStringLiteral("rightAligned")).toBool(false);
        // One untitled popup or bad item rejects the whole menu, so a partly built menu never
        // reaches the caller.
        if (popup.text.isEmpty())
            return false;
        const QJsonArray items = popupObj.value(QStringLiteral("items")).toArray();
        for (const QJsonValue &itemValue : items) {
            const QJsonObject itemObj = itemValue.toObject();
            MenuItemResource item;
            // Separators skip the id and text checks and are appended with the item's default
            // values, keeping their place in the order.
            if (!IsSeparatorEntry(itemObj)) {
                item.id = CommandId(itemObj, "id");
                item.text = itemObj.value(QStringLiteral("text")).toString();
                if (item.id == ID_SEPARATOR || item.text.isEmpty())
                    return false;
            }
            popup.items.append(item);
        }
        result.popups.append(popup);
    }
    if (result.popups.isEmpty())
        return false;
    menu = result;
    return true;
}

bool LoadAcceleratorTable(int id, QList<AcceleratorResource> &table)
{
    const QJsonObject obj = FindResource(QStringLiteral("accelerators"), id);
    if (obj.isEmpty())
        return false;
    QList<AcceleratorResource> result;
    const QJsonArray entries = obj.value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &value : entries) {
        const QJsonObject entryObj = value.toObject();
        AcceleratorResource entry;
        // Portable text is read the same way in every interface language. "Ctrl+C, Ctrl+V" parses
        // to two combinations and is rejected below; an empty string parses to none, and the count
        // test comes first so that keys[0] is read only when it exists.
        entry.keys = QKeySequence::fromString(entryObj.value(QStringLiteral("keys")).toString(),
                                              QKeySequence::PortableText);
        entry.command = CommandId(entryObj, "command");
        // One key combination per entry, and one that names a real key.
        if (entry.keys.count() != 1 || entry.keys[0].key() == Qt::Key_unknown ||
            entry.keys[0].key() == 0 || entry.command == 0)
            return false;
        result.append(entry);
    }
    if (result.isEmpty())
        return false;
    table = result;
    return true;
}

bool LoadToolbarResource(int id, ToolbarResource &toolbar)
{
    const QJsonObject obj = FindResource(QStringLiteral("toolbars"), id);
    if (obj.isEmpty())
        return false;
    ToolbarResource result;
    result.id = id;
    result.buttonWidth = obj.value(QStringLiteral("buttonWidth")).toInt(0);
    result.buttonHeight = obj.value(QStringLiteral("buttonHeight")).toInt(0);
    // Missing or non-numeric sizes were read as 0, so they fail here too.
    if (result.buttonWidth <= 0 || result.buttonHeight <= 0)
        return false;
    const QJsonArray buttons = obj.value(QStringLiteral("buttons")).toArray();
    for (const QJsonValue &value : buttons) {
        const QJsonObject buttonObj = value.toObject();
        ToolbarButtonResource button;
        if (!IsSeparatorEntry(buttonObj)) {
            button.id = CommandId(buttonObj, "id");
            button.text = buttonObj.value(QStringLiteral("text")).toString();
            // Unlike a menu item, a button may have an empty text; only its command id is
            // required.
            if (button.id == ID_SEPARATOR)
                return false;
        }
        result.buttons.append(button);
    }
    if (result.buttons.isEmpty())
        return false;
    toolbar = result;
    return true;
}
