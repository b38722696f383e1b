// The name of one item in the storage. The storage library takes "/" and "\"
// for folder separators and has no item named "", "." or "..": a name typed
// for a rename or a new folder, or the remote form of a dropped local name,
// is checked here before anything is stored under it.
#pragma once

#include <QString>

// True when name can be the name of one item.
bool IsEntryName(const QString &name);

// The message that refuses a typed name.
QString RefusedNameMessage(const QString &name);

// The message that refuses a dropped local name whose remote form is no
// item's name; nothing of the drop is stored.
QString RefusedLocalNameMessage(const QString &localName, const QString &remoteName);

// The message that refuses a drop of two items with one name in the storage.
QString SharedRemoteNameMessage(const QString &firstName, const QString &secondName, const QString &remoteName);
