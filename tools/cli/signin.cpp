/*
 * Collects secrets and uses them to sign in and open storage connections. SignIn settles the
 * e-mail address, has Authenticate read the password and trade it for a key pair and bucket, then
 * passes these with the same password to OpenAccount. The password must therefore outlive the
 * first exchange; OpenAccount clears it. Library calls that can take long run inside a
 * RunningCall, and a requested stop is reported by exit code without a message.
 */
#include "signin.h"

#include "lib_strings.h"
#include "report.h"
#include "stop.h"
#include "text.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

int GetSecret(const std::string &file, const char *envName, const std::string &prompt,
              bool confirm, const char *what, Secret &out)
{
    out.clear();
    if (!file.empty()) {
        std::string error;
        // A named file that cannot be read is an error; the environment and the terminal are not
        // tried instead.
        if (!ReadFromFile(file, out, error)) {
            fprintf(stderr, "cirrola: cannot read the %s from %s: %s\n", what, file.c_str(),
                    error.c_str());
            return kExitFailed;
        }
    } else if (envName != nullptr && TakeFromEnvironment(envName, out)) {
        // taken from the environment
    } else {
        ReadResult r = ReadFromTerminal(prompt.c_str(), out);
        if (r == ReadResult::Ok && confirm) {
            Secret again;
            std::string p2 = "Repeat " + std::string(what) + ": ";
            r = ReadFromTerminal(p2.c_str(), again);
            // The second entry is compared only when both reads succeeded; otherwise r carries the
            // failure of the second read to the checks below.
            if (r == ReadResult::Ok && !again.equals(out)) {
                out.clear();
                fprintf(stderr, "cirrola: the two %ss differ\n", what);
                return kExitFailed;
            }
        }
        // StopRequested is asked as well, so a signal counts even when the read itself returned
        // Ok.
        if (r == ReadResult::Interrupted || StopRequested()) {
            out.clear();
            return kExitStopped;
        }
        if (r == ReadResult::NoTerminal) {
            fprintf(stderr,
                    "cirrola: no terminal to ask for the %s: use a file option%s%s "
                    "(see cirrola --help)\n",
                    what, envName ? " or " : "", envName ? envName : "");
            return kExitFailed;
        }
        if (r != ReadResult::Ok) {
            out.clear();
            fprintf(stderr, "cirrola: reading the %s failed\n", what);
            return kExitFailed;
        }
    }
    // From here on the checks apply to all three sources.
    if (out.empty()) {
        fprintf(stderr, "cirrola: the %s is empty\n", what);
        return kExitFailed;
    }
    // Refusing bad text here lets callers pass wide() on to the library after kExitOk.
    if (out.wide() == nullptr) {
        out.clear();
        fprintf(stderr, "cirrola: the %s is not valid UTF-8 text\n", what);
        return kExitFailed;
    }
    return kExitOk;
}

// Accepts null because AccountAnswer's destructor calls it even when no answer was filled in. The
// terminating zero bounds the length, so the string must still be intact.
void WipeLibString(AS3_WChar *s)
{
    if (s == nullptr)
        return;
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    Wipe(s, n * sizeof(AS3_WChar));
}

int GetKeyPair(const std::string &accessOption, const std::string &secretKeyFile,
               std::string &access, Secret &secret)
{
    access = accessOption;
    if (access.empty()) {
        const char *env = getenv("CIRROLA_ACCESS_KEY");
        if (env != nullptr)
            access = env;
    }
    // No message is printed on this path, unlike the failures in GetSecret. An empty
    // CIRROLA_ACCESS_KEY ends here too.
    if (access.empty())
        return kExitUsage;
    return GetSecret(secretKeyFile, "CIRROLA_SECRET_KEY", "Secret key for " + access + ": ",
                     false, "secret key", secret);
}

