// A move inside the storage goes through local files: each remote name is
// mapped to a local one and back. Names that do not come back the same (a
// remote "a%3Ab" comes back as "a:b", and meets "a:b" as one local file)
// would be stored under another name, or lost, when the source is deleted.
#pragma once

#include "RemoteMove.h"

#include <cirrola.h>

#include <QList>
#include <QString>
#include <QStringList>

// True when the name comes back unchanged from its local form.
bool NameSurvivesLocalRoundTrip(const QString &remoteName);

// Checks every item and, for folders (AS3_ITEM_FOLDER), every name below
// them, listing them under one Listing dialog; trees gets what each item
// holds (ListRemoteItems). False with the first offending remote path in
// *offending, or with it empty when a listing failed.
bool MoveNamesSurvive(AS3_Connection *connection, const QStringList &paths, const QList<int> &kinds,
                      QString *offending, QList<QList<RemoteTreeEntry>> &trees);
