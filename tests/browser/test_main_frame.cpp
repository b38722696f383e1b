// The main frame shell: title, splitter with the tree pane at 300 pixels,
// the Connection dialog over the empty window, the sign-in sequence and
// Change Password against a stand-in table of library functions.
#include "BrowserSettings.h"
#include "ChangePasswordDlg.h"
#include "ConnectDlg.h"
#include "DialogTemplate.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "FileView.h"
#include "FolderView.h"
#include "HelpPage.h"
#include "MessageService.h"
#include "PaneSplitter.h"
#include "Resources.h"
#include "StorageLibrary.h"
#include "support/fake_sign_in.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QInputDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QTimer>

#include <deque>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Stand-in library: accepts the password "right" only.
AS3_Connection *const &kConnection = kFakeConnection;
int &g_disconnects = g_fakeDisconnects;

// The stand-in's ChangePassword: notes each password and answers in turn.
QStringList g_passwordsWritten;
std::deque<int> g_changeResults;

int FakeChangePassword(AS3_Connection *, const AS3_WChar *newPassword)
{
    g_passwordsWritten << FromLibraryText(newPassword);
    if (g_changeResults.empty())
        return 0;
    const int result = g_changeResults.front();
    g_changeResults.pop_front();
    return result;
}

// Runs Change Password and hands its dialog to answer.
void ChangePassword(CMainFrame &frame, const std::function<void(CChangePasswordDlg *)> &answer)
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<CChangePasswordDlg *>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        timer.stop();
        answer(dlg);
    });
    timer.start(10);
    EXPECT_TRUE(frame.ExecuteCommand(ID_FILE_CHANGE_PASSWORD));
}

void TypeInto(CChangePasswordDlg *dlg, int id, const char *text)
{
    dlg->findChild<QLineEdit *>(QStringLiteral("id%1").arg(id))->setText(QString::fromUtf8(text));
}

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket-one", "right");
        settings.lastLoggedEmail = QStringLiteral("me@example.com");
        g_browserSettings = &settings;
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages << text;
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        MessageService::SetHandler({});
        RemoveFakeSignIn();
        g_browserSettings = nullptr;
        SetMainWindow(nullptr);
    }

    // Answers each Connection dialog that comes up with the next action.
    void AnswerDialogs(std::vector<std::function<void(CConnectDlg *)>> answers)
    {
        auto *timer = new QTimer(&frame);
        timer->setInterval(20);
        auto index = std::make_shared<size_t>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, answers, index] {
            auto *dlg = qobject_cast<CConnectDlg *>(QApplication::activeModalWidget());
            if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool())
                return;
            dlg->setProperty("answered", true);
            shown.push_back({dlg->findChild<QLineEdit *>(QStringLiteral("id1002"))->text(),
                             dlg->findChild<QLineEdit *>(QStringLiteral("id1001"))->text()});
            if (*index < answers.size())
                answers[(*index)++](dlg);
            else
                dlg->reject();
            if (*index >= answers.size())
                timer->stop();
        });
        timer->start();
    }
    static std::function<void(CConnectDlg *)> Type(const char *email, const char *password)
    {
        return [email, password](CConnectDlg *dlg) {
            dlg->findChild<QLineEdit *>(QStringLiteral("id1002"))->setText(QString::fromUtf8(email));
            dlg->findChild<QLineEdit *>(QStringLiteral("id1001"))->setText(QString::fromUtf8(password));
            dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
        };
    }

    BrowserSettings settings;
    CMainFrame frame;
    QStringList messages;
    std::vector<std::pair<QString, QString>> shown;
};

TEST_F(MainFrameTest, EmptyWindowWithSplitterAndTreeAtThreeHundred)
{
    ASSERT_TRUE(frame.Create());
    frame.show();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Tavix File Browser"));
    ASSERT_NE(frame.Splitter(), nullptr);
    EXPECT_EQ(frame.centralWidget(), frame.Splitter());
    EXPECT_EQ(frame.TreePane()->x(), 0);
    EXPECT_EQ(frame.TreePane()->width(), 300);
    EXPECT_EQ(frame.ListPane()->x(), 303);
    EXPECT_EQ(frame.Connection(), nullptr);
    EXPECT_TRUE(frame.IsCommandEnabled(ID_FILE_CONNECT));
    EXPECT_FALSE(frame.IsCommandEnabled(ID_FILE_DISCONNECT));
}

TEST_F(MainFrameTest, PostedConnectShowsConnectionDialogOverTheWindowCancelLeavesItEmpty)
{
    ASSERT_TRUE(frame.Create());
    SetMainWindow(&frame);
    frame.show();
    QWidget *parentSeen = nullptr;
    QString caption;
    AnswerDialogs({[&](CConnectDlg *dlg) {
        parentSeen = dlg->parentWidget();
        caption = dlg->windowTitle();
        dlg->reject();
    }});
    frame.PostCommand(ID_FILE_CONNECT);
    QApplication::processEvents();  // runs the posted command (and its modal loop)
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(caption, QStringLiteral("Connection"));
    EXPECT_EQ(parentSeen, &frame);
    EXPECT_EQ(shown[0].first, QStringLiteral("me@example.com"));
    EXPECT_EQ(frame.Connection(), nullptr);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(frame.isEnabled());
}

