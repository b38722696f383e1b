#include "BrowserApp.h"

#include "BrowserSettings.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "Resources.h"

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

    g_browserSettings = new BrowserSettings;
    g_browserSettings->LoadSettings();

    m_mainFrame = std::make_unique<CMainFrame>();
    if (!m_mainFrame->Create()) {
        m_mainFrame.reset();
        return false;
    }
    SetMainWindow(m_mainFrame.get());
    // The Connection dialog comes up as soon as the message loop runs.
    m_mainFrame->PostCommand(CMainFrame::ID_FILE_CONNECT);
    m_mainFrame->show();
    return true;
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
    SetMainWindow(nullptr);
    m_mainFrame.reset();
    if (g_browserSettings) {
        g_browserSettings->SaveSettings();
        delete g_browserSettings;
        g_browserSettings = nullptr;
    }
    return exitCode;
}
