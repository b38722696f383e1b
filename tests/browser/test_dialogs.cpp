// The sign-in, password, folder-name and About dialogs: checks, messages,
// focus rules, and the captions, texts and geometry of their templates.
#include "AboutDlg.h"
#include "ChangePasswordDlg.h"
#include "ConnectDlg.h"
#include "DialogTemplate.h"
#include "MessageService.h"
#include "NewFolderDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Replaces message boxes with a handler that records the text and answers OK, so that a refused
// input does not hold up the test in a modal box. It also checks that each message offers OK and
// no other button.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons buttons) {
            messages << text;
            EXPECT_EQ(buttons, QMessageBox::Ok);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override { MessageService::SetHandler({}); }

    // Controls are addressed by their template IDs; 1 is OK and 2 is Cancel in the dialogs tested
    // here. The result is null when the ID does not belong to a line edit.
    static QLineEdit *Edit(QWidget *dlg, int id) { return qobject_cast<QLineEdit *>(DialogControl(dlg, id)); }
    static void PressOk(QWidget *dlg) { qobject_cast<QPushButton *>(DialogControl(dlg, 1))->click(); }

    QStringList messages;
};

// The converted rectangle of a control from the font metrics of its dialog.
QRect Expected(const QWidget *dlg, int x, int y, int w, int h)
{
    // A horizontal dialog unit is a quarter of the average character width, a vertical one an
    // eighth of the font height. With a 6 by 13 pixel font, a 50 x 14 button becomes 50*6/4 = 75
    // by 14*13/8 = 22 pixels. Each value is cut off separately by integer division, so a dialog
    // that rounded, or converted right edges in place of widths, would differ by a pixel.
    const QFontMetrics fm(dlg->font());
    const int cx = fm.averageCharWidth(), cy = fm.height();
    return QRect(x * cx / 4, y * cy / 8, w * cx / 4, h * cy / 8);
}

// With no address the focus starts in the e-mail field, 1002; with one preset it goes straight to
// the password, 1001. The preset address is shown in both cases and the password field starts
// empty.
TEST_F(DialogTest, ConnectionDialogFocusDependsOnPresetEmail)
{
    const struct { const char *email; int focused; } cases[] = {{"", 1002}, {"user@example.com", 1001}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.email);
        CConnectDlg dlg;
        dlg.m_email = QString::fromUtf8(c.email);
        dlg.show();
        QApplication::processEvents();
        ASSERT_NE(dlg.focusWidget(), nullptr);
        EXPECT_EQ(dlg.focusWidget()->objectName(), QStringLiteral("id%1").arg(c.focused));
        EXPECT_EQ(Edit(&dlg, 1002)->text(), QString::fromUtf8(c.email));
        EXPECT_TRUE(Edit(&dlg, 1001)->text().isEmpty());
    }
}

// Without a D-Bus session there is no secret store: the box is disabled and
// says why, and the dialog signs in as before. The first use of the session
// bus in this process happens here, so it sees the emptied environment.
TEST_F(DialogTest, ConnectionDialogWithoutSessionBusDisablesRememberPassword)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");   // no bus started for the X display either
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    CConnectDlg dlg;
    dlg.m_email = QStringLiteral("user@example.com");
    // Called before the dialog is shown, with an address already set; without a secret store it
    // leaves the password field empty.
    dlg.LoadRememberedPassword();
    dlg.show();
    QApplication::processEvents();
    auto *box = qobject_cast<QCheckBox *>(DialogControl(&dlg, 1005));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remember password"));
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("no D-Bus session"))) << qPrintable(box->toolTip());
    EXPECT_TRUE(Edit(&dlg, 1001)->text().isEmpty());
    // A typed password still reaches m_password when it cannot be remembered, and m_remember stays
    // false.
    Edit(&dlg, 1001)->setText(QStringLiteral("secret"));
    PressOk(&dlg);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_password, QStringLiteral("secret"));
    EXPECT_FALSE(dlg.m_remember);
}

// OK takes over what was typed as it stands: empty fields are accepted, and blanks around the
// address and the password are kept, as in "  x  ". Any checking is therefore left to the code
// that uses the values.
TEST_F(DialogTest, ConnectionDialogOkStoresFieldsWithoutChecks)
{
    const struct { const char *email; const char *password; } cases[] = {
        {"a@b.c", "Secret"}, {"", ""}, {"  x  ", " p "}};
    for (const auto &c : cases) {
        CConnectDlg dlg;
        dlg.show();
        Edit(&dlg, 1002)->setText(QString::fromUtf8(c.email));
        Edit(&dlg, 1001)->setText(QString::fromUtf8(c.password));
        PressOk(&dlg);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.m_email, QString::fromUtf8(c.email));
        EXPECT_EQ(dlg.m_password, QString::fromUtf8(c.password));
    }
    EXPECT_TRUE(messages.isEmpty());
}

