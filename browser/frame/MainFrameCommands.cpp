// The frame's own commands: sign-in, view modes, panes, bars, help, about,
// exit, and their enable and check rules.
#include "MainFrame.h"

#include "AboutDlg.h"
#include "BrowserSettings.h"
#include "FileView.h"
#include "FolderView.h"
#include "HelpPage.h"
#include "LocalCopyWatcher.h"
#include "PaneSplitter.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

// The view-mode commands and the file list's mode each one selects.
struct ViewModeCommand {
    int id;
    int mode;
};
constexpr ViewModeCommand kViewModes[] = {
    {ID_VIEW_LARGEICONS, CFileView::kLargeIcons},
    {ID_VIEW_SMALLICONS, CFileView::kSmallIcons},
    {ID_VIEW_LIST, CFileView::kList},
    {ID_VIEW_DETAILS, CFileView::kDetails},
};

// Gives -1 for an id outside the table. UpdateCommand and HandleCommand both take a result of 0 or
// more as a view mode, so ID_APP_EXIT, giving -1, falls through to their switches.
int ModeOfCommand(int id)
{
    for (const ViewModeCommand &command : kViewModes) {
        if (command.id == id)
            return command.mode;
    }
    return -1;
}

// UpdateCommandUI copies the check mark to the action only when checkable is set, so both are set
// together here.
void Check(CommandState &state, bool checked)
{
    state.enabled = true;
    state.checkable = true;
    state.checked = checked;
}

} // namespace

// True means the frame knows the command, even if it is disabled now. ExecuteCommand stops on
// false, so a command handled below needs a case here too.
bool CMainFrame::UpdateCommand(int id, CommandState &state)
{
    const int mode = ModeOfCommand(id);
    if (mode >= 0) {
        Check(state, m_fileView && m_fileView->GetViewMode() == mode);
        return true;
    }
    switch (id) {
    case ID_FILE_CONNECT:
        state.enabled = m_connection == nullptr;
        return true;
    case ID_FILE_DISCONNECT:
    case ID_FILE_CHANGE_PASSWORD:
        state.enabled = m_connection != nullptr;
        return true;
    case ID_VIEW_SHOW_HIDDEN:
        Check(state, g_browserSettings && g_browserSettings->showHiddenFiles);
        return true;
    case ID_VIEW_FOLDER_TREE:
        Check(state, m_treeVisible);
        return true;
    case ID_VIEW_TOOLBAR:
        // isHidden looks at the bar's own state; isVisible would also turn false when the whole
        // window is hidden.
        Check(state, m_toolBar && !m_toolBar->isHidden());
        return true;
    case ID_VIEW_STATUS_BAR:
        Check(state, !statusBar()->isHidden());
        return true;
    case ID_VIEW_MODE:
    case ID_VIEW_RAW_LISTING:
    case ID_HELP_PAGE:
    case ID_APP_ABOUT:
    case ID_APP_EXIT:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

// ExecuteCommand calls this after UpdateCommand has enabled the id, so cases such as
// OnChangePassword rely on that rule for a connection.
void CMainFrame::HandleCommand(int id)
{
    const int mode = ModeOfCommand(id);
    if (mode >= 0) {
        m_fileView->SetViewMode(mode);
        return;
    }
    switch (id) {
    case ID_FILE_CONNECT:
        OnConnect();
        break;
    case ID_FILE_DISCONNECT:
        // The question comes first because storing a copy back needs the connection; a false
        // answer leaves the user signed in.
        if (!m_watcher || m_watcher->ConfirmLocalCopies(QStringLiteral("close connection?")))
            Disconnect();
        break;
    case ID_FILE_CHANGE_PASSWORD:
        OnChangePassword();
        break;
    case ID_VIEW_MODE:
        OnViewModeDropDown();
        break;
    case ID_VIEW_SHOW_HIDDEN:
        if (g_browserSettings)
            g_browserSettings->showHiddenFiles = !g_browserSettings->showHiddenFiles;
        m_folderView->SetConnection(m_bucketName, m_connection);
        break;
    case ID_VIEW_FOLDER_TREE:
        // Flipped first, since both the pane and the check mark in UpdateCommand take the new
        // value.
        m_treeVisible = !m_treeVisible;
        m_splitter->SetPaneVisible(0, m_treeVisible);
        m_splitter->RecalcLayout();
        break;
    case ID_VIEW_RAW_LISTING:
        if (g_browserSettings)
            g_browserSettings->rawListing = !g_browserSettings->rawListing;
        if (m_connection)
            m_folderView->RefreshRoot();
        break;
    case ID_VIEW_TOOLBAR:
        m_toolBar->setVisible(m_toolBar->isHidden());
        break;
    case ID_VIEW_STATUS_BAR:
        statusBar()->setVisible(statusBar()->isHidden());
        break;
    case ID_HELP_PAGE:
        OpenHelpPage(this, [](const QUrl &url) { return QDesktopServices::openUrl(url); });
        break;
    case ID_APP_ABOUT: {
        CAboutDlg dlg(this);
        dlg.exec();
        break;
    }
    case ID_APP_EXIT:
        // ExecuteCommand still counts this command (depth 1), so closeEvent refuses and sets
        // m_closePending. The window closes when ExecuteCommand, or later OnTimer, finds nothing
        // in progress.
        close();
        break;
    default:
        break;
    }
}

void CMainFrame::OnViewModeDropDown()
{
    // The four view commands under the View mode button; their check marks
    // are those of the View menu. A chosen item runs its own command.
    QMenu popup(this);
    popup.setObjectName(QStringLiteral("viewModeMenu"));
    // These are the same actions the menu bar uses; the frame owns them, so they outlive this
    // popup.
    for (int id : {ID_VIEW_LARGEICONS, ID_VIEW_SMALLICONS, ID_VIEW_LIST, ID_VIEW_DETAILS})
        popup.addAction(CommandAction(id));
    // The menus of the bar refresh on aboutToShow, but this popup has no such connection.
    UpdateCommandUI();
    QWidget *button = m_toolBar->widgetForAction(CommandAction(ID_VIEW_MODE));
    // Without a button for the command the menu opens at the mouse pointer.
    QPoint at = button ? button->mapToGlobal(button->rect().bottomLeft()) : QCursor::pos();
    if (auto *toolButton = qobject_cast<QToolButton *>(button))
        toolButton->setDown(true);
    // Blocks until the menu closes, which keeps the button down meanwhile. A chosen item runs
    // through OnCommand inside this command, at depth 2.
    popup.exec(at);
    if (auto *toolButton = qobject_cast<QToolButton *>(button))
        toolButton->setDown(false);
}
