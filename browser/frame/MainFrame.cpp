#include "MainFrame.h"

#include "AboutDlg.h"
#include "BrowserSettings.h"
#include "ConnectDlg.h"
#include "LocalCopyWatcher.h"
#include "MainWindow.h"
#include "OperationRunner.h"
#include "PaneSplitter.h"
#include "Resources.h"
#include "StorageLibrary.h"
#include "Wrappers.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

CMainFrame::CMainFrame(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(ResourceString(kResourceSet));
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

    if (!LoadMenuBar(kResourceSet) || !LoadAccelerators(kResourceSet))
        return false;

    // Status bar: pane 0 the message pane with the idle text (menu prompts
    // show over it and leave it visible again), pane 1 a plain text pane that
    // starts 20 pixels wide.
    m_statusPane0 = new QLabel(ResourceString(57345), this);
    m_statusPane0->setObjectName(QStringLiteral("statusPane0"));
    statusBar()->addWidget(m_statusPane0, 1);
    m_statusPane1 = new QLabel(this);
    m_statusPane1->setObjectName(QStringLiteral("statusPane1"));
    m_statusPane1->setMinimumWidth(20);
    statusBar()->addPermanentWidget(m_statusPane1);

    m_splitter = new CPaneSplitter(this, true);
    setCentralWidget(m_splitter);
    // Stand-ins for the folder tree and the file list.
    auto makePane = [this](int id) {
        auto *pane = new QFrame(m_splitter);
        pane->setObjectName(QStringLiteral("id%1").arg(id));
        pane->setFrameShape(QFrame::StyledPanel);
        pane->setAutoFillBackground(true);
        pane->setBackgroundRole(QPalette::Base);
        return pane;
    };
    m_treePane = makePane(kTreePaneId);
    m_listPane = makePane(kListPaneId);
    m_splitter->SetPane(0, m_treePane);
    m_splitter->SetPane(1, m_listPane);
    m_splitter->SetPaneSize(0, kInitialTreeWidth);

    m_watcher = new CLocalCopyWatcher(this);
    m_watcher->SetParentWidget(this);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::OnTimer);
    m_timer->start();

    resize(900, 600);
    UpdateCommandUI();
    return true;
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
                AddCommand(menu, item.id, item.text);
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
    // Accelerators act while the frame is the active window (not while a
    // modal dialog is up); a disabled command ignores its keys.
    for (const AcceleratorResource &entry : table) {
        auto *shortcut = new QShortcut(entry.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setProperty("commandId", entry.command);
        const int id = entry.command;
        connect(shortcut, &QShortcut::activated, this, [this, id] { OnCommand(id); });
    }
    return true;
}

QAction *CMainFrame::AddCommand(QMenu *menu, int id, const QString &text)
{
    auto *action = menu->addAction(text);
    action->setData(id);
    const QString prompt = ResourceString(id).section(QLatin1Char('\n'), 0, 0);
    if (!prompt.isEmpty())
        action->setStatusTip(prompt);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_commands.insert(id, action);
    return action;
}

bool CMainFrame::IsCommandEnabled(int id) const
{
    switch (id) {
    case ID_FILE_CONNECT:
        return m_connection == nullptr;
    case ID_FILE_DISCONNECT:
        return m_connection != nullptr;
    case ID_APP_ABOUT:
    case ID_APP_EXIT:
        return true;
    default:
        return false;
    }
}

void CMainFrame::UpdateCommandUI()
{
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        it.value()->setEnabled(IsCommandEnabled(it.key()));
}

bool CMainFrame::ExecuteCommand(int id)
{
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
    case ID_FILE_CONNECT:
        OnConnect();
        break;
    case ID_FILE_DISCONNECT:
        OnDisconnect();
        break;
    case ID_APP_ABOUT: {
        CAboutDlg dlg(this);
        dlg.exec();
        break;
    }
    case ID_APP_EXIT:
        OnAppExit();
        break;
    default:
        return false;
    }
    UpdateCommandUI();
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

void CMainFrame::OnConnect()
{
    for (;;) {
        // A fresh dialog on every pass: the e-mail just typed, an empty password.
        CConnectDlg dlg(this);
        if (g_browserSettings)
            dlg.m_email = g_browserSettings->lastLoggedEmail;
        if (dlg.exec() != QDialog::Accepted)
            return;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        if (g_browserSettings)
            g_browserSettings->lastLoggedEmail = dlg.m_email;

        QString accessKeyId, secretAccessKey, bucketName;
        if (RunAuthenticate(nullptr, dlg.m_email, dlg.m_password, accessKeyId, secretAccessKey,
                            bucketName) != 1) {
            QGuiApplication::restoreOverrideCursor();
            continue;
        }
        AS3_Connection *connection =
            RunConnect(nullptr, accessKeyId, secretAccessKey, bucketName, dlg.m_password);
        if (!connection) {
            QGuiApplication::restoreOverrideCursor();
            continue;
        }
        m_connection = connection;
        m_bucketName = bucketName;
        m_password = dlg.m_password;
        // Until the folder tree takes the connection, the bucket is shown in
        // the status bar.
        m_statusPane1->setText(m_bucketName);
        QGuiApplication::restoreOverrideCursor();
        m_watcher->SetConnection(m_connection, m_bucketName);
        m_watcher->AdoptLeftCopies();
        return;
    }
}

void CMainFrame::OnDisconnect()
{
    if (m_watcher && !m_watcher->ConfirmLocalCopies(QStringLiteral("close connection?")))
        return;
    Disconnect();
}

void CMainFrame::Disconnect()
{
    // Never under a running worker, which uses the connection.
    if (!m_connection || OperationRunner::Instance().IsBusy())
        return;
    AS3_Connection *connection = m_connection;
    m_connection = nullptr;
    if (m_watcher)
        m_watcher->SetConnection(nullptr, QString());
    Storage().Disconnect(connection);
    m_statusPane1->clear();
    UpdateCommandUI();
}

void CMainFrame::OnAppExit()
{
    close();
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    // The worker uses the connection: the window closes once it has ended.
    if (OperationRunner::Instance().IsBusy()) {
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
    event->accept();
}

void CMainFrame::OnTimer()
{
    if (OperationRunner::Instance().IsBusy())
        return;
    if (m_closePending) {
        close();
        return;
    }
    if (m_watcher)
        m_watcher->Tick(isEnabled() && !QApplication::activeModalWidget());
}

void CMainFrame::focusInEvent(QFocusEvent *event)
{
    QMainWindow::focusInEvent(event);
    if (m_splitter)
        m_splitter->setFocus();
}
