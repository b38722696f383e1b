// The program Browser ("Tavix File Browser").
#include "BrowserApp.h"
#include "FailureReport.h"

#include <QApplication>

#include <cstring>

#include <sys/prctl.h>

int main(int argc, char **argv)
{
    // The helper process of the failure report: shows where the report of
    // the program that failed was written.
    if (argc == 3 && std::strcmp(argv[1], "--failure-message") == 0) {
        QApplication app(argc, argv);
        return RunFailureMessage(QString::fromLocal8Bit(argv[2]));
    }

    // The password, the account's key pair and its content key live in this
    // process's memory: no core file may take them to the disk.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    InstallFailureReport();
    CBrowserApp app(argc, argv);
    if (!app.InitInstance())
        return app.ExitInstance(1);
    const int exitCode = app.Run();
    return app.ExitInstance(exitCode);
}
