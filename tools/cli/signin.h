// Where passwords and key pairs come from, and the sign-in of the client.
#pragma once

#include "cirrola.h"
#include "lib_strings.h"
#include "secret.h"

#include <string>

namespace cli {

struct SignInOptions {
    std::string user;          // -u / --user, else CIRROLA_USER
    std::string passwordFile;  // --password-file
};

// Where a secret comes from: a named file, an environment variable, or the
// terminal (asked once, or twice when confirm is set). Returns kExitOk or an
// exit code after a message.
int GetSecret(const std::string &file, const char *envName, const std::string &prompt,
              bool confirm, const char *what, Secret &out);

// The S3 key pair given to init and buckets: the access key from the option
// (else CIRROLA_ACCESS_KEY), the secret key from secretKeyFile, else
// CIRROLA_SECRET_KEY, else the terminal. kExitUsage without an access key.
int GetKeyPair(const std::string &accessOption, const std::string &secretKeyFile,
               std::string &access, Secret &secret);

// Overwrites a string the library returned (a secret key) before release.
void WipeLibString(AS3_WChar *s);

// Opens a connection to the account's bucket (reads its key object) as a
// running call, so that Ctrl-C stops it; null when it failed or stopped.
AS3_Connection *OpenConnection(const AS3_WChar *access, const AS3_WChar *secret,
                               const AS3_WChar *bucket, const AS3_WChar *password);

// The key pair and bucket of an account as the account service gave them;
// the secret key is overwritten when it goes.
struct AccountAnswer {
    LibString access, secret, bucket;
    AccountAnswer() = default;
    AccountAnswer(const AccountAnswer &) = delete;
    AccountAnswer &operator=(const AccountAnswer &) = delete;
    ~AccountAnswer() { WipeLibString(secret.get()); }
};

// The account's e-mail address: the option, else CIRROLA_USER; "" when neither.
std::string AccountEmail(const SignInOptions &options);

// Reads the password of email and authenticates at the account service.
// Returns kExitOk with answer filled and the password kept in password; else
// the exit code, after a message unless the user stopped.
int Authenticate(const std::string &email, const std::string &passwordFile, Secret &password,
                 AccountAnswer &answer);

// Opens the connection of an account the service answered for, with its
// password. kExitOk, or the exit code after one message.
int OpenAccount(const std::string &email, const AccountAnswer &answer, Secret &password,
                AS3_Connection *&connection);

// Authenticates at the account service and opens the connection. On success
// returns kExitOk and fills connection and bucket; otherwise prints one
// message and returns the exit code.
int SignIn(const SignInOptions &options, AS3_Connection *&connection, std::string &bucket,
           std::string *email = nullptr);

}  // namespace cli
