/*
 * Tests whether a text can name one storage item and words the refusals; the message functions
 * only format, so callers must run the check themselves.
 */
#include "EntryName.h"

namespace {

// Starts in lower case and ends with a full stop because the messages insert it as the end of a
// sentence.
const QString kRule = QStringLiteral("a name must not be \".\" or \"..\", nor hold \"/\" or \"\\\".");

} // namespace

bool IsEntryName(const QString &name)
{
    // Only the exact names "." and ".." are refused; ".profile" and "..." pass.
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

QString SharedRemoteNameMessage(const QString &firstName, const QString &secondName, const QString &remoteName)
{
    return QStringLiteral("\"%1\" and \"%2\" cannot both be stored here: their name in the storage would be "
                          "\"%3\" for both. Nothing was stored.")
        .arg(firstName, secondName, remoteName);
}
