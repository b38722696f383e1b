#include "EntryName.h"

namespace {

const QString kRule = QStringLiteral("a name must not be \".\" or \"..\", nor hold \"/\" or \"\\\".");

} // namespace

bool IsEntryName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString RefusedNameMessage(const QString &name)
{
    return QStringLiteral("\"%1\" cannot be used as a name: %2").arg(name, kRule);
}

QString RefusedLocalNameMessage(const QString &localName, const QString &remoteName)
{
    return QStringLiteral("\"%1\" cannot be stored: its name in the storage would be \"%2\", and %3 Nothing was "
                          "stored.")
        .arg(localName, remoteName, kRule);
}
