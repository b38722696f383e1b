/*
 * Turns the byte reports of a running transfer into one redrawn line on standard error, and counts
 * local items for its counter. Callback finds its Progress through the user data and passes the
 * report to Report, which updates the item and byte counts; Draw formats them, and BarLine limits
 * the redraws and paints. The Progress must outlive the transfer that holds its pointer.
 */
#include "progress.h"

#include "stop.h"
#include "text.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string FormatRate(uint64_t bytes, double seconds)
{
    // Also keeps the division below away from zero and from very short times that would give wild
    // rates.
    if (seconds <= 0.2)
        return "";
    return "  " + FormatBytes(static_cast<uint64_t>(bytes / seconds)) + "/s";
}

std::string FormatCounter(int items, int totalItems)
{
    char counter[48];
    // The count is capped at the total, so an 11th item of 10 still shows "[10/10]".
    if (totalItems > 0)
        snprintf(counter, sizeof counter, "[%d/%d]", items < totalItems ? items : totalItems,
                 totalItems);
    else
        snprintf(counter, sizeof counter, "[%d]", items);
    return counter;
}

BarLine::BarLine(bool enabled) : enabled_(enabled)
{
    start_ = std::chrono::steady_clock::now();
    // Starts one second in the past, so that the first Due passes the interval test without force.
    lastDraw_ = start_ - std::chrono::seconds(1);
}

bool BarLine::Due(bool force)
{
    if (!enabled_)
        return false;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval)
        return false;
    lastDraw_ = now;
    return true;
}

double BarLine::Seconds() const
{
    return std::chrono::duration<double>(lastDraw_ - start_).count();
}

void BarLine::Draw(const std::string &head, std::string name, const std::string &tail)
{
    size_t width = 80;
    struct winsize ws;
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        width = ws.ws_col;
    // One column stays free so that the line does not wrap. With width 80, a head of 20 bytes and
    // a tail of 30, room is 29; a 40-byte name is then cut at 14, and "..." plus its last 26 bytes
    // fill the 29.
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
    // A shorter line must cover what the longer one left: 60 characters after a widest line of 70
    // get 10 spaces. lastWidth_ only grows, so Erase blanks the widest line drawn.
    std::string pad = shown < lastWidth_ ? std::string(lastWidth_ - shown, ' ') : "";
    fprintf(stderr, "\r%s%s", line.c_str(), pad.c_str());
    fflush(stderr);
    lastWidth_ = shown > lastWidth_ ? shown : lastWidth_;
    drawn_ = true;
}

void BarLine::Erase()
{
    if (enabled_ && drawn_) {
        std::string blank(lastWidth_, ' ');
        fprintf(stderr, "\r%s\r", blank.c_str());
        fflush(stderr);
    }
    drawn_ = false;
}

bool ProgressWanted(bool quiet)
{
    return !quiet && isatty(2);
}

Progress::Progress(const char *verb, int totalItems, bool enabled)
    : verb_(verb), totalItems_(totalItems), bar_(enabled)
{
}

Progress::~Progress()
{
    // Harmless after an explicit Finish, since Erase clears drawn_ and then prints nothing.
    Finish();
}

void Progress::Finish()
{
    bar_.Erase();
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
        self->Report(remoteName, localName, bytesDone, bytesTotal, item);
    }
    // Answered even without a Progress, so a transfer with no user data can still be stopped; 0
    // asks for the stop.
    return StopRequested() ? 0 : 1;
}

namespace {

// The size of a local regular file, 0 when there is none.
uint64_t LocalFileSize(const AS3_WChar *localName)
{
    std::string local;
    struct stat st;
    if (localName == nullptr || !Utf16ToUtf8(localName, local) || stat(local.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

void Progress::Report(const AS3_WChar *remoteName, const AS3_WChar *localName, int32_t bytesDone,
                      int32_t bytesTotal, bool item)
{
    std::u16string_view name = remoteName ? std::u16string_view(remoteName) : u"";
    // An item is recognised by a change of remote name; reports in a row with the same name belong
    // to one item. The test of items_ catches a first report whose name is empty, like the initial
    // lastName_.
    bool newItem = items_ == 0 || name != lastName_;
    if (newItem) {
        // The finished item's bytes move to bytesBefore_ so that the rate covers the whole
        // transfer, not just the current item.
        bytesBefore_ += curDone_;
        curDone_ = 0;
        ++items_;
        lastName_.assign(name);
        std::string full;
        Utf16ToUtf8(name, full);
        shownName_ = Printable(RemoteBaseName(NormaliseRemotePath(full)));
        curSize_ = LocalFileSize(localName);
    }
    curDone_ = NextByteCount(curDone_, bytesDone);
    // -1 can mean "unknown" or be the low 32 bits of a real size. For a local file of 4294967295
    // bytes the low half is UINT32_MAX, so -1 is taken as its total, not as unknown.
    bool unknown = bytesTotal == -1 && static_cast<uint32_t>(curSize_) != UINT32_MAX;
    if (item)
        curTotal_ = -2;
    else if (unknown)
        curTotal_ = -1;
    else
        curTotal_ = static_cast<int64_t>(WidenedTotal(bytesTotal, curDone_, curSize_));
    Draw(newItem);
}

void Progress::Draw(bool force)
{
    // Report forces a redraw for a new item, so each name appears at once; byte updates in between
    // may be skipped.
    if (!bar_.Due(force))
        return;
    // Four blanks take the same room as "100%", so the columns after it do not shift.
    char pct[16] = "    ";
    if (curTotal_ > 0) {
        double share = 100.0 * curDone_ / static_cast<double>(curTotal_);
        snprintf(pct, sizeof pct, "%3d%%", share > 100.0 ? 100 : static_cast<int>(share));
    } else if (curTotal_ == 0) {
        // A known total of 0 counts as complete and never reaches the division above.
        snprintf(pct, sizeof pct, "100%%");
    }
    std::string bytes;
    if (curTotal_ != -2) {
        bytes = FormatBytes(curDone_);
        if (curTotal_ >= 0)
            bytes += "/" + FormatBytes(static_cast<uint64_t>(curTotal_));
    }
    std::string tail = std::string("  ") + pct + "  " + bytes +
                       FormatRate(bytesBefore_ + curDone_, bar_.Seconds());
    bar_.Draw(verb_ + " " + FormatCounter(items_, totalItems_) + " ", shownName_, tail);
}

namespace {

constexpr int kMaxCountDepth = 64;

int CountItemsBelow(const std::string &path, int depth)
{
    struct stat st;
    // lstat does not follow symbolic links: a link counts as one item, and a link back to a parent
    // cannot cause a loop.
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return 1;
    // The folder counts too: one with two files gives 3.
    int n = 1;
    // A folder at depth 65 is counted but not opened, which bounds the recursion and the number of
    // open directories.
    if (depth > kMaxCountDepth)
        return n;
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        return n;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        n += CountItemsBelow(path + "/" + e->d_name, depth + 1);
    }
    closedir(d);
    return n;
}

}  // namespace

int CountLocalItems(const std::string &path, bool shown)
{
    return shown ? CountItemsBelow(path, 0) : 0;
}

}  // namespace cli
