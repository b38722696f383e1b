#include "MainFrame.h"

#include "ActionFailure.h"
#include "BrowserSettings.h"
#include "ChangePasswordDlg.h"
#include "ConnectDlg.h"
#include "FileView.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "LocalCopyWatcher.h"
#include "MainWindow.h"
#include "MessageService.h"
#include "OperationRunner.h"
#include "PaneSplitter.h"
#include "RemoteFileOpener.h"
#include "Resources.h"
#include "StateDump.h"
#include "StorageLibrary.h"
#include "Wrappers.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

namespace {

// Counts a command under way for as long as it runs.
class CommandScope {
public:
    explicit CommandScope(int &depth) : m_depth(depth) { ++m_depth; }
    ~CommandScope() { --m_depth; }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

private:
    int &m_depth;
};

} // namespace

CMainFrame::CMainFrame(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(ResourceString(IDR_MAINFRAME));
    setWindowIcon(ProgramIcon());
}

CMainFrame::~CMainFrame()
{
    // The connection is released on exit too (never under a running worker).
    if (m_connection && !OperationRunner::Instance().IsBusy())
        Disconnect();
    if (MainWindow() == this)
        SetMainWindow(nullptr);
}

bool CMainFrame::Create()
{
    m_connection = nullptr;
    m_treeVisible = true;

    if (!LoadMenuBar(IDR_MAINFRAME) || !CreateToolBar(IDR_MAINFRAME) || !LoadAccelerators(IDR_MAINFRAME))
        return false;
    // Commands that only the panes' context menus offer.
    Command(ID_CREATE_FOLDER, QStringLiteral("C&reate Folder..."));
    Command(ID_DELETE_ALL, QStringLiteral("&Delete All"));

    // Status bar: pane 0 the message pane with the idle text (menu prompts
    // show over it and leave it visible again), pane 1 the selection summary,
    // 20 pixels wide at first.
    m_statusPane0 = new QLabel(ResourceString(IDS_READY), this);
    m_statusPane0->setObjectName(QStringLiteral("statusPane0"));
    statusBar()->addWidget(m_statusPane0, 1);
    m_statusPane1 = new QLabel(this);
    m_statusPane1->setObjectName(QStringLiteral("statusPane1"));
    m_statusPane1->setContentsMargins(0, 0, 0, 0);
    m_statusPane1->setFixedWidth(20);
    statusBar()->addPermanentWidget(m_statusPane1);

    m_splitter = new CPaneSplitter(this, true);
    setCentralWidget(m_splitter);
    m_folderView = new CFolderView(m_splitter);
    m_folderView->setObjectName(QStringLiteral("id%1").arg(IDW_FOLDER_TREE));
    m_fileView = new CFileView(m_splitter);
    m_fileView->setObjectName(QStringLiteral("id%1").arg(IDW_FILE_LIST));
    m_folderView->SetFileView(m_fileView);
    m_fileView->SetFolderView(m_folderView);
    m_splitter->SetPane(0, m_folderView);
    m_splitter->SetPane(1, m_fileView);
    m_splitter->SetPaneSize(0, kInitialTreeWidth);
    connect(m_fileView, &CFileView::OpenRequested, this, &CMainFrame::OnOpenFile);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { OnFocusChanged(now); });

    m_watcher = new CLocalCopyWatcher(this);
    m_watcher->SetParentWidget(this);
    // After the check that stored it: the list shows the new date.
    connect(m_watcher, &CLocalCopyWatcher::CopyStored, this, &CMainFrame::OnCopyStored, Qt::QueuedConnection);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::OnTimer);
    m_timer->start();

    resize(kFirstRunWidth, kFirstRunHeight);
    RestoreLook();
    UpdateCommandUI();
    return true;
}

void CMainFrame::RestoreLook()
{
    if (!g_browserSettings)
        return;
    if (!g_browserSettings->windowGeometry.isEmpty())
        restoreGeometry(g_browserSettings->windowGeometry);
    m_fileView->SetViewMode(g_browserSettings->viewMode);
    m_fileView->SetSortOrder(g_browserSettings->sortColumn, g_browserSettings->sortAscending != 0);
}

