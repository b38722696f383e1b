#include "session.h"

#include "text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace cli {

std::string Narrow(const AS3_WChar *text)
{
    std::string out;
    if (!Utf16ToUtf8(text, out))
        out.clear();
    return out;
}

// ---------------------------------------------------------------- stopping

namespace {

// Written by the signal handler, read by the watcher thread: an atomic, as
// sig_atomic_t orders nothing between threads.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "written from the signal handler");
int g_pipe[2] = {-1, -1};
std::atomic<AS3_Connection *> g_running{nullptr};
static_assert(std::atomic<AS3_Connection *>::is_always_lock_free,
              "read from the signal handler");
// Held by the watcher while it calls AS3_Abort and by RunningCall while it
// takes its connection back, so that no stop reaches a released connection.
std::mutex g_handOver;
std::atomic<bool> g_quit{false};
std::thread g_watcher;

extern "C" void OnStopSignal(int sig)
{
    int saved = errno;
    // A second signal while no storage call runs (for example while the
    // account service does not answer) ends the process at once: nothing of
    // ours needs cleaning up then.
    if (g_stopSignal && g_running.load() == nullptr) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    g_stopSignal = 1;
    if (g_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(g_pipe[1], &b, 1);
        (void)r;
    }
    errno = saved;
}

void WatchLoop()
{
    bool told = false;
    while (!g_quit.load()) {
        struct pollfd p = {g_pipe[0], POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r > 0 && (p.revents & POLLIN)) {
            char buf[64];
            ssize_t n = read(g_pipe[0], buf, sizeof buf);
            (void)n;
        }
        if (g_stopSignal) {
            std::lock_guard<std::mutex> lock(g_handOver);
            AS3_Connection *c = g_running.load();
            if (c != nullptr) {
                if (!told) {
                    static const char msg[] =
                        "\ncirrola: stopping after the current item...\n";
                    ssize_t w = write(2, msg, sizeof msg - 1);
                    (void)w;
                    told = true;
                }
                AS3_Abort(c);
            }
        }
    }
}

}  // namespace

void InstallStopHandling()
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a password prompt gives up on Ctrl-C
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (g_pipe[0] >= 0) {
        // The watcher must not take the signals: block them in it.
        sigset_t all, old;
        sigemptyset(&all);
        sigaddset(&all, SIGINT);
        sigaddset(&all, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        g_watcher = std::thread(WatchLoop);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
}

void ShutdownStopHandling()
{
    g_quit.store(true);
    if (g_pipe[1] >= 0) {
        char b = 0;
        ssize_t r = write(g_pipe[1], &b, 1);
        (void)r;
    }
    if (g_watcher.joinable())
        g_watcher.join();
}

bool StopRequested()
{
    return g_stopSignal != 0;
}

RunningCall::RunningCall(AS3_Connection *connection)
{
    g_running.store(connection);
    if (g_stopSignal && connection != nullptr)
        AS3_Abort(connection);
}

RunningCall::~RunningCall()
{
    std::lock_guard<std::mutex> lock(g_handOver);
    g_running.store(nullptr);
}

// ---------------------------------------------------------------- progress

bool ProgressWanted(bool quiet)
{
    return !quiet && isatty(2);
}

Progress::Progress(const char *verb, int totalItems, bool enabled)
    : verb_(verb), totalItems_(totalItems), enabled_(enabled)
{
    start_ = std::chrono::steady_clock::now();
    lastDraw_ = start_ - std::chrono::seconds(1);
}

Progress::~Progress()
{
    Finish();
}

void Progress::Finish()
{
    if (enabled_ && drawn_) {
        std::string blank(lastWidth_, ' ');
        fprintf(stderr, "\r%s\r", blank.c_str());
        fflush(stderr);
    }
    drawn_ = false;
}

int Progress::Callback(AS3_Connection *, const AS3_WChar *remoteName, const AS3_WChar *localName,
                       int32_t bytesDone, int32_t bytesTotal, int32_t, intptr_t userData)
{
    Progress *self = reinterpret_cast<Progress *>(userData);
    if (self != nullptr) {
        // Item reports (0 of 0 bytes) of a deletion or of a local folder show
        // no byte counts.
        bool item = false;
        if (bytesDone == 0 && bytesTotal == 0) {
            std::string local;
            struct stat st;
            item = localName == nullptr ||
                   (Utf16ToUtf8(localName, local) && stat(local.c_str(), &st) == 0 &&
                    S_ISDIR(st.st_mode));
        }
        self->Report(remoteName, bytesDone, item ? -2 : bytesTotal);
    }
    return StopRequested() ? 0 : 1;
}

void Progress::Report(const AS3_WChar *remoteName, int32_t bytesDone, int32_t bytesTotal)
{
    std::u16string_view name = remoteName ? std::u16string_view(remoteName) : u"";
    bool newItem = items_ == 0 || name != lastName_;
    if (newItem) {
        bytesBefore_ += curDone_;
        curDone_ = 0;
        ++items_;
        lastName_.assign(name);
        std::string full;
        Utf16ToUtf8(name, full);
        shownName_ = Printable(RemoteBaseName(NormaliseRemotePath(full)));
    }
    // Counts are 32 bits wide and wrap above 2 GiB: read them as unsigned.
    curDone_ = static_cast<uint32_t>(bytesDone);
    if (bytesTotal == -2)
        curTotal_ = -2;  // an item report
    else
        curTotal_ = bytesTotal < 0 ? -1 : static_cast<int64_t>(static_cast<uint32_t>(bytesTotal));
    Draw(newItem);
}

void Progress::Draw(bool force)
{
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;

    size_t width = 80;
    struct winsize ws;
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        width = ws.ws_col;

    char counter[48];
    if (totalItems_ > 0)
        snprintf(counter, sizeof counter, "[%d/%d]", items_ < totalItems_ ? items_ : totalItems_,
                 totalItems_);
    else
        snprintf(counter, sizeof counter, "[%d]", items_);

    char pct[16] = "    ";
    if (curTotal_ > 0) {
        double share = 100.0 * curDone_ / static_cast<double>(curTotal_);
        snprintf(pct, sizeof pct, "%3d%%", share > 100.0 ? 100 : static_cast<int>(share));
    } else if (curTotal_ == 0) {
        snprintf(pct, sizeof pct, "100%%");
    }

    double seconds = std::chrono::duration<double>(now - start_).count();
    uint64_t all = bytesBefore_ + curDone_;
    std::string bytes;
    if (curTotal_ != -2) {
        bytes = FormatBytes(curDone_);
        if (curTotal_ >= 0)
            bytes += "/" + FormatBytes(static_cast<uint64_t>(curTotal_));
    }
    std::string rate = seconds > 0.2 ? FormatBytes(static_cast<uint64_t>(all / seconds)) + "/s" : "";

    std::string tail = std::string("  ") + pct + "  " + bytes + (rate.empty() ? "" : "  " + rate);
    std::string head = verb_ + " " + counter + " ";
    std::string name = shownName_;
    size_t room = width > head.size() + tail.size() + 1 ? width - head.size() - tail.size() - 1 : 0;
    if (name.size() > room) {
        // Keep the end of the name; cut at a UTF-8 character start.
        size_t cut = name.size() - (room > 3 ? room - 3 : 0);
        while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            ++cut;
        name = (room > 3 ? "..." : "") + name.substr(cut);
    }
    std::string line = head + name + tail;
    // Display width: count UTF-8 character starts.
    size_t shown = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80)
            ++shown;
    std::string pad = shown < lastWidth_ ? std::string(lastWidth_ - shown, ' ') : "";
    fprintf(stderr, "\r%s%s", line.c_str(), pad.c_str());
    fflush(stderr);
    lastWidth_ = shown > lastWidth_ ? shown : lastWidth_;
    drawn_ = true;
}

