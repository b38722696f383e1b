/*
 * Keeps the help of the client in one static table and prints it. FindCommand looks a name up
 * there; main.cpp calls it both to show help and to refuse unknown commands, so the table also
 * decides which command words get as far as the dispatch in Run. PrintMainHelp prints the usage
 * line of each entry between a fixed head and tail, and PrintCommandHelp prints one entry in full,
 * with the shared sign-in options after it where they apply. The table is constant, so a pointer
 * into it stays valid for the whole run.
 */
#include "help.h"

namespace cli {

namespace {

// One text for both printers, so the options read the same in the main help and under a command.
// It ends with a newline but does not begin with one: each printer puts the blank line in front of
// it.
const char kSignInHelp[] =
    "Sign-in options (every command but init):\n"
    "  -u, --user EMAIL        the account's e-mail address (else CIRROLA_USER)\n"
    "  --password-file FILE    read the password from the first line of FILE\n"
    "The password is never taken from the command line. Without --password-file it\n"
    "comes from the environment variable CIRROLA_PASSWORD when that is set, else it\n"
    "is asked for on the terminal without echo.\n";

// The order here is the order of the main help. A usage is one line without a newline, which the
// printers add, while a text carries its own line ends. A new command needs an entry here, or
// ShowHelp refuses it as unknown, and also a branch in Run or a place in the map of RunSignedIn:
// with the entry alone, commands.at would throw std::out_of_range. Numbers in the texts, such as 8
// and 32 for -j, are plain words and must be changed by hand together with the code they describe.
const CommandHelp kCommands[] = {
    {"ls", "cirrola ls [-l] [-R] [FOLDER]",
     "Lists the sub-folders and files of a remote folder (default /): folders first\n"
     "(shown with a trailing /), then files, each sorted by name.\n"
     "  -l   also show sizes in bytes and the UTC time of the last change\n"
     "  -R   list the sub-folders too, recursively\n"},
    {"get", "cirrola get [-j N] REMOTE [LOCAL]",
     "Downloads a remote file or folder tree. LOCAL defaults to the remote name in\n"
     "the current folder; an existing local folder receives the item inside it. A\n"
     "file that exists at LOCAL is replaced; a folder download refuses an existing\n"
     "LOCAL. A download that fails or is stopped leaves nothing behind.\n"
     "  -j, --jobs N   keep N requests of a folder in flight at once (default 8,\n"
     "                 at most 32; 1: one after the other)\n"},
    {"put", "cirrola put [-j N] LOCAL [REMOTE]",
     "Uploads a local file or folder tree. REMOTE defaults to /NAME; when REMOTE is\n"
     "an existing remote folder (or ends in /) the item is stored inside it. A remote\n"
     "file of the same path is replaced. A folder is stored before what it holds.\n"
     "In REMOTE, as in every remote path, a backslash stands for /.\n"
     "  -j, --jobs N   keep N requests of a folder in flight at once (default 8,\n"
     "                 at most 32; 1: one after the other)\n"},
    {"rm", "cirrola rm [-r [-j N]] REMOTE",
     "Deletes a remote file, or with -r a remote folder and everything in it, and\n"
     "leaves a deletion marker for it.\n"
     "  -r, -R         delete a folder with its contents\n"
     "  -j, --jobs N   keep N requests in flight at once where the server deletes\n"
     "                 one key a request (default 8, at most 32)\n"},
    {"mkdir", "cirrola mkdir REMOTE",
     "Creates a remote folder (its folder marker).\n"},
    {"mv", "cirrola mv [-j N] OLD NEW",
     "Moves or renames a remote file or folder: downloads it to a private temporary\n"
     "folder, uploads it as NEW, then deletes OLD (leaving deletion markers). When\n"
     "NEW is an existing folder (or ends in /) the item moves inside it. OLD is\n"
     "deleted only after NEW is stored, and only what was copied: a file changed or\n"
     "added in OLD during the move stays there (the command then fails and names\n"
     "it). A folder holding a name that a local copy cannot keep as it is (such as\n"
     "a%3Ab, whose local form is that of a:b) is not moved.\n"
     "  -j, --jobs N   keep N requests of a folder in flight at once (default 8,\n"
     "                 at most 32; 1: one after the other)\n"},
    {"mount", "cirrola mount [-d] MOUNTPOINT [REMOTE-FOLDER]",
     "Shows the account (or one remote folder of it) as the local folder\n"
     "MOUNTPOINT, for this user alone, until it is unmounted with\n"
     "fusermount3 -u MOUNTPOINT or, in the foreground, by Ctrl-C. Listings are kept\n"
     "for 3 s: another client's changes show after that. A file opened for writing\n"
     "works on a private copy (in ~/.local/state/cirrola/mount), stored when it is\n"
     "closed or synced, and only while nobody else changed it meanwhile; a store\n"
     "that fails is the error of close, and the copy stays in that folder's kept/\n"
     "(the message names it). Renames copy the item and delete the old name only\n"
     "when everything arrived. Modes, owners, links and extended attributes are not\n"
     "kept; a time set on a file (touch, rsync -a) shows while the mount runs.\n"
     "  -d, --daemon   detach once the folder is mounted (messages go to syslog)\n"},
    {"passwd", "cirrola passwd [--new-password-file FILE]",
     "Protects the account's content key with a new password (the key object is\n"
     "written again). The new password comes from FILE, else from the environment\n"
     "variable CIRROLA_NEW_PASSWORD, else it is asked twice on the terminal.\n"
     "Sign-in uses one password for the account service and the key object: change\n"
     "the account service's password to the same at once (in the local sandbox:\n"
     "tools/sandbox.sh set-password EMAIL, or do both with\n"
     "tools/sandbox.sh set-password --with-key EMAIL).\n"},
    {"init", "cirrola init --access-key KEY --bucket BUCKET [--secret-key-file FILE]",
     "Makes the key object of a new account in its bucket, under a password (no\n"
     "sign-in: used when an account is set up). The bucket must exist.\n"
     "  --access-key KEY         S3 access key ID (else CIRROLA_ACCESS_KEY)\n"
     "  --bucket BUCKET          the account's bucket (else CIRROLA_BUCKET)\n"
     "  --secret-key-file FILE   read the S3 secret key from FILE; else it comes from\n"
     "                           CIRROLA_SECRET_KEY, else it is asked on the terminal\n"
     "The password comes from --password-file, else CIRROLA_PASSWORD, else it is\n"
     "asked twice on the terminal.\n"},
    {"buckets", "cirrola buckets [--access-key KEY [--secret-key-file FILE]]",
     "Lists the buckets of an S3 key pair, one per line. The key pair is given as\n"
     "for init; without an access key the account's own key pair is fetched by\n"
     "signing in (-u EMAIL).\n"},
    {"login", "cirrola login [--for DURATION]",
     "Signs in once and keeps the session in your kernel keyring until it ends\n"
     "(default 8h; DURATION such as 30m, 8h or 2d, at most 30d). While it lasts,\n"
     "every command works without the password and without the account service\n"
     "(one given --password-file, or -u for another account, signs in as before).\n"
     "Kept are the account's S3 keys, bucket and content key, readable by you only;\n"
     "never the password, and nothing on disk. A session whose keys the storage\n"
     "refuses is ended. One session is kept per account service and storage.\n"},
    {"logout", "cirrola logout", "Ends the session that login began.\n"},
    {"status", "cirrola status",
     "Says who is signed in and until when (exit 1 when no session lasts).\n"},
    {"help", "cirrola help [COMMAND]", "Shows the help of a command.\n"},
};

}  // namespace

// The result points into the table itself, so the caller neither frees nor copies it.
const CommandHelp *FindCommand(const std::string &name)
{
    // The whole name must match, in the same case: "mv" is found, "MV" and "m" are not. The left
    // side is a std::string, so == compares characters and not addresses.
    for (const auto &c : kCommands)
        if (name == c.name)
            return &c;
    // An empty name ends here too, since no entry has one. ShowHelp turns the null into a usage
    // error before any password is asked for.
    return nullptr;
}

void PrintMainHelp(FILE *out)
{
    // This text is itself the format string, so a percent sign added to it must be written twice.
    fprintf(out,
            "Usage: cirrola [OPTIONS] COMMAND [ARGS]\n"
            "Works with the files of a Tavix storage account.\n\n"
            "Commands:\n");
    // Taking the lines from the table keeps this list in step with what FindCommand accepts; the
    // first one comes out as "  cirrola ls [-l] [-R] [FOLDER]".
    for (const auto &c : kCommands)
        fprintf(out, "  %s\n", c.usage);
    // The %s at the top takes the sign-in text, the one argument of this call. The rest is a
    // format string again, and the exit codes in it have to stay those that the commands return.
    fprintf(out,
            "\n%s"
            "Other options:\n"
            "  -q, --quiet   no progress bar (it is drawn on standard error only when that\n"
            "                is a terminal)\n"
            "  -h, --help    show help; cirrola help COMMAND or cirrola COMMAND --help\n"
            "  --version     show the version of the client\n\n"
            "Remote paths may be written docs/a.txt or /docs/a.txt.\n"
            "Environment: CIRROLA_S3_ENDPOINT (host[:port] or URL of the S3 service) and\n"
            "CIRROLA_AUTH_URL (address of the account service's sign-in page) replace the\n"
            "built-in endpoints.\n"
            "Ctrl-C stops a transfer and removes what it left unfinished; the command then\n"
            "exits with 130. A second Ctrl-C ends the client at once, after it removed its\n"
            "temporary files.\n"
            "Exit status: 0 done, 1 failed, 2 wrong usage, 130 stopped.\n",
            kSignInHelp);
}

void PrintCommandHelp(const CommandHelp &c, FILE *out)
{
    // Usage and text are passed as arguments and not as the format: the text of mv contains a%3Ab,
    // whose percent sign would otherwise be read as a conversion.
    fprintf(out, "Usage: %s\n\n%s", c.usage, c.text);
    // Held as a std::string so that the tests below compare the characters; != between a const
    // char pointer and a literal would compare addresses.
    std::string n = c.name;
    // The text of init names its own sources for the password, and help needs no account, so these
    // two go without the sign-in options.
    if (n != "init" && n != "help")
        fprintf(out, "\n%s", kSignInHelp);
}

}  // namespace cli