TEST_F(MainFrameTest, FailedSignInAsksAgainThenConnects)
{
    ASSERT_TRUE(frame.Create());
    SetMainWindow(&frame);
    frame.show();
    AnswerDialogs({Type("new@example.com", "wrong"), Type("new@example.com", "right")});
    EXPECT_TRUE(frame.ExecuteCommand(ID_FILE_CONNECT));
    ASSERT_EQ(shown.size(), 2u);
    // The second dialog shows the e-mail just typed and an empty password.
    EXPECT_EQ(shown[1].first, QStringLiteral("new@example.com"));
    EXPECT_TRUE(shown[1].second.isEmpty());
    EXPECT_EQ(messages, QStringList{QStringLiteral("Unable to authenticate on server")});
    EXPECT_EQ(settings.lastLoggedEmail, QStringLiteral("new@example.com"));
    EXPECT_EQ(frame.Connection(), kConnection);
    EXPECT_EQ(frame.BucketName(), QStringLiteral("bucket-one"));
    // The tree shows the account under its root node.
    ASSERT_EQ(frame.FolderView()->TreeControl()->topLevelItemCount(), 1);
    EXPECT_EQ(frame.FolderView()->TreeControl()->topLevelItem(0)->text(0), QStringLiteral("Documents (bucket-one)"));
    EXPECT_FALSE(frame.IsCommandEnabled(ID_FILE_CONNECT));
    EXPECT_TRUE(frame.isEnabled());

    frame.close();
    EXPECT_EQ(g_disconnects, 1);
    EXPECT_EQ(frame.Connection(), nullptr);
}

TEST_F(MainFrameTest, EmailRememberedEvenWhenSignInFails)
{
    ASSERT_TRUE(frame.Create());
    SetMainWindow(&frame);
    AnswerDialogs({Type("typed@example.com", "wrong"), [](CConnectDlg *dlg) { dlg->reject(); }});
    frame.ExecuteCommand(ID_FILE_CONNECT);
    EXPECT_EQ(settings.lastLoggedEmail, QStringLiteral("typed@example.com"));
    EXPECT_EQ(frame.Connection(), nullptr);
    frame.close();
    EXPECT_EQ(g_disconnects, 0);
}

// The key object alone takes the new password: after a change the user is
// told to change the account service's too; after a failure the old one is
// written back. The frame goes on with the password the key object holds.
TEST_F(MainFrameTest, ChangePasswordSaysWhatHappenedAndKeepsThePasswordOfTheKeyObject)
{
    const struct Case {
        const char *name;
        std::deque<int> results;       // of the library's ChangePassword calls, in turn
        const char *written;           // the passwords it was called with
        int message;
        const char *remembered;        // the current password of the next Change Password
    } cases[] = {
        {"changed", {1}, "new", IDS_PASSWORD_CHANGED, "new"},
        {"failed, the old password written back", {0, 1}, "new right", IDS_PASSWORD_NOT_CHANGED, "right"},
        {"failed, and so did writing the old one back", {0, 0}, "new right", IDS_PASSWORD_UNCERTAIN, "right"},
    };
    StorageFunctions table = Storage();
    table.ChangePassword = &FakeChangePassword;
    SetStorageFunctionsForTest(&table);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame signedIn;
        ASSERT_TRUE(signedIn.Create());
        ASSERT_TRUE(SignInThroughConnectDialog(signedIn, QStringLiteral("a@b"), QStringLiteral("right")));
        ASSERT_NE(signedIn.Connection(), nullptr);
        messages.clear();
        g_passwordsWritten.clear();
        g_changeResults = c.results;

        ChangePassword(signedIn, [](CChangePasswordDlg *dlg) {
            TypeInto(dlg, 1003, "right");
            TypeInto(dlg, 1004, "new");
            TypeInto(dlg, 1002, "new");
            dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
        });
        EXPECT_EQ(g_passwordsWritten.join(QLatin1Char(' ')).toStdString(), c.written);
        ASSERT_FALSE(ResourceString(c.message).isEmpty());
        EXPECT_EQ(messages.join(QLatin1Char('\n')).toStdString(), ResourceString(c.message).toStdString());

        QString expected;
        ChangePassword(signedIn, [&](CChangePasswordDlg *dlg) {
            expected = dlg->m_expectedPassword;
            dlg->reject();
        });
        EXPECT_EQ(expected.toStdString(), c.remembered);
        signedIn.Disconnect();
    }
}

