// cirrola: the command-line client of the Tavix storage, over the public C
// interface of the Cirrola library.
#include "args.h"
#include "cirrola.h"
#include "commands.h"
#include "help.h"
#include "lib_strings.h"
#include "local_files.h"
#include "progress.h"
#include "report.h"
#include "session.h"
#include "text.h"
#include "signin.h"
#include "staging.h"
#include "stop.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sys/prctl.h>

using namespace cli;

namespace {

constexpr int kFine = -1;
// Standard output's buffer when it is no terminal.
constexpr size_t kOutputBufferBytes = 64 * 1024;

// help, --help and COMMAND --help. kFine when no help was asked for.
int ShowHelp(const Args &a)
{
    if (a.command.empty() || (a.command == "help" && a.operands.empty())) {
        if (!a.help && a.command.empty())
            return UsageError("", "missing command");
        PrintMainHelp(stdout);
        return kExitOk;
    }
    if (a.command == "help") {
        const CommandHelp *c = FindCommand(a.operands[0]);
        if (c == nullptr || a.operands.size() > 1)
            return UsageError("help", "unknown command '" + a.operands[0] + "'");
        PrintCommandHelp(*c, stdout);
        return kExitOk;
    }
    const CommandHelp *help = FindCommand(a.command);
    if (help == nullptr)
        return UsageError("", "unknown command '" + a.command + "'");
    if (!a.help)
        return kFine;
    PrintCommandHelp(*help, stdout);
    return kExitOk;
}

// Everything that can be refused before anyone is asked for a password.
int CheckCommandLine(Args &a)
{
    int rc = CheckOptions(a);
    if (rc == kFine)
        rc = ParseJobs(a);
    if (rc != kFine)
        return rc;
    for (const auto &op : a.operands)
        if (!ValidUtf8(op))
            return UsageError(a.command, "argument is not valid UTF-8 text: " + op);
    return CheckOperandCount(a);
}

// Opens the connection of the live session, when there is one for the
// account asked for (-u or CIRROLA_USER, when given). A password file given
// on the command line asks for a sign-in with it.
bool OpenSession(const Args &a, Context &x)
{
    if (!a.signIn.passwordFile.empty())
        return false;
    Session session;
    if (!LoadSession(session))
        return false;
    std::string email = AccountEmail(a.signIn);
    if (!email.empty() && email != session.email)
        return false;
    x.c = session.Connect();
    if (x.c == nullptr)
        return false;
    x.email = session.email;
    x.bucket = session.bucket;
    return true;
}

int RunSignedIn(Args &a)
{
    using Command = int (*)(Context &, const Args &);
    static const std::map<std::string, Command> commands = {
        {"ls", CmdLs}, {"get", CmdGet},   {"put", CmdPut},       {"rm", CmdRm},
        {"mkdir", CmdMkdir}, {"mv", CmdMv}, {"passwd", CmdPasswd}, {"mount", CmdMount},
    };
    // Decrypted data that a killed mv left in the temporary folder goes.
    RemoveStaleStaging(SystemTempFolder(), kMoveStagingStem);
    Context x;
    x.progress = ProgressWanted(a.quiet);
    bool inSession = OpenSession(a, x);
    int rc = inSession ? kExitOk : SignIn(a.signIn, x.c, x.bucket, &x.email);
    if (rc != kExitOk)
        return rc;
    // The requests a folder transfer keeps in flight (checked by ParseArgs).
    AS3_SetParallelRequests(x.c, a.jobs);
    rc = commands.at(a.command)(x, a);
    AS3_Disconnect(x.c);
    if (inSession && rc == kExitFailed && KeysWereRefused()) {
        DropSession();
        fprintf(stderr,
                "cirrola: the storage refused the keys of the session of %s; the session is "
                "ended: sign in again with cirrola login\n",
                Printable(x.email).c_str());
    }
    return rc;
}

int Run(int argc, char **argv)
{
    Args a;
    int rc = ParseArgs(argc, argv, a);
    if (rc == kFine && a.version) {
        printf("cirrola %s\n", CIRROLA_VERSION);
        return kExitOk;
    }
    if (rc == kFine)
        rc = ShowHelp(a);
    if (rc == kFine)
        rc = CheckCommandLine(a);
    if (rc != kFine)
        return rc;
    if (a.command == "init")
        return CmdInit(a);
    if (a.command == "buckets")
        return CmdBuckets(a);
    if (a.command == "login")
        return CmdLogin(a);
    if (a.command == "logout")
        return CmdLogout(a);
    if (a.command == "status")
        return CmdStatus(a);
    return RunSignedIn(a);
}

}  // namespace

int main(int argc, char **argv)
{
    // Passwords, key pairs and content keys live in this process's memory:
    // no core file may take them to the disk.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A terminal sees each line as it is done; a pipe or a file gets the
    // output in large writes (a listing of 10 000 names is not 10 000 of them).
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IOLBF, 0);
    else
        setvbuf(stdout, nullptr, _IOFBF, kOutputBufferBytes);
    InstallStopHandling();
    AS3_InitModule();
    int rc = Run(argc, argv);
    AS3_CloseModule();
    ShutdownStopHandling();
    if (fflush(stdout) != 0 && rc == kExitOk) {
        fprintf(stderr, "cirrola: writing the output failed\n");
        rc = kExitFailed;
    }
    return rc;
}
