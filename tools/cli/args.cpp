/*
 * Turns argv into an Args record, then checks that record against the command it names. ParseArgs
 * walks the arguments once and hands each option to the long or short parser, which moves the
 * shared cursor when an option consumes the next argument. Command-specific options are noted in
 * flagsSeen, because the command may come after its options and can only be judged once the walk
 * is over. CheckOptions reads that list, CheckOperandCount the operands and ParseJobs the raw -j
 * text, so these need ParseArgs to have run first.
 */
#include "args.h"

#include "report.h"
#include "secret.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace cli {

namespace {

constexpr int kFine = -1;

// The walk over argv, shared by the option parsers.
struct Cursor {
    int argc;
    char **argv;
    int i;
    // Leaves i on the value taken, so the loop in ParseArgs steps past it. A value is taken even
    // when it begins with a dash: -u -l makes -l the user.
    bool Next(std::string &value)
    {
        if (i + 1 >= argc)
            return false;
        value = argv[++i];
        return true;
    }
};

// The slot of a long option that takes a value, or null.
std::string *ValueSlot(const std::string &name, Args &a)
{
    if (name == "--user")
        return &a.signIn.user;
    if (name == "--password-file")
        return &a.signIn.passwordFile;
    if (name == "--new-password-file")
        return &a.newPasswordFile;
    if (name == "--secret-key-file")
        return &a.secretKeyFile;
    if (name == "--access-key")
        return &a.accessKey;
    if (name == "--bucket")
        return &a.bucket;
    if (name == "--jobs")
        return &a.jobsText;
    if (name == "--for")
        return &a.sessionFor;
    return nullptr;
}

// Takes the long options without a value. Those not added to flagsSeen, such as --quiet, pass with
// every known command, since CheckOptions looks only at that list.
int ParseFlag(const std::string &name, Args &a)
{
    if (name == "--help")
        a.help = true;
    else if (name == "--version")
        a.version = true;
    else if (name == "--quiet")
        a.quiet = true;
    else if (name == "--long")
        a.longFormat = true, a.flagsSeen.push_back("-l");
    else if (name == "--daemon")
        a.daemon = true, a.flagsSeen.push_back("-d");
    else if (name == "--recursive")
        a.recursive = true, a.flagsSeen.push_back("-R");
    else
        return UsageError(a.command, "unknown option " + name);
    return kFine;
}

int ParseLongOption(Cursor &at, Args &a)
{
    std::string arg = at.argv[at.i], name = arg, value;
    // The split is at the first equals sign, so --user=a=b gives the value a=b.
    size_t eq = arg.find('=');
    bool hasInline = eq != std::string::npos;
    if (hasInline) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    if (name == "--password" || name == "--secret-key" || name == "--new-password") {
        // The overwrite has to hit argv itself, as arg and value are only copies.
        if (hasInline)
            Wipe(at.argv[at.i] + eq + 1, value.size());
        return UsageError(a.command,
                          "secrets are not accepted on the command line (other users "
                          "could see them); see cirrola --help");
    }
    if (std::string *slot = ValueSlot(name, a)) {
        // An inline value leaves the cursor alone. An empty value counts as missing, so --bucket=
        // is refused instead of passing for an option that was not given.
        bool given = hasInline ? (*slot = value, true) : at.Next(*slot);
        if (!given || slot->empty())
            return UsageError(a.command, "option " + name + " needs a value");
        // Both spellings are recorded as -j, so the table in CheckOptions needs one entry.
        a.flagsSeen.push_back(name == "--jobs" ? "-j" : name);
        return kFine;
    }
    if (hasInline)
        return UsageError(a.command, "option " + name + " takes no value");
    return ParseFlag(name, a);
}

// Short options, possibly combined (-lR); -u takes the rest or the next
// argument as its value.
int ParseShortOptions(Cursor &at, Args &a)
{
    std::string arg = at.argv[at.i];
    for (size_t k = 1; k < arg.size(); ++k) {
        switch (char c = arg[k]) {
        case 'h':
            a.help = true;
            break;
        case 'q':
            a.quiet = true;
            break;
        case 'l':
            a.longFormat = true;
            a.flagsSeen.push_back("-l");
            break;
        case 'R':
        case 'r':
            a.recursive = true;
            a.flagsSeen.push_back("-R");
            break;
        case 'd':
            a.daemon = true;
            a.flagsSeen.push_back("-d");
            break;
        case 'u':
            // The rest of the word is the value: -lujane means -l and user jane. With nothing
            // left, as in -lu jane, the next argument is taken. Either way no more letters of this
            // word are read as options.
            a.signIn.user = arg.substr(k + 1);
            if (a.signIn.user.empty() && !at.Next(a.signIn.user))
                return UsageError(a.command, "option -u needs a value");
            return kFine;
        case 'j':
            a.jobsText = arg.substr(k + 1);
            if (a.jobsText.empty() && !at.Next(a.jobsText))
                return UsageError(a.command, "option -j needs a value");
            a.flagsSeen.push_back("-j");
            return kFine;
        case 'p':
            return UsageError(a.command,
                              "the password is not accepted on the command line (other "
                              "users could see it); use --password-file, CIRROLA_PASSWORD "
                              "or the terminal prompt");
        default:
            return UsageError(a.command, std::string("unknown option -") + c);
        }
    }
    return kFine;
}

}  // namespace

