#include "BrowserApp.h"

#include "BrowserSettings.h"
#include "HandedOutFolders.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "OperationRunner.h"
#include "SelectionRequestGuard.h"
#include "Resources.h"
#include "StateDump.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QMimeData>

#include <clocale>

CBrowserApp::CBrowserApp(int &argc, char **argv) : QApplication(argc, argv)
{
    // The settings live under QSettings("tavix", "Browser").
    setOrganizationName(QStringLiteral("tavix"));
    setApplicationName(QStringLiteral("Browser"));
}

CBrowserApp::~CBrowserApp() = default;

CBrowserApp *CBrowserApp::Instance()
{
    return qobject_cast<CBrowserApp *>(QCoreApplication::instance());
}

bool CBrowserApp::InitInstance()
{
    LoadResources();
    setWindowIcon(ProgramIcon());
    // The storage library is loaded from the program's folder at the first
    // storage call (operations/StorageLibrary), not here.
    std::setlocale(LC_TIME, "");

    RemoveFoldersOfEndedRuns();
    InstallSelectionRequestGuard();
    g_browserSettings = new BrowserSettings;
    g_browserSettings->LoadSettings();

    m_mainFrame = std::make_unique<CMainFrame>();
    if (!m_mainFrame->Create()) {
        m_mainFrame.reset();
        return false;
    }
    SetMainWindow(m_mainFrame.get());
    // Idle processing: when the event loop has nothing left to do, and
    // between the pumps of a running storage operation.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { RunIdle(); });
    OperationRunner::SetIdleHandler([this](int count) { return OnIdle(count); });
    // The Connection dialog comes up as soon as the message loop runs.
    m_mainFrame->PostCommand(ID_FILE_CONNECT);
    m_mainFrame->show();
    return true;
}

bool CBrowserApp::OnIdle(int count)
{
    if (!m_mainFrame || count < 0)
        return false;
    if (count == 0) {
        // The framework's part: the state of the commands' actions.
        m_mainFrame->UpdateCommandUI();
        return true;
    }
    if (count == 1)
        return true;
    if (count == 2) {
        m_mainFrame->RefreshSelectionStatus();
        WriteStateDump(m_mainFrame.get());
        return true;
    }
    return false;
}

void CBrowserApp::RunIdle()
{
    if (m_inIdle)
        return;
    m_inIdle = true;
    for (int count = 0; OnIdle(count); ++count) {
    }
    m_inIdle = false;
}

int CBrowserApp::Run()
{
    // Faults in the loop reach the failure report's signal handlers,
    // installed by main() before the application object was made.
    return exec();
}

int CBrowserApp::ExitInstance(int exitCode)
{
    if (m_clipboardObject && clipboard()->mimeData() == m_clipboardObject.data())
        clipboard()->clear();
    m_clipboardObject = nullptr;
    // Other programs had the files of these folders; the program ends now.
    RemoveHandedOutFolders();
    OperationRunner::SetIdleHandler({});
    SetMainWindow(nullptr);
    m_mainFrame.reset();
    if (g_browserSettings) {
        g_browserSettings->SaveSettings();
        delete g_browserSettings;
        g_browserSettings = nullptr;
    }
    return exitCode;
}