void CMainFrame::KeepLook() const
{
    if (!g_browserSettings)
        return;
    g_browserSettings->windowGeometry = saveGeometry();
    g_browserSettings->viewMode = m_fileView->GetViewMode();
    g_browserSettings->sortColumn = m_fileView->SortColumn();
    g_browserSettings->sortAscending = m_fileView->IsAscending() ? 1 : 0;
}

QWidget *CMainFrame::TreePane() const
{
    return m_folderView;
}

QWidget *CMainFrame::ListPane() const
{
    return m_fileView;
}

void CMainFrame::OnFocusChanged(QWidget *now)
{
    // The active pane stays the last one that had the focus.
    for (QWidget *w = now; w; w = w->parentWidget()) {
        if (w == m_folderView || w == m_fileView) {
            if (m_activeView != w) {
                m_activeView = w;
                RefreshSelectionStatus();
            }
            return;
        }
    }
}

CCommandTarget *CMainFrame::ActiveView() const
{
    if (m_activeView == m_folderView)
        return m_folderView;
    if (m_activeView == m_fileView)
        return m_fileView;
    return nullptr;
}

QAction *CMainFrame::Command(int id, const QString &text)
{
    QAction *action = m_commands.value(id);
    if (action)
        return action;
    action = new QAction(text, this);
    action->setData(id);
    // Prompts belong to the command range; below it the string table holds
    // other texts under the same numbers (104 is not Create Folder's prompt).
    const QString resource = id >= kFirstCommandId ? ResourceString(id) : QString();
    const QString prompt = resource.section(QLatin1Char('\n'), 0, 0);
    if (!prompt.isEmpty())
        action->setStatusTip(prompt);
    const QString tip = resource.section(QLatin1Char('\n'), 1, 1);
    if (!tip.isEmpty())
        action->setToolTip(tip);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_commands.insert(id, action);
    return action;
}

bool CMainFrame::LoadMenuBar(int resourceId)
{
    MenuResource resource;
    if (!LoadMenuResource(resourceId, resource))
        return false;
    // The right-aligned popup (Help) is the last one of the resource, so it
    // already sits at the end of the bar.
    for (const MenuPopupResource &popup : resource.popups) {
        QMenu *menu = menuBar()->addMenu(popup.text);
        for (const MenuItemResource &item : popup.items) {
            if (item.IsSeparator())
                menu->addSeparator();
            else
                menu->addAction(Command(item.id, item.text));
        }
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    }
    return true;
}

bool CMainFrame::LoadAccelerators(int resourceId)
{
    QList<AcceleratorResource> table;
    if (!LoadAcceleratorTable(resourceId, table))
        return false;
    // The keys belong to the command's action, so a disabled command ignores
    // them; they act while the frame is the active window (not while a modal
    // dialog is up). Commands in no menu get an action of the window itself.
    QHash<int, QList<QKeySequence>> keys;
    QList<int> order;
    for (const AcceleratorResource &entry : table) {
        if (!keys.contains(entry.command))
            order.append(entry.command);
        keys[entry.command].append(entry.keys);
    }
    for (int id : order) {
        QAction *action = Command(id, ResourceString(id).section(QLatin1Char('\n'), 1, 1));
        action->setShortcuts(keys.value(id));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    return true;
}

bool CMainFrame::QueryCommand(int id, CommandState &state)
{
    state = CommandState();
    if (CCommandTarget *view = ActiveView()) {
        if (view->UpdateCommand(id, state))
            return true;
    }
    state = CommandState();
    return UpdateCommand(id, state);
}

bool CMainFrame::IsCommandEnabled(int id)
{
    CommandState state;
    return QueryCommand(id, state) && state.enabled;
}

void CMainFrame::UpdateCommandUI()
{
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it) {
        CommandState state;
        QueryCommand(it.key(), state);
        QAction *action = it.value();
        action->setEnabled(state.enabled);
        action->setCheckable(state.checkable);
        if (state.checkable)
            action->setChecked(state.checked);
    }
}