int ParseArgs(int argc, char **argv, Args &a)
{
    bool noMoreOptions = false;
    for (Cursor at{argc, argv, 1}; at.i < argc; ++at.i) {
        std::string arg = argv[at.i];
        // A lone dash is too short to be an option and counts as a plain word, as does everything
        // after --. The first plain word is the command wherever it stands: in -l ls docs it is
        // ls, and docs is an operand.
        if (noMoreOptions || arg.size() < 2 || arg[0] != '-') {
            if (a.command.empty())
                a.command = arg;
            else
                a.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            noMoreOptions = true;
            continue;
        }
        int rc = arg.compare(0, 2, "--") == 0 ? ParseLongOption(at, a) : ParseShortOptions(at, a);
        if (rc != kFine)
            return rc;
    }
    return kFine;
}

int CheckOptions(const Args &a)
{
    // Which options each command takes besides the sign-in and general ones.
    static const std::map<std::string, std::vector<std::string>> allowed = {
        {"ls", {"-l", "-R"}},
        {"get", {"-j"}},
        {"put", {"-j"}},
        {"rm", {"-R", "-j"}},
        {"mkdir", {}},
        {"mv", {"-j"}},
        {"passwd", {"--new-password-file"}},
        {"mount", {"-d"}},
        {"init", {"--access-key", "--bucket", "--secret-key-file", "--password-file"}},
        {"buckets", {"--access-key", "--secret-key-file"}},
        {"help", {}},
        {"login", {"--for"}},
        {"logout", {}},
        {"status", {}},
    };
    auto it = allowed.find(a.command);
    if (it == allowed.end())
        return UsageError("", "unknown command '" + a.command + "'");
    static const std::vector<std::string> signIn = {"--user", "--password-file"};
    auto has = [](const std::vector<std::string> &list, const std::string &f) {
        return std::find(list.begin(), list.end(), f) != list.end();
    };
    for (const auto &f : a.flagsSeen) {
        // Sign-in options pass with every command but init, which takes only what its own row
        // names: --password-file is there, --user is not.
        bool ok = has(it->second, f) || (a.command != "init" && has(signIn, f));
        if (!ok) {
            std::string shown = f == "-R" && a.command == "rm" ? "-r" : f;
            return UsageError(a.command, "option " + shown + " does not apply to " + a.command);
        }
    }
    // The short -u leaves no entry in flagsSeen, so the loop above cannot catch it.
    if (!a.signIn.user.empty() && a.command == "init")
        return UsageError(a.command, "option -u does not apply to init");
    return kFine;
}

int ParseJobs(Args &a)
{
    // Without -j the default in jobs stands.
    if (a.jobsText.empty())
        return kFine;
    char *end = nullptr;
    errno = 0;
    long n = strtol(a.jobsText.c_str(), &end, 10);
    // strtol alone would let too much through: errno catches overflow, *end a tail as in 4x, and
    // isdigit the leading space or sign that strtol skips, as in +4. The range test comes before
    // the cast, so the int always holds the number.
    if (errno != 0 || *end != '\0' || !isdigit(static_cast<unsigned char>(a.jobsText[0])) ||
        n < 1 || n > kMaxJobs)
        return UsageError(a.command, "option -j needs a number from 1 to " +
                                         std::to_string(kMaxJobs) + ", not " + a.jobsText);
    a.jobs = static_cast<int>(n);
    return kFine;
}

int CheckOperandCount(const Args &a)
{
    static const std::map<std::string, std::pair<size_t, size_t>> counts = {
        {"ls", {0, 1}},    {"get", {1, 2}}, {"put", {1, 2}},    {"rm", {1, 1}},
        {"mkdir", {1, 1}}, {"mv", {2, 2}},  {"passwd", {0, 0}}, {"mount", {1, 2}}, {"init", {0, 0}},
        {"buckets", {0, 0}}, {"login", {0, 0}},   {"logout", {0, 0}}, {"status", {0, 0}},
    };
    // Both bounds are inclusive: get takes one or two operands, mv exactly two.
    auto range = counts.at(a.command);
    if (a.operands.size() < range.first)
        return UsageError(a.command, "missing argument");
    if (a.operands.size() > range.second)
        return UsageError(a.command, "too many arguments");
    return kFine;
}

}  // namespace cli