// The members change on OK alone, so after Cancel the caller still finds the address it put in and
// not the one typed.
TEST_F(DialogTest, ConnectionDialogCancelKeepsMembers)
{
    CConnectDlg dlg;
    dlg.m_email = QStringLiteral("kept@example.com");
    dlg.show();
    Edit(&dlg, 1002)->setText(QStringLiteral("typed@example.com"));
    qobject_cast<QPushButton *>(DialogControl(&dlg, 2))->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.m_email, QStringLiteral("kept@example.com"));
}

// Enter presses the push button that has the focus; from an edit field it
// presses the template's default button.
TEST_F(DialogTest, EnterPressesTheFocusedButton)
{
    struct Case {
        int focusId;
        QDialog::DialogCode result;
    };
    // The cases cover focus on Cancel, on OK and in the edit field 1002. The first matters most:
    // Enter there must reject, although OK is the default button.
    for (const Case c : {Case{2, QDialog::Rejected}, Case{1, QDialog::Accepted}, Case{1002, QDialog::Accepted}}) {
        CConnectDlg dlg;
        dlg.show();
        QWidget *target = DialogControl(&dlg, c.focusId);
        ASSERT_NE(target, nullptr);
        target->setFocus();
        // Sent straight to the control, so the outcome does not depend on the window being active
        // on the test platform.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        EXPECT_EQ(dlg.result(), c.result) << "focus on " << c.focusId;
    }
}

// A message box shown under the wait cursor shows the normal one.
TEST_F(DialogTest, NoWaitCursorOverMessageBoxes)
{
    // Removes the fixture's recording handler, so that Show opens a real message box.
    MessageService::SetHandler({});
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Starts as the wait cursor, so the test fails if the timer's lambda does not get to run while
    // the box is open.
    Qt::CursorShape over = Qt::WaitCursor;
    // Queued before Show, which blocks until the box is closed. The lambda runs in the box's event
    // loop, reads the cursor in force there and then ends the box. No override cursor at all
    // counts as the normal arrow.
    QTimer::singleShot(0, [&] {
        over = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor;
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Ok);
    });
    MessageService::Show(nullptr, QStringLiteral("text"), QMessageBox::Ok);
    EXPECT_EQ(over, Qt::ArrowCursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor) << "the caller's cursor comes back";
    // Takes back the cursor set at the top; override cursors are stacked for the whole application
    // and would otherwise carry over into later tests.
    QGuiApplication::restoreOverrideCursor();
}

// The dialog tests the old password first, then whether the new one is empty, then whether the two
// entries match, and reports the first failure alone. So "wrong"/"a"/"b" complains about the old
// password, and "old"/""/"x" about the empty one, although both also differ in the confirmation.
TEST_F(DialogTest, ChangePasswordChecksInOrder)
{
    const struct {
        const char *current, *newPassword, *confirmation;
        const char *message;  // null: accepted
        int focused;
    } cases[] = {
        {"wrong", "a", "b", "Invalid value of old password", 1003},  // reported before the mismatch
        {"Old", "a", "a", "Invalid value of old password", 1003},     // case-sensitive
        {"old", "newpass", "newpasS", "Passwords are not the same.", 1004},
        {"old", "NewPass", "newpass", "Passwords are not the same.", 1004},  // case only
        {"old", "newpass", "newpas", "Passwords are not the same.", 1004},
        {"old", "newpass", "newpass", nullptr, 0},
        // An empty new password would lock the account's files away: the
        // account service signs in with no empty password.
        {"old", "", "", "Enter the new password.", 1004},
        {"old", "", "x", "Enter the new password.", 1004},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.current) + "/" + c.newPassword + "/" + c.confirmation);
        // The list belongs to the fixture and lasts through the loop, so it is emptied for each
        // case to make the count of one meaningful.
        messages.clear();
        CChangePasswordDlg dlg;
        // The dialog compares the typed current password with this member, so the caller sets it
        // before the dialog is used.
        dlg.m_expectedPassword = QStringLiteral("old");
        dlg.show();
        Edit(&dlg, 1003)->setText(QString::fromUtf8(c.current));
        Edit(&dlg, 1004)->setText(QString::fromUtf8(c.newPassword));
        // In this dialog 1002 is the confirmation field. A mismatch still sends the focus to 1004,
        // the new password.
        Edit(&dlg, 1002)->setText(QString::fromUtf8(c.confirmation));
        PressOk(&dlg);
        if (c.message) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages.front(), QString::fromUtf8(c.message));
            // A refused OK leaves the dialog open with the focus on the field to correct. Its
            // whole text is selected, so typing replaces it.
            EXPECT_TRUE(dlg.isVisible());
            ASSERT_NE(dlg.focusWidget(), nullptr);
            EXPECT_EQ(dlg.focusWidget()->objectName(), QStringLiteral("id%1").arg(c.focused));
            QLineEdit *field = Edit(&dlg, c.focused);
            EXPECT_EQ(field->selectedText(), field->text());
        } else {
            EXPECT_TRUE(messages.isEmpty());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.m_newPassword, QString::fromUtf8(c.newPassword));
        }
    }
}

