// The desktop program's side of the runner benchmark: signs in and moves one
// file through the operation runner (worker thread, progress dialog on the
// offscreen platform, the real library), as the program does.
// Usage: runner_bench put|get EMAIL PASSWORD_FILE LOCAL REMOTE
// Prints the seconds from the start of the sign-in to the end of the transfer.
#include "StorageLibrary.h"
#include "Wrappers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 6 || (std::strcmp(argv[1], "put") != 0 && std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: runner_bench put|get EMAIL PASSWORD_FILE LOCAL REMOTE\n");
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
    if (argv[1][0] == 'p') {
        Storage().BeginUploadTransaction(connection);
        result = RunUpload(connection, nullptr, remote, local);
    } else {
        result = RunDownloadTo(connection, nullptr, remote, local, 1);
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
