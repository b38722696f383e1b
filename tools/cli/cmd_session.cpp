// cirrola login, logout and status: the session kept in the kernel keyring.
#include "commands.h"

#include "report.h"
#include "session.h"
#include "text.h"

#include <cstdio>

namespace cli {

namespace {

std::string LocalTime(time_t when)
{
    char text[64];
    struct tm parts;
    // A time that cannot be broken down or does not fit the buffer is shown as plain seconds since
    // the epoch.
    if (localtime_r(&when, &parts) == nullptr ||
        strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &parts) == 0)
        return std::to_string(static_cast<long long>(when));
    return text;
}

// Fills the session from an open connection of the account.
bool TakeKeys(AS3_Connection *c, const AccountAnswer &answer, Session &session)
{
    char *key = AS3_CopyContentKey(c);
    if (key == nullptr)
        return false;
    // The length is given because the key is raw bytes: a zero byte inside it would end a plain C
    // string copy early. The library's buffer is then wiped before it is freed.
    session.contentKey.assign(key, kSessionKeyBytes);
    Wipe(key, kSessionKeyBytes);
    AS3_Free(key);
    session.access = Narrow(answer.access.get());
    session.secret.reserve(Secret::kCapacity);
    session.secret = Narrow(answer.secret.get());
    session.bucket = Narrow(answer.bucket.get());
    return true;
}

}  // namespace

int CmdLogin(const Args &a)
{
    long seconds = kDefaultSessionSeconds;
    if (!a.sessionFor.empty() && !ParseDuration(a.sessionFor, seconds))
        return UsageError("login", "option --for needs a duration such as 30m, 8h or 2d "
                                   "(at most 30d), not " + a.sessionFor);
    Session session;
    session.email = AccountEmail(a.signIn);
    if (session.email.empty()) {
        fprintf(stderr, "cirrola: no e-mail address: give -u EMAIL or set CIRROLA_USER\n");
        return kExitUsage;
    }
    Secret password;
    AccountAnswer answer;
    // Authenticate fills password and answer, which OpenAccount then needs; its result replaces rc
    // only if sign-in succeeded.
    int rc = Authenticate(session.email, a.signIn.passwordFile, password, answer);
    AS3_Connection *c = nullptr;
    if (rc == kExitOk)
        rc = OpenAccount(session.email, answer, password, c);
    if (rc != kExitOk)
        return rc;
    // The key is copied out of the open connection, so this has to come before the disconnect.
    bool taken = TakeKeys(c, answer, session);
    AS3_Disconnect(c);
    // The same seconds set the time shown to the user and the lifetime given to SaveSession: 8h is
    // 28800 for both.
    session.expires = time(nullptr) + seconds;
    std::string error;
    if (!taken)
        error = "the connection gave no content key";
    // Without a key SaveSession is not called, so error keeps the text set above.
    if (!taken || !SaveSession(session, seconds, error))
        return Fail("login", session.email, "keeping the session in the keyring failed: " + error);
    printf("Signed in as %s until %s.\n", Printable(session.email).c_str(),
           LocalTime(session.expires).c_str());
    return kExitOk;
}

int CmdLogout(const Args &)
{
    Session session;
    // Loaded before the drop, as the address for the message is gone afterwards.
    bool had = LoadSession(session);
    if (!DropSession() && !had) {
        printf("No session to end.\n");
        return kExitOk;
    }
    printf("Signed out%s.\n", had ? (" " + Printable(session.email)).c_str() : "");
    return kExitOk;
}

int CmdStatus(const Args &)
{
    Session session;
    // The failure code lets a script test for a session without reading the text.
    if (!LoadSession(session)) {
        printf("Not signed in: every command signs in with the password.\n");
        return kExitFailed;
    }
    printf("Signed in as %s (bucket %s) until %s.\n", Printable(session.email).c_str(),
           Printable(session.bucket).c_str(), LocalTime(session.expires).c_str());
    return kExitOk;
}

}  // namespace cli
