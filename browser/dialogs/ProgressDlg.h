// The modeless progress dialog behind every storage operation.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    // templateId: 132 Upload, 133 Download, 134 Delete, 138 Connect,
    // 140 Listing, 141 Authentication, 143 Create Folder (135, 137 unused).
    explicit CProgressDlg(int templateId, QWidget *parent = nullptr);
    ~CProgressDlg() override;

    // Disables the main window, builds the dialog from its template and shows
    // it. parent null: the main window. False when it could not be made.
    bool Show(QWidget *parent = nullptr);
    // Enables the main window again (when this dialog disabled it) and hides
    // the dialog. Also done by the destructor.
    void Close();

    bool IsCancelRequested() const { return m_cancelRequested; }
    // Progress bar 1020, when present: the current item's percentage; in a
    // job of several items, the job's (see JobPercent).
    void SetPercent(int percent);
    unsigned GetTotal() const { return m_total; }
    void SetTotal(unsigned total);
    unsigned GetCurrentIndex() const { return m_currentIndex; }
    void SetCurrentIndex(unsigned index);  // 1005 = "%s (%u/%u)"
    // The bytes of the whole job, when the caller knows them (0: not known):
    // the bar then shows the bytes done of them.
    void SetTotalBytes(quint64 bytes);
    // The current item's bytes done of its size (from the item's reports).
    void SetItemBytes(quint64 done, quint64 total);
    void SetRemoteText(const QString &text);   // static 1007
    void SetLocalText(const QString &text);    // static 1008
    int TemplateId() const { return m_templateId; }
    // Text of a control by its id (tests and callers that change captions).
    QString ControlText(int id) const;
    void SetControlText(int id, const QString &text);

protected:
    void reject() override;                // Cancel button and Escape
    void closeEvent(QCloseEvent *event) override;  // close box: as Cancel

private:
    int m_templateId;
    bool m_mainWindowDisabled = false;
    bool m_cancelRequested = false;
    unsigned m_total = 0;
    unsigned m_currentIndex = 0;
    quint64 m_totalBytes = 0;              // of the job; 0: not known
    quint64 m_bytesBefore = 0;             // of the items before the current one
    quint64 m_itemDone = 0, m_itemSize = 0;
    int m_itemPercent = 0;
    void ShowJobProgress();
    QString m_baseText;
    QPointer<QWidget> m_disabledWindow;
    QPointer<QWidget> m_owner;             // preferred parent for Show
    QPointer<QWidget> m_focusBefore;       // the focus in the window it disabled
    bool m_built = false;                  // the template was found
};

// The job's percentage with item index (1-based, 0: none yet) of total at
// itemPercent of its own: the items before it count whole.
int JobPercent(unsigned index, unsigned total, int itemPercent);