AS3_Connection *OpenConnection(const AS3_WChar *access, const AS3_WChar *secret,
                               const AS3_WChar *bucket, const AS3_WChar *password)
{
    AS3_Connection *connection = AS3_NewConnection();
    if (connection == nullptr)
        return nullptr;
    int opened;
    {
        RunningCall running(connection);
        opened = AS3_ConnectOn(connection, access, secret, bucket, password);
    }
    if (!opened) {
        AS3_Disconnect(connection);
        return nullptr;
    }
    return connection;
}

std::string AccountEmail(const SignInOptions &options)
{
    if (!options.user.empty())
        return options.user;
    const char *env = getenv("CIRROLA_USER");
    return env != nullptr ? env : "";
}

int Authenticate(const std::string &email, const std::string &passwordFile, Secret &password,
                 AccountAnswer &answer)
{
    std::u16string wideEmail;
    // Checked first, so that a bad address fails before a password is asked for.
    if (!Utf8ToUtf16(email, wideEmail)) {
        fprintf(stderr, "cirrola: the e-mail address is not valid UTF-8 text\n");
        return kExitFailed;
    }
    int rc = GetSecret(passwordFile, "CIRROLA_PASSWORD", "Password for " + email + ": ", false,
                       "password", password);
    if (rc != kExitOk)
        return rc;
    AS3_WChar *access = nullptr, *secret = nullptr, *bucket = nullptr;
    // On a connection of its own, so that Ctrl-C reaches the exchange.
    AS3_Connection *signIn = AS3_NewConnection();
    // Stays 0 when no connection could be made, which is then reported as a failed sign-in.
    int ok = 0;
    if (signIn != nullptr) {
        RunningCall running(signIn);
        ok = AS3_AuthenticateOn(signIn, wideEmail.c_str(), password.wide(), &access, &secret,
                                &bucket);
    }
    AS3_Disconnect(signIn);
    // Handed over before any result is tested, so the strings have an owner on each return below.
    answer.access.reset(access);
    answer.secret.reset(secret);
    answer.bucket.reset(bucket);
    // Tested before ok: an aborted exchange also fails, and would otherwise be reported as a
    // refused sign-in.
    if (StopRequested())
        return kExitStopped;
    if (!ok) {
        fprintf(stderr, "cirrola: %s\n",
                Printable(WithCause("sign-in as " + email + " failed")).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int SignIn(const SignInOptions &options, AS3_Connection *&connection, std::string &bucket,
           std::string *emailOut)
{
    // Callers find null here after each early return.
    connection = nullptr;
    std::string email = AccountEmail(options);
    if (email.empty()) {
        fprintf(stderr, "cirrola: no e-mail address: give -u EMAIL or set CIRROLA_USER\n");
        return kExitUsage;
    }
    // Set before the sign-in, so the caller has the address even when that fails.
    if (emailOut != nullptr)
        *emailOut = email;

    Secret password;
    AccountAnswer answer;
    int rc = Authenticate(email, options.passwordFile, password, answer);
    if (rc != kExitOk)
        return rc;
    // Also filled before the outcome is known; only kExitOk means that the connection is open.
    bucket = Narrow(answer.bucket.get());
    return OpenAccount(email, answer, password, connection);
}

int OpenAccount(const std::string &email, const AccountAnswer &answer, Secret &password,
                AS3_Connection *&connection)
{
    connection = OpenConnection(answer.access.get(), answer.secret.get(), answer.bucket.get(),
                                password.wide());
    // Cleared whether or not the connection opened, so a caller cannot try again with the same
    // object.
    password.clear();
    if (connection == nullptr) {
        if (StopRequested())
            return kExitStopped;
        fprintf(stderr, "cirrola: %s\n",
                Printable(WithCause("connecting to the storage of " + email + " failed"))
                    .c_str());
        return kExitFailed;
    }
    // A stop may arrive just as the connection opens; it is then closed and set to null, so that
    // kExitStopped never comes with an open connection.
    if (StopRequested()) {
        AS3_Disconnect(connection);
        connection = nullptr;
        return kExitStopped;
    }
    return kExitOk;
}

}  // namespace cli
