// cirrola passwd
#include "commands.h"

#include "report.h"
#include "secret.h"
#include "signin.h"
#include "stop.h"

#include <cstdio>

namespace cli {

int CmdPasswd(Context &x, const Args &a)
{
    Secret fresh;
    int rc = GetSecret(a.newPasswordFile, "CIRROLA_NEW_PASSWORD", "New password: ", true,
                       "new password", fresh);
    if (rc != kExitOk)
        return rc;
    int ok;
    {
        RunningCall running(x.c);
        ok = AS3_ChangePassword(x.c, fresh.wide());
    }
    fresh.clear();
    // The library has looked at what the server holds where it could: a
    // failure means the new password does not open the key object, unless
    // the server could not be asked at all.
    if (!ok)
        return Fail("passwd", "",
                    WithCause("writing the key object failed") +
                        "; the old password still opens it "
                        "(should it be refused, the server stored the new one after all)");
    printf("The key object of %s is now protected by the new password.\n"
           "Sign-in uses one password for the account service and the key object:\n"
           "change the account service's password to the same now (local sandbox:\n"
           "tools/sandbox.sh set-password %s).\n",
           x.email.c_str(), x.email.c_str());
    return kExitOk;
}

}  // namespace cli
