#include "ProgressDlg.h"

#include "DialogTemplate.h"
#include "MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QWindow>

namespace {
// Runs f on the dialog's thread; a caller on another thread (the operation
// worker) waits until it has been carried out.
template <typename F>
void OnDialogThread(CProgressDlg *dlg, F f)
{
    if (QThread::currentThread() == dlg->thread())
        f();
    else
        QMetaObject::invokeMethod(dlg, f, Qt::BlockingQueuedConnection);
}
} // namespace

CProgressDlg::CProgressDlg(int templateId, QWidget *parent)
    : QDialog(nullptr), m_templateId(templateId), m_owner(parent)
{
    // The dialog is a window of its own, not a child of the main window: the
    // main window is disabled while it is shown and must not take the dialog
    // with it. It stays above its owner through the transient parent.
    m_built = BuildDialogFromTemplate(this, templateId);
    setModal(false);
}

CProgressDlg::~CProgressDlg()
{
    Close();
}

bool CProgressDlg::Show(QWidget *parent)
{
    QWidget *owner = parent ? parent : (m_owner ? m_owner.data() : MainWindow());
    QWidget *mainWindow = MainWindow();
    if (mainWindow == this)
        mainWindow = nullptr;
    // Only the dialog that disabled the window enables it again: one shown
    // while another runs (a deletion inside a move's refresh) leaves it be.
    const bool disabledByThis = m_mainWindowDisabled && m_disabledWindow == mainWindow;
    if (mainWindow && !disabledByThis && !mainWindow->isEnabled())
        mainWindow = nullptr;
    // The focus goes back where it was when the window is enabled again.
    if (mainWindow && !disabledByThis)
        m_focusBefore = mainWindow->focusWidget();
    if (mainWindow)
        mainWindow->setEnabled(false);
    if (!m_built) {
        if (mainWindow)
            mainWindow->setEnabled(true);
        return false;
    }
    if (auto *bar = findChild<QProgressBar *>(QStringLiteral("id1020"))) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    m_baseText = ControlText(1005);
    m_disabledWindow = mainWindow;
    m_mainWindowDisabled = mainWindow != nullptr;
    m_cancelRequested = false;
    m_currentIndex = 0;
    m_total = 0;
    m_totalBytes = 0;
    m_bytesBefore = 0;
    m_itemDone = 0;
    m_itemSize = 0;
    m_itemPercent = 0;
    SetControlText(1007, QString());
    SetControlText(1008, QString());

    if (owner && owner != this) {
        winId();  // makes the native window so that it can have a transient parent
        QWidget *ownerWindow = owner->window();
        if (windowHandle() && ownerWindow->windowHandle())
            windowHandle()->setTransientParent(ownerWindow->windowHandle());
        const QPoint centre = ownerWindow->geometry().center();
        move(centre - QPoint(width() / 2, height() / 2));
    }
    show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    return true;
}

void CProgressDlg::Close()
{
    const bool enabling = m_mainWindowDisabled && m_disabledWindow;
    if (m_mainWindowDisabled) {
        if (m_disabledWindow)
            m_disabledWindow->setEnabled(true);
        m_mainWindowDisabled = false;
        m_disabledWindow = nullptr;
    }
    hide();
    if (enabling && m_focusBefore && m_focusBefore->isEnabled())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore = nullptr;
}

void CProgressDlg::SetPercent(int percent)
{
    OnDialogThread(this, [this, percent] {
        m_itemPercent = qBound(0, percent, 100);
        ShowJobProgress();
    });
}

void CProgressDlg::SetTotalBytes(quint64 bytes)
{
    OnDialogThread(this, [this, bytes] {
        m_totalBytes = bytes;
        m_bytesBefore = 0;
    });
}

void CProgressDlg::SetItemBytes(quint64 done, quint64 total)
{
    OnDialogThread(this, [this, done, total] {
        m_itemDone = done;
        m_itemSize = total;
        ShowJobProgress();
    });
}

void CProgressDlg::ShowJobProgress()
{
    auto *bar = findChild<QProgressBar *>(QStringLiteral("id1020"));
    if (!bar)
        return;
    if (m_totalBytes == 0) {
        bar->setValue(JobPercent(m_currentIndex, m_total, m_itemPercent));
        return;
    }
    const quint64 done = qMin(m_bytesBefore + m_itemDone, m_totalBytes);
    bar->setValue(int(done * 100 / m_totalBytes));
}

int JobPercent(unsigned index, unsigned total, int itemPercent)
{
    // One item: its own progress. A job of several: the items done before
    // this one, and this one's part.
    if (total <= 1 || index == 0)
        return itemPercent;
    const unsigned done = qMin(index, total) - 1;
    return int((quint64(done) * 100 + quint64(itemPercent)) / total);
}

void CProgressDlg::SetTotal(unsigned total)
{
    OnDialogThread(this, [this, total] {
        // Cancel stays enabled for a single file too: the library stops the
        // file in flight and leaves nothing of it behind.
        m_total = total;
    });
}

void CProgressDlg::SetCurrentIndex(unsigned index)
{
    OnDialogThread(this, [this, index] {
        // The item before is done: its size counts whole from now on.
        if (index > m_currentIndex && m_currentIndex > 0)
            m_bytesBefore += m_itemSize;
        m_itemDone = 0;
        m_itemSize = 0;
        m_currentIndex = index;
        SetControlText(1005, QStringLiteral("%1 (%2/%3)").arg(m_baseText).arg(index).arg(m_total));
    });
}

void CProgressDlg::SetRemoteText(const QString &text)
{
    OnDialogThread(this, [this, text] { SetControlText(1007, text); });
}

void CProgressDlg::SetLocalText(const QString &text)
{
    OnDialogThread(this, [this, text] { SetControlText(1008, text); });
}

QString CProgressDlg::ControlText(int id) const
{
    if (auto *label = qobject_cast<QLabel *>(DialogControl(this, id)))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(DialogControl(this, id)))
        return button->text();
    return QString();
}

void CProgressDlg::SetControlText(int id, const QString &text)
{
    OnDialogThread(this, [this, id, text] {
        if (auto *label = qobject_cast<QLabel *>(DialogControl(this, id)))
            label->setText(text);
        else if (auto *button = qobject_cast<QPushButton *>(DialogControl(this, id)))
            button->setText(text);
    });
}

void CProgressDlg::reject()
{
    // Cancel and Escape only mark the request; the owner closes the dialog
    // once the operation has ended.
    m_cancelRequested = true;
}

void CProgressDlg::closeEvent(QCloseEvent *event)
{
    // The close box acts as Cancel.
    m_cancelRequested = true;
    event->ignore();
}
