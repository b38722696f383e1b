// The program's single top-level window: the menu bar, accelerators and
// toolbar of resource set 128 (one QAction per command, shared by all of
// them), the status bar, the pane splitter with the folder tree and the file
// list, the sign-in state and the frame's commands. Commands go to the active
// pane first, then to the frame; their state is refreshed when the program
// is idle.
#pragma once

#include "CommandTarget.h"
#include "ResourceIds.h"

#include <cirrola.h>

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class CLocalCopyWatcher;
class CFileView;
class CFolderView;
class CPaneSplitter;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

class CMainFrame : public QMainWindow, public CCommandTarget {
    Q_OBJECT
public:
    static constexpr int kInitialTreeWidth = 300;
    static constexpr int kToolbarImageSize = 24;
    static constexpr int kFirstRunWidth = 900;
    static constexpr int kFirstRunHeight = 600;

    explicit CMainFrame(QWidget *parent = nullptr);
    ~CMainFrame() override;

    // Builds the frame's children (the window-create handler); false when
    // any of them could not be made.
    bool Create();

    // Runs a command when its rule enables it; false when it is disabled or
    // nobody handles it.
    bool ExecuteCommand(int id);
    // A command from a menu item, a button or an accelerator: announced with
    // CommandRequested, then run like ExecuteCommand.
    bool OnCommand(int id);
    // Queues a command for the message loop.
    void PostCommand(int id);
    // The state the command's rule gives now, asked of the active pane first
    // and then of the frame; false when nobody handles the command.
    bool QueryCommand(int id, CommandState &state);
    bool IsCommandEnabled(int id);
    QAction *CommandAction(int id) const { return m_commands.value(id); }

    // Idle processing: the actions' state and the selection summary.
    void UpdateCommandUI();
    void RefreshSelectionStatus();
    void OnIdle();

    AS3_Connection *Connection() const { return m_connection; }
    QString BucketName() const { return m_bucketName; }
    CPaneSplitter *Splitter() const { return m_splitter; }
    CFolderView *FolderView() const { return m_folderView; }
    CFileView *FileView() const { return m_fileView; }
    QWidget *TreePane() const;
    QWidget *ListPane() const;
    QToolBar *ToolBar() const { return m_toolBar; }
    QLabel *StatusPane0() const { return m_statusPane0; }
    QLabel *StatusPane1() const { return m_statusPane1; }
    // The pane that last had the keyboard focus (null: none yet).
    CCommandTarget *ActiveView() const;
    bool IsTreeVisible() const { return m_treeVisible; }

    // Disconnect (command and close path).
    void Disconnect();

    // The watcher of local copies of opened files (owned by the frame).
    CLocalCopyWatcher *Watcher() const { return m_watcher; }
    bool UpdateCommand(int id, CommandState &state) override;
    void HandleCommand(int id) override;

signals:
    // Every command that reaches the frame from its menus, buttons or
    // accelerators, before its enable rule is looked at.
    void CommandRequested(int id);

public slots:
    // A file of the list is to be opened.
    void OnOpenFile(const QString &remotePath);
    // A watched copy was stored back: its folder is listed again.
    void OnCopyStored(const QString &remotePath);

protected:
    void OnConnect();
    void OnChangePassword();
    // Connects with the password the account service accepted; when the
    // files do not open with it, asks for the password that protects them
    // (given back in password). Null: failed or given up.
    AS3_Connection *ConnectToFiles(const QString &accessKeyId, const QString &secretAccessKey,
                                   const QString &bucketName, QString &password);
    void OnViewModeDropDown();
    void closeEvent(QCloseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool LoadMenuBar(int resourceId);
    bool LoadAccelerators(int resourceId);
    bool CreateToolBar(int resourceId);
    QAction *Command(int id, const QString &text);
    // The window's size and place, the list's view mode and sort order, from
    // the settings and back into them (saved with them at exit).
    void RestoreLook();
    void KeepLook() const;
    void OnFocusChanged(QWidget *now);

    QToolBar *m_toolBar = nullptr;
    CPaneSplitter *m_splitter = nullptr;
    CFolderView *m_folderView = nullptr;  // pane 0
    CFileView *m_fileView = nullptr;      // pane 1
    QPointer<QWidget> m_activeView;
    QLabel *m_statusPane0 = nullptr;  // idle text; prompts cover it
    QLabel *m_statusPane1 = nullptr;  // selection summary of the active pane
    AS3_Connection *m_connection = nullptr;
    QString m_bucketName;
    QString m_password;              // held in memory only
    bool m_treeVisible = true;
    QHash<int, QAction *> m_commands;

    // The frame's timer (every 100 ms): the local copy check, and a close
    // that waits until no command is in progress.
    void OnTimer();
    // True while a command runs, a storage operation runs, the watcher asks
    // about a copy, or a dialog or a box waits for the user: the connection
    // and the panes' items are in use, so a close waits for its end.
    bool IsCommandInProgress() const;
    CLocalCopyWatcher *m_watcher = nullptr;
    QTimer *m_timer = nullptr;
    bool m_closePending = false;
    int m_commandDepth = 0;          // commands of the frame under way
};