bool CMainFrame::ExecuteCommand(int id)
{
    // The guard every command runs first: its rule, asked again now.
    CommandState state;
    CCommandTarget *view = ActiveView();
    CCommandTarget *target = nullptr;
    if (view && view->UpdateCommand(id, state))
        target = view;
    else if ((state = CommandState(), UpdateCommand(id, state)))
        target = this;
    if (!target || !state.enabled)
        return false;
    {
        CommandScope command(m_commandDepth);
        target->HandleCommand(id);
    }
    UpdateCommandUI();
    // A close asked for during the command (Exit among them) runs once it
    // has ended.
    if (m_closePending && !IsCommandInProgress())
        close();
    return true;
}

bool CMainFrame::OnCommand(int id)
{
    emit CommandRequested(id);
    return ExecuteCommand(id);
}

void CMainFrame::PostCommand(int id)
{
    QMetaObject::invokeMethod(this, [this, id] { ExecuteCommand(id); }, Qt::QueuedConnection);
}

void CMainFrame::RefreshSelectionStatus()
{
    if (!m_statusPane1)
        return;
    QString text;
    if (m_activeView == m_folderView)
        text = m_folderView->GetStatusText();
    else if (m_activeView == m_fileView)
        text = m_fileView->GetStatusText();
    text = text.isEmpty() ? QStringLiteral("      ") : QLatin1Char(' ') + text + QLatin1Char(' ');
    if (m_statusPane1->text() == text)
        return;
    m_statusPane1->setFixedWidth(m_statusPane1->fontMetrics().horizontalAdvance(text));
    m_statusPane1->setText(text);
}

void CMainFrame::OnIdle()
{
    // A dialog or box that closed may leave the window without a focus: it
    // goes back to the pane that had it.
    if (m_activeView && isActiveWindow() && isEnabled() && !QApplication::focusWidget())
        m_activeView->setFocus(Qt::OtherFocusReason);
    UpdateCommandUI();
    RefreshSelectionStatus();
    WriteStateDump(this);
}

void CMainFrame::OnConnect()
{
    for (;;) {
        // A fresh dialog on every pass: the e-mail just typed, an empty password.
        CConnectDlg dlg(this);
        if (g_browserSettings)
            dlg.m_email = g_browserSettings->lastLoggedEmail;
        dlg.LoadRememberedPassword();
        if (dlg.exec() != QDialog::Accepted)
            return;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        if (g_browserSettings)
            g_browserSettings->lastLoggedEmail = dlg.m_email;

        QString accessKeyId, secretAccessKey, bucketName;
        bool refused = false;
        if (RunAuthenticate(nullptr, dlg.m_email, dlg.m_password, accessKeyId, secretAccessKey,
                            bucketName, &refused) != 1) {
            QGuiApplication::restoreOverrideCursor();
            if (refused)
                dlg.ForgetRefusedPassword();
            continue;
        }
        dlg.KeepPasswordIfAsked();
        QString filesPassword = dlg.m_password;
        AS3_Connection *connection =
            ConnectToFiles(accessKeyId, secretAccessKey, bucketName, filesPassword);
        QGuiApplication::restoreOverrideCursor();
        if (!connection)
            continue;
        m_connection = connection;
        m_bucketName = bucketName;
        m_password = filesPassword;
        m_folderView->SetConnection(m_bucketName, m_connection);
        m_folderView->setFocus();
        m_watcher->SetConnection(m_connection, m_bucketName);
        m_watcher->AdoptLeftCopies();
        return;
    }
}

