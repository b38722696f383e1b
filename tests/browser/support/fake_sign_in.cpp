/*
 * Serves the sign-in calls from file-level globals instead of a server, then plays the user in the
 * Connection dialog. InstallFakeSignIn() comes first: it resets the globals and the listings,
 * fills the one table and makes Storage() use it. SetFakeKeyPassword() has a lasting effect only
 * after it, as installing clears the key password.
 */
#include "fake_sign_in.h"

#include "fake_storage.h"

#include "ConnectDlg.h"
#include "MainFrame.h"
#include "ResourceIds.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <cstring>

// Only compared here, never read through, as no object lives at this address. It must not be null,
// which is how FakeConnect refuses.
AS3_Connection *const kFakeConnection = reinterpret_cast<AS3_Connection *>(0x1000);
int g_fakeDisconnects = 0;

namespace {

StorageFunctions g_table;
QString g_bucket;
QString g_password; // null: any password
QString g_keyPassword; // null: any password

AS3_WChar *Dup(const QString &text)
{
    // One unit more than the text, for the closing zero: "AKID" takes 5. FakeFree releases with
    // free(), hence malloc.
    auto *out = static_cast<AS3_WChar *>(std::malloc((text.size() + 1) * sizeof(AS3_WChar)));
    std::memcpy(out, text.utf16(), (text.size() + 1) * sizeof(AS3_WChar));
    return out;
}
void FakeFree(void *p) { std::free(p); }
int FakeAuthenticate(const AS3_WChar *, const AS3_WChar *password, AS3_WChar **id, AS3_WChar **secret,
                     AS3_WChar **bucket)
{
    // A null string turns the check off; an empty one accepts only an empty password. On refusal
    // the three results stay unwritten.
    if (!g_password.isNull() && FromLibraryText(password) != g_password)
        return 0;
    *id = Dup(QStringLiteral("AKID"));
    *secret = Dup(QStringLiteral("SECRET"));
    *bucket = Dup(g_bucket);
    return 1;
}
AS3_Connection *FakeConnect(const AS3_WChar *, const AS3_WChar *, const AS3_WChar *, const AS3_WChar *password)
{
    if (!g_keyPassword.isNull() && FromLibraryText(password) != g_keyPassword)
        return nullptr;
    return kFakeConnection;
}
int FakeDisconnect(AS3_Connection *c)
{
    if (c == kFakeConnection)
        ++g_fakeDisconnects;
    return 1;
}

} // namespace

void InstallFakeSignIn(const char *bucket, const char *password)
{
    g_bucket = QString::fromUtf8(bucket);
    g_password = password ? QString::fromUtf8(password) : QString();
    g_keyPassword = QString();
    std::memset(&g_table, 0, sizeof g_table);
    g_table.Free = reinterpret_cast<decltype(g_table.Free)>(&FakeFree);
    g_table.AuthenticateHTTP = &FakeAuthenticate;
    g_table.Connect = &FakeConnect;
    g_table.Disconnect = &FakeDisconnect;
    InstallFakeListing(g_table);
    SetStorageFunctionsForTest(&g_table);
    g_fakeDisconnects = 0;
}

void SetFakeKeyPassword(const char *password)
{
    g_keyPassword = password ? QString::fromUtf8(password) : QString();
}

void RemoveFakeSignIn()
{
    SetStorageFunctionsForTest(nullptr);
}

bool SignInThroughConnectDialog(CMainFrame &frame, const QString &email, const QString &password)
{
    // Started before the command, because the modal dialog's own event loop has to fire it. A tick
    // does nothing until the active modal widget is the Connection dialog.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<CConnectDlg *>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        dlg->findChild<QLineEdit *>(QStringLiteral("id1002"))->setText(email);
        dlg->findChild<QLineEdit *>(QStringLiteral("id1001"))->setText(password);
        dlg->findChild<QPushButton *>(QStringLiteral("id1"))->click();
        answer.stop();
    });
    answer.start(10);
    return frame.ExecuteCommand(ID_FILE_CONNECT);
}
