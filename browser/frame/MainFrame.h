// The program's single top-level window: the pane splitter with the folder
// tree and the file list, the menu bar and accelerators of resource set 128,
// the status bar, the sign-in state and the frame's commands. The toolbar
// and the views are added on top of this shell.
#pragma once

#include <cirrola.h>

#include <QHash>
#include <QMainWindow>
#include <QString>

class CLocalCopyWatcher;
class CPaneSplitter;
class QAction;
class QLabel;
class QMenu;
class QTimer;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Command ids of the resource set.
    enum Command {
        ID_FILE_CONNECT = 32771,
        ID_FILE_DISCONNECT = 32772,
        ID_APP_ABOUT = 57664,
        ID_APP_EXIT = 57665,
    };
    // The resource set of the frame: menu, accelerators, toolbar, icon and
    // title string.
    static constexpr int kResourceSet = 128;
    static constexpr int kTreePaneId = 1000;
    static constexpr int kListPaneId = 1001;
    static constexpr int kInitialTreeWidth = 300;

    explicit CMainFrame(QWidget *parent = nullptr);
    ~CMainFrame() override;

    // Builds the frame's children (the window-create handler); false when
    // any of them could not be made.
    bool Create();

    // Runs a command after its enable rule; false when it is disabled or
    // unknown.
    bool ExecuteCommand(int id);
    // A command from a menu item or an accelerator: announced with
    // CommandRequested, then run like ExecuteCommand.
    bool OnCommand(int id);
    // Queues a command for the message loop.
    void PostCommand(int id);
    bool IsCommandEnabled(int id) const;
    QAction *CommandAction(int id) const { return m_commands.value(id); }

    AS3_Connection *Connection() const { return m_connection; }
    QString BucketName() const { return m_bucketName; }
    CPaneSplitter *Splitter() const { return m_splitter; }
    QWidget *TreePane() const { return m_treePane; }
    QWidget *ListPane() const { return m_listPane; }
    QLabel *StatusPane0() const { return m_statusPane0; }
    QLabel *StatusPane1() const { return m_statusPane1; }

    // Disconnect (command and close path).
    void Disconnect();

    // The watcher of local copies of opened files (owned by the frame).
    CLocalCopyWatcher *Watcher() const { return m_watcher; }

signals:
    // Every command that reaches the frame from its menus or accelerators,
    // before its enable rule is looked at.
    void CommandRequested(int id);

protected:
    void OnConnect();
    void OnDisconnect();
    void OnAppExit();
    void closeEvent(QCloseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool LoadMenuBar(int resourceId);
    bool LoadAccelerators(int resourceId);
    QAction *AddCommand(QMenu *menu, int id, const QString &text);
    void UpdateCommandUI();

    CPaneSplitter *m_splitter = nullptr;
    QWidget *m_treePane = nullptr;   // folder tree (pane 0)
    QWidget *m_listPane = nullptr;   // file list (pane 1)
    QLabel *m_statusPane0 = nullptr;  // idle text; prompts cover it
    QLabel *m_statusPane1 = nullptr;
    AS3_Connection *m_connection = nullptr;
    QString m_bucketName;
    QString m_password;              // held in memory only
    bool m_treeVisible = true;
    QHash<int, QAction *> m_commands;

    // The frame's timer (every 100 ms): the local copy check, and a close
    // that waits for the running storage operation to end.
    void OnTimer();
    CLocalCopyWatcher *m_watcher = nullptr;
    QTimer *m_timer = nullptr;
    bool m_closePending = false;
};
