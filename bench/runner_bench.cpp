// The desktop program's side of the runner benchmark: signs in and moves one
// file or folder through the operation runner (worker thread, progress dialog
// on the offscreen platform, the real library), as the program does.
// Usage: runner_bench put|get|get-folder|rm-folder EMAIL PASSWORD_FILE LOCAL REMOTE
// (put takes a file or a folder; rm-folder ignores LOCAL). Prints the seconds
// from the start of the sign-in to the end of the transfer.
#include "StorageLibrary.h"
#include "Wrappers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    const std::string verb = argc == 6 ? argv[1] : "";
    if (verb != "put" && verb != "get" && verb != "get-folder" && verb != "rm-folder") {
        std::fprintf(stderr, "usage: runner_bench put|get|get-folder|rm-folder EMAIL "
                             "PASSWORD_FILE LOCAL REMOTE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFile passwordFile(QString::fromLocal8Bit(argv[3]));
    if (!passwordFile.open(QIODevice::ReadOnly))
        return 2;
    const QString password = QString::fromUtf8(passwordFile.readLine()).chopped(1);
    const QString local = QString::fromLocal8Bit(argv[4]);
    const QString remote = QString::fromLocal8Bit(argv[5]);

    QElapsedTimer timer;
    timer.start();
    AS3_Connection *connection = SignIn(QString::fromLocal8Bit(argv[2]), password, nullptr);
    if (!connection) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    int result;
    if (verb == "put") {
        Storage().BeginUploadTransaction(connection);
        result = RunUpload(connection, nullptr, remote, local);
    } else if (verb == "rm-folder") {
        result = RunDelete(connection, nullptr, remote, AS3_ITEM_FOLDER, 1);
    } else {
        result = RunDownloadTo(connection, nullptr, remote, local,
                               verb == "get" ? AS3_ITEM_FILE : AS3_ITEM_FOLDER);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    Storage().Disconnect(connection);
    if (result != 0) {
        std::fprintf(stderr, "transfer failed: %d\n", result);
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