AS3_Connection *CMainFrame::ConnectToFiles(const QString &accessKeyId, const QString &secretAccessKey,
                                           const QString &bucketName, QString &password)
{
    {
        // The account service took the password; when the key object does
        // not open with it, a password change reached only one of them.
        ActionFailure action{QString()};
        if (AS3_Connection *connection = RunConnect(nullptr, accessKeyId, secretAccessKey, bucketName, password))
            return connection;
        if (!action.Failed())
            return nullptr;   // refused as busy: nothing was tried
        action.Dismiss();
    }
    for (;;) {
        QInputDialog ask(this);
        ask.setObjectName(QStringLiteral("filesPasswordDlg"));
        ask.setWindowTitle(QStringLiteral("Password of your files"));
        ask.setLabelText(ResourceString(IDS_FILES_PASSWORD));
        ask.setTextEchoMode(QLineEdit::Password);
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        const bool given = ask.exec() == QDialog::Accepted;
        QGuiApplication::restoreOverrideCursor();
        if (!given)
            return nullptr;
        password = ask.textValue();
        if (AS3_Connection *connection = RunConnect(nullptr, accessKeyId, secretAccessKey, bucketName, password))
            return connection;
    }
}

void CMainFrame::OnChangePassword()
{
    CChangePasswordDlg dlg(this);
    dlg.m_expectedPassword = m_password;
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The key object alone takes the new password; the account service keeps
    // the old one until the user changes it there too.
    if (Storage().ChangePassword(m_connection, ToLibraryText(dlg.m_newPassword))) {
        m_password = dlg.m_newPassword;
        MessageService::Show(this, ResourceString(IDS_PASSWORD_CHANGED), QMessageBox::Ok, QMessageBox::Information);
        return;
    }
    // A failure may come after the key object was written (the reply lost):
    // it is written again under the old password, which stays remembered.
    if (Storage().ChangePassword(m_connection, ToLibraryText(m_password)))
        MessageService::Show(this, ResourceString(IDS_PASSWORD_NOT_CHANGED));
    else
        MessageService::Show(this, ResourceString(IDS_PASSWORD_UNCERTAIN));
}

void CMainFrame::Disconnect()
{
    // Never under a running worker, which uses the connection.
    if (!m_connection || OperationRunner::Instance().IsBusy())
        return;
    m_folderView->SetConnection(QString(), nullptr);
    AS3_Connection *connection = m_connection;
    m_connection = nullptr;
    if (m_watcher)
        m_watcher->SetConnection(nullptr, QString());
    Storage().Disconnect(connection);
    UpdateCommandUI();
}

void CMainFrame::OnOpenFile(const QString &remotePath)
{
    if (!m_connection || !m_watcher)
        return;
    CommandScope command(m_commandDepth);
    OpenRemoteFile(m_connection, remotePath, *m_watcher, this);
}

void CMainFrame::OnCopyStored(const QString &remotePath)
{
    if (!m_folderView->Connection())
        return;
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    StorageItem *item = FindItemByPath(m_folderView->RootItem(), slash > 0 ? remotePath.left(slash) : QStringLiteral("/"));
    if (!item || item->GetKind() == kFileKind)
        return;
    auto *folder = static_cast<FolderItem *>(item);
    // The folder on show is listed again now; another one at its next opening.
    if (m_fileView->CurrentFolder() == folder)
        m_folderView->RefreshFolder(folder, true, false, nullptr);
    else
        folder->enumerated = 0;
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    // The command under way uses the connection and the panes' items: the
    // window closes once it has ended.
    if (IsCommandInProgress()) {
        m_closePending = true;
        event->ignore();
        return;
    }
    m_closePending = false;
    if (m_watcher && !m_watcher->ConfirmLocalCopies(QStringLiteral("close application?"))) {
        event->ignore();
        return;
    }
    Disconnect();
    KeepLook();
    event->accept();
}

bool CMainFrame::IsCommandInProgress() const
{
    // A command that waits (for the worker, for an answer) runs an event loop
    // of its own inside the main one; timers and window events come from it.
    return m_commandDepth > 0 || OperationRunner::Instance().IsBusy() || (m_watcher && m_watcher->IsBusy())
           || !isEnabled() || QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1;
}

void CMainFrame::OnTimer()
{
    const bool idle = !IsCommandInProgress();
    if (m_closePending) {
        if (idle)
            close();
        return;
    }
    if (m_watcher)
        m_watcher->Tick(idle);
}

void CMainFrame::focusInEvent(QFocusEvent *event)
{
    QMainWindow::focusInEvent(event);
    if (m_splitter)
        m_splitter->setFocus();
}
