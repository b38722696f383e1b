// The desktop's default application for a file's type, through GIO.
#pragma once

#include <QString>

// True when the type of a file of this name has a default application.
bool HasDefaultApplication(const QString &fileName);

struct LaunchedApplication {
    bool launched = false;
    qint64 pid = 0;          // the process started (0: none known)
    QString program;         // the application's executable, when known
};

// Opens the local file with the default application of its type.
LaunchedApplication LaunchDefaultApplication(const QString &localPath);