// The ID 1002 occurs in both dialogs with different roles: here it is the confirmation, which is
// hidden, and in the connection dialog the e-mail address, which stays readable.
TEST_F(DialogTest, ChangePasswordFieldsHideCharacters)
{
    CChangePasswordDlg dlg;
    for (int id : {1003, 1004, 1002})
        EXPECT_EQ(Edit(&dlg, id)->echoMode(), QLineEdit::Password);
    CConnectDlg connect;
    EXPECT_EQ(Edit(&connect, 1001)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(&connect, 1002)->echoMode(), QLineEdit::Normal);
}

TEST_F(DialogTest, NewFolderNameChecks)
{
    // Blanks and tabs at both ends are removed before the checks, so " .. " is refused as ".." and
    // four blanks count as empty. Slash, backslash, "*", "?", ";" and line breaks are refused
    // anywhere in the name, while characters such as ":" and "<" pass. Just "." and ".." are
    // reserved: ".hidden" and "..." are accepted.
    const struct {
        const char *typed;
        const char *message;  // null: accepted
        const char *result;
    } cases[] = {
        {"  Music  ", nullptr, "Music"},
        {"\tReports 2024 ", nullptr, "Reports 2024"},
        {"a:b<c>d|e\"f", nullptr, "a:b<c>d|e\"f"},
        {".hidden", nullptr, ".hidden"},
        {"", "Enter the name of folder.", nullptr},
        {"    ", "Enter the name of folder.", nullptr},
        {"a/b", "Invalid chars in the folder name.", nullptr},
        {"a\\b", "Invalid chars in the folder name.", nullptr},
        {"a*", "Invalid chars in the folder name.", nullptr},
        {"what?", "Invalid chars in the folder name.", nullptr},
        {"x;y", "Invalid chars in the folder name.", nullptr},
        {"line\nbreak", "Invalid chars in the folder name.", nullptr},
        {"car\rriage", "Invalid chars in the folder name.", nullptr},
        {".", "\".\" cannot be used as a name: a name must not be \".\" or \"..\", nor hold \"/\" or \"\\\".", nullptr},
        {" .. ", "\"..\" cannot be used as a name: a name must not be \".\" or \"..\", nor hold \"/\" or \"\\\".",
         nullptr},
        {"...", nullptr, "..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        CNewFolderDlg dlg;
        dlg.show();
        Edit(&dlg, 1017)->setText(QString::fromUtf8(c.typed));
        PressOk(&dlg);
        // Each refusal gives exactly one message and returns to the name field. The trimmed name
        // goes to m_folderName on success; the field itself is not rewritten.
        if (c.message) {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages.front(), QString::fromUtf8(c.message));
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.focusWidget(), Edit(&dlg, 1017));
            EXPECT_EQ(Edit(&dlg, 1017)->text(), QString::fromUtf8(c.typed));  // input left in place
        } else {
            EXPECT_TRUE(messages.isEmpty());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.m_folderName, QString::fromUtf8(c.result));
        }
    }
}

