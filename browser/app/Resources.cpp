#include "Resources.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

static void InitBrowserResources()
{
    Q_INIT_RESOURCE(browser);
}

void LoadResources()
{
    static const bool loaded = (InitBrowserResources(), true);
    (void)loaded;
}

namespace {
QHash<int, QString> ParseStrings()
{
    LoadResources();
    QHash<int, QString> result;
    QFile file(QStringLiteral(":/browser/strings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonArray strings = QJsonDocument::fromJson(file.readAll()).object()
                                   .value(QStringLiteral("strings")).toArray();
    for (const QJsonValue &value : strings) {
        const QJsonObject obj = value.toObject();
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