// ---------------------------------------------------------------- sign-in

int GetSecret(const std::string &file, const char *envName, const std::string &prompt,
              bool confirm, const char *what, Secret &out)
{
    out.clear();
    if (!file.empty()) {
        std::string error;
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
            if (r == ReadResult::Ok && !again.equals(out)) {
                out.clear();
                fprintf(stderr, "cirrola: the two %ss differ\n", what);
                return kExitFailed;
            }
        }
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
    if (out.empty()) {
        fprintf(stderr, "cirrola: the %s is empty\n", what);
        return kExitFailed;
    }
    if (out.wide() == nullptr) {
        out.clear();
        fprintf(stderr, "cirrola: the %s is not valid UTF-8 text\n", what);
        return kExitFailed;
    }
    return kExitOk;
}

static void WipeLibString(AS3_WChar *s)
{
    if (s == nullptr)
        return;
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    Wipe(s, n * sizeof(AS3_WChar));
}

int SignIn(const SignInOptions &options, AS3_Connection *&connection, std::string &bucket,
           std::string *emailOut)
{
    connection = nullptr;
    std::string email = options.user;
    if (email.empty()) {
        const char *env = getenv("CIRROLA_USER");
        if (env != nullptr)
            email = env;
    }
    if (email.empty()) {
        fprintf(stderr, "cirrola: no e-mail address: give -u EMAIL or set CIRROLA_USER\n");
        return kExitUsage;
    }
    std::u16string wideEmail;
    if (!Utf8ToUtf16(email, wideEmail)) {
        fprintf(stderr, "cirrola: the e-mail address is not valid UTF-8 text\n");
        return kExitFailed;
    }
    if (emailOut != nullptr)
        *emailOut = email;

    Secret password;
    int rc = GetSecret(options.passwordFile, "CIRROLA_PASSWORD", "Password for " + email + ": ",
                       false, "password", password);
    if (rc != kExitOk)
        return rc;

    AS3_WChar *access = nullptr, *secret = nullptr, *bucketW = nullptr;
    int ok = AS3_AuthenticateHTTP(wideEmail.c_str(), password.wide(), &access, &secret, &bucketW);
    if (StopRequested()) {
        WipeLibString(secret);
        AS3_Free(access);
        AS3_Free(secret);
        AS3_Free(bucketW);
        return kExitStopped;
    }
    if (!ok) {
        fprintf(stderr,
                "cirrola: sign-in as %s failed: the account service refused the e-mail "
                "address or password, or could not be reached\n",
                email.c_str());
        return kExitFailed;
    }
    connection = AS3_Connect(access, secret, bucketW, password.wide());
    password.clear();
    bucket = Narrow(bucketW);
    WipeLibString(secret);
    AS3_Free(access);
    AS3_Free(secret);
    AS3_Free(bucketW);
    if (connection == nullptr) {
        if (StopRequested())
            return kExitStopped;
        fprintf(stderr,
                "cirrola: connecting to the storage of %s failed: the password does not open "
                "the bucket's key object, or the storage could not be reached\n",
                email.c_str());
        return kExitFailed;
    }
    if (StopRequested()) {
        AS3_Disconnect(connection);
        connection = nullptr;
        return kExitStopped;
    }
    return kExitOk;
}

}  // namespace cli