TEST_F(DialogTest, AboutBoxShowsVersionLine)
{
    CAboutDlg dlg;
    // The dialog is not shown in this test, so the version line, the title and the button's place
    // must all be set by the constructor.
    ASSERT_NE(dlg.m_versionLine, nullptr);
    EXPECT_EQ(dlg.m_versionLine->text(), QStringLiteral("Browser version 0.1.0.21"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("About Tavix File Browser"));
    EXPECT_EQ(DialogControl(&dlg, 1)->geometry(), Expected(&dlg, 178, 7, 50, 14));
}

// One row for each template, with measures in dialog units. Cancel has no height of its own here:
// it shares okY and the 50 x 14 size with OK. The make member is a plain function pointer, so the
// lambdas that fill it must not capture anything.
struct GeometryCase {
    const char *name;
    QDialog *(*make)();
    const char *caption;
    int width, height;
    int okX, okY, cancelX;  // cancelX -1: no Cancel button
    QVector<int> tabOrder;
};

TEST_F(DialogTest, CaptionsSizesAndButtonsComeFromTheTemplates)
{
    const GeometryCase cases[] = {
        {"connect", [] { return static_cast<QDialog *>(new CConnectDlg); }, "Connection", 154, 91, 24, 68, 80,
         {1002, 1001, 1005, 1, 2}},
        {"password", [] { return static_cast<QDialog *>(new CChangePasswordDlg); }, "Change Password", 186, 122,
         36, 100, 100, {1003, 1004, 1002, 1, 2}},
        {"folder", [] { return static_cast<QDialog *>(new CNewFolderDlg); }, "New Folder", 142, 91, 18, 68, 74,
         {1017, 1, 2}},
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The dialogs are created without a parent, so the pointer has to own and delete them.
        std::unique_ptr<QDialog> dlg(c.make());
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(dlg->font().pointSize(), 8);
        // Only the size counts, hence the zero origin. At 6 pixels average width, the 154 units of
        // the connection dialog come to 154*6/4 = 231 pixels.
        EXPECT_EQ(dlg->size(), Expected(dlg.get(), 0, 0, c.width, c.height).size());
        // Room for the caption beside the title bar's icon and three buttons.
        const int titleBar = QFontMetrics(QApplication::font()).horizontalAdvance(dlg->windowTitle()) + 4 * 24;
        EXPECT_GE(dlg->width(), titleBar);
        auto *ok = qobject_cast<QPushButton *>(DialogControl(dlg.get(), 1));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("OK"));
        EXPECT_TRUE(ok->isDefault());
        EXPECT_EQ(ok->geometry(), Expected(dlg.get(), c.okX, c.okY, 50, 14));
        auto *cancel = qobject_cast<QPushButton *>(DialogControl(dlg.get(), 2));
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(cancel->geometry(), Expected(dlg.get(), c.cancelX, c.okY, 50, 14));
        // Tab order as the template lists the controls.
        QWidget *w = DialogControl(dlg.get(), c.tabOrder.front());
        for (int i = 1; i < c.tabOrder.size(); ++i) {
            w = w->nextInFocusChain();
            // Labels and other widgets that take no focus are part of the chain too and are passed
            // over. A disabled control keeps its focus policy, so the check box 1005 is met
            // whether or not it is enabled.
            while (w->focusPolicy() == Qt::NoFocus)
                w = w->nextInFocusChain();
            EXPECT_EQ(w->objectName(), QStringLiteral("id%1").arg(c.tabOrder[i]));
        }
    }
}

TEST_F(DialogTest, StaticTextsOfTheTemplates)
{
    CConnectDlg connect;
    CChangePasswordDlg password;
    CNewFolderDlg folder;
    // Gathers the texts of all labels at any depth below the dialog. The tests look for a text
    // among them, so the order of the labels does not matter.
    auto texts = [](QWidget *dlg) {
        QStringList list;
        for (QLabel *label : dlg->findChildren<QLabel *>())
            list << label->text();
        return list;
    };
    // This check also carries the geometry test further down, whose loop would pass without
    // comparing anything if no label had this text.
    EXPECT_TRUE(texts(&connect).contains(QStringLiteral("E-mail:")));
    EXPECT_TRUE(texts(&connect).contains(QStringLiteral("Password:")));
    for (const char *t : {"Current password:", "New password:", "Confirm new password:"})
        EXPECT_TRUE(texts(&password).contains(QString::fromUtf8(t))) << t;
    EXPECT_TRUE(texts(&folder).contains(QStringLiteral("Folder name:")));
    // "E-mail:" sits at 8, 12, 36 x 8 dialog units.
    for (QLabel *label : connect.findChildren<QLabel *>())
        if (label->text() == QStringLiteral("E-mail:")) {
            // With a 6 by 13 pixel font the expected rectangle is x 12, y 19, 54 wide and 13 high;
            // y is 12*13/8 = 19.5, cut off to 19.
            EXPECT_EQ(label->geometry(), Expected(&connect, 8, 12, 36, 8));
        }
}

} // namespace
