// The commands of the client. Operand counts and options are checked before
// a command runs (args.h); each returns the exit code after its messages.
#pragma once

#include "args.h"
#include "cirrola.h"
#include "signin.h"

#include <string>

namespace cli {

// A signed-in session.
struct Context {
    AS3_Connection *c = nullptr;
    std::string bucket;
    std::string email;
    bool progress = false;
};

int CmdLs(Context &x, const Args &a);
int CmdGet(Context &x, const Args &a);
int CmdPut(Context &x, const Args &a);
int CmdRm(Context &x, const Args &a);
int CmdMkdir(Context &x, const Args &a);
int CmdMv(Context &x, const Args &a);
int CmdPasswd(Context &x, const Args &a);
int CmdMount(Context &x, const Args &a);

// Without sign-in.
int CmdInit(const Args &a);
int CmdBuckets(const Args &a);

// The session kept in the kernel keyring (session.h).
int CmdLogin(const Args &a);
int CmdLogout(const Args &a);
int CmdStatus(const Args &a);

}  // namespace cli
