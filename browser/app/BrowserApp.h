// The application object: start-up, the message loop under the failure
// report, and shutdown.
#pragma once

#include <QApplication>
#include <QMimeData>
#include <QPointer>

#include <memory>

class CMainFrame;

class CBrowserApp : public QApplication {
    Q_OBJECT
public:
    CBrowserApp(int &argc, char **argv);
    ~CBrowserApp() override;

    // Start-up; false when the program may not run.
    bool InitInstance();
    // The message loop.
    int Run();
    // Idle processing, given the idle count: true while it wants more rounds.
    bool OnIdle(int count);
    // Shutdown; gives back the exit code.
    int ExitInstance(int exitCode);

    // The data object the program last put on the clipboard.
    void SetClipboardObject(QMimeData *object) { m_clipboardObject = object; }
    CMainFrame *MainFrame() const { return m_mainFrame.get(); }

    static CBrowserApp *Instance();

private:
    void RunIdle();

    std::unique_ptr<CMainFrame> m_mainFrame;
    bool m_inIdle = false;
    QPointer<QMimeData> m_clipboardObject;
};