// After a password change that reached only the key object, the account
// service still takes the old password and the files open only with the new
// one: the frame asks for the password of the files and connects with it,
// and goes on with that one. Cancel there brings the Connection dialog back.
TEST_F(MainFrameTest, FilesProtectedByAnotherPasswordAreOpenedWithIt)
{
    ASSERT_TRUE(frame.Create());
    SetMainWindow(&frame);
    frame.show();
    SetFakeKeyPassword("new");
    QStringList asked;
    std::deque<QString> filesAnswers = {QStringLiteral("wrong"), QString(), QStringLiteral("new")};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible() || dlg->property("answered").toBool() || filesAnswers.empty())
            return;
        dlg->setProperty("answered", true);
        asked << dlg->labelText();
        EXPECT_EQ(dlg->textEchoMode(), QLineEdit::Password);
        const QString answer = filesAnswers.front();
        filesAnswers.pop_front();
        if (answer.isNull()) {
            dlg->reject();
            return;
        }
        dlg->setTextValue(answer);
        dlg->accept();
    });
    timer.start(10);
    AnswerDialogs({Type("me@example.com", "right"), Type("me@example.com", "right")});
    EXPECT_TRUE(frame.ExecuteCommand(ID_FILE_CONNECT));
    timer.stop();
    EXPECT_EQ(shown.size(), 2u) << "Cancel in the files' question asks for the sign-in again";
    ASSERT_EQ(asked.size(), 3);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("The password that protects your files differs from your account "
                                                   "password")));
    // Only the wrong password of the files is reported, once.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Connection failed or invalid password")});
    EXPECT_EQ(frame.Connection(), kConnection);

    QString expected;
    ChangePassword(frame, [&](CChangePasswordDlg *dlg) {
        expected = dlg->m_expectedPassword;
        dlg->reject();
    });
    EXPECT_EQ(expected, QStringLiteral("new")) << "the current password is the one of the files";
    frame.Disconnect();
}

// The window's size and place, the view mode and the sort order are kept
// in the settings at close and come back with the next window.
TEST_F(MainFrameTest, TheWindowsLookIsKeptBetweenRuns)
{
    {
        CMainFrame first;
        ASSERT_TRUE(first.Create());
        EXPECT_EQ(first.FileView()->GetViewMode(), CFileView::kDetails);
        EXPECT_EQ(first.FileView()->SortColumn(), 0);
        EXPECT_TRUE(first.FileView()->IsAscending());
        first.show();
        first.resize(720, 480);
        first.FileView()->SetViewMode(CFileView::kList);
        first.FileView()->OnColumnClick(2);
        first.FileView()->OnColumnClick(2);
        first.close();
    }
    EXPECT_FALSE(settings.windowGeometry.isEmpty());
    EXPECT_EQ(settings.viewMode, CFileView::kList);
    EXPECT_EQ(settings.sortColumn, 2);
    EXPECT_EQ(settings.sortAscending, 0);

    CMainFrame second;
    ASSERT_TRUE(second.Create());
    EXPECT_EQ(second.size(), QSize(720, 480));
    EXPECT_EQ(second.FileView()->GetViewMode(), CFileView::kList);
    EXPECT_EQ(second.FileView()->SortColumn(), 2);
    EXPECT_FALSE(second.FileView()->IsAscending());

    // Values that are no view mode or column give the first run's.
    settings.viewMode = 7;
    settings.sortColumn = 9;
    CMainFrame third;
    ASSERT_TRUE(third.Create());
    EXPECT_EQ(third.FileView()->GetViewMode(), CFileView::kDetails);
    EXPECT_EQ(third.FileView()->SortColumn(), 0);
}

// Help opens the help page of the account service signed in to; without a
// web browser it says where the page is.
TEST_F(MainFrameTest, HelpOpensTheAccountServicesHelpPage)
{
    const struct {
        const char *authUrl;   // nullptr: not set
        const char *help;
    } cases[] = {
        {nullptr, BROWSER_HELP_URL},
        {"http://127.0.0.1:7640/tools/authentify.htm", "http://127.0.0.1:7640/help/"},
        {"https://accounts.example.com/tools/authentify.htm", "https://accounts.example.com/help/"},
        {"ftp://example.com/x", BROWSER_HELP_URL},
        {"not an address", BROWSER_HELP_URL},
    };
    const QByteArray saved = qgetenv("CIRROLA_AUTH_URL");
    const bool wasSet = qEnvironmentVariableIsSet("CIRROLA_AUTH_URL");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.authUrl ? c.authUrl : "unset");
        if (c.authUrl)
            qputenv("CIRROLA_AUTH_URL", c.authUrl);
        else
            qunsetenv("CIRROLA_AUTH_URL");
        EXPECT_EQ(HelpPageUrl().toString(), QString::fromLatin1(c.help));
        for (const bool started : {true, false}) {
            messages.clear();
            QStringList opened;
            OpenHelpPage(nullptr, [&](const QUrl &url) {
                opened << url.toString();
                return started;
            });
            EXPECT_EQ(opened, QStringList{QString::fromLatin1(c.help)});
            EXPECT_EQ(messages.size(), started ? 0 : 1);
            if (!started && !messages.isEmpty()) {
                EXPECT_TRUE(messages.first().contains(QString::fromLatin1(c.help))) << messages.first().toStdString();
            }
        }
    }
    if (wasSet)
        qputenv("CIRROLA_AUTH_URL", saved);
    else
        qunsetenv("CIRROLA_AUTH_URL");
}

} // namespace
