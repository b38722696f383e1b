// Opening a remote file with the desktop's application for its type: the
// file is downloaded into a temporary copy, the copy is handed to the local
// copy watcher, and the default application is started on it.
#pragma once

#include <cirrola.h>

#include <QString>

class CLocalCopyWatcher;
class QWidget;

// The message when a file of this name cannot be opened ("This file has no
// extension" or "No application is associated with the file type ..."), or
// an empty text when it can.
QString OpenFileRefusal(const QString &fileName);

// True when the application was started. Shows the refusal itself; a failed
// download has been reported by the runner.
bool OpenRemoteFile(AS3_Connection *connection, const QString &remotePath,
                    CLocalCopyWatcher &watcher, QWidget *parent);
