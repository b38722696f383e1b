// What the storage holds now at a remote file's path, for a store-back to
// see whether the file changed since its local copy was downloaded.
#pragma once

#include <cirrola.h>

#include <QString>

// The ETag of the remote file at remotePath, from a listing of its folder:
// 0 with *etag set (empty when no file has that path now), -1 when the
// folder could not be listed (the runner has said so) or the runner is busy.
int LookUpRemoteEtag(AS3_Connection *connection, const QString &remotePath, QString *etag);
