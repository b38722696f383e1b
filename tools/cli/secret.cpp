/*
 * Reads a secret from the terminal, a file or an environment variable into the fixed buffer of a
 * Secret, and overwrites the buffers it used on the way. Each reader clears its target first and
 * leaves it empty on failure. The UTF-16 form is made on request and belongs to the Secret: its
 * pointer ends with the next wide, clear or destruction.
 */
#include "secret.h"

#include "text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

void Wipe(void *p, size_t n)
{
    // A plain memset may be dropped by the compiler when the memory is not read again;
    // explicit_bzero is not.
    if (p != nullptr && n > 0)
        explicit_bzero(p, n);
}

Secret::Secret()
{
    Wipe(buf_, sizeof buf_);
}

Secret::~Secret()
{
    clear();
}

bool Secret::append(const char *p, size_t n)
{
    // Subtracting keeps a huge n from overflowing the test, and the 1 reserves the closing zero.
    // With a capacity of 8 and 5 bytes held, 2 more fit. A refused append changes nothing.
    if (n > kCapacity - 1 - len_)
        return false;
    memcpy(buf_ + len_, p, n);
    len_ += n;
    buf_[len_] = 0;
    return true;
}

void Secret::clear()
{
    Wipe(buf_, sizeof buf_);
    len_ = 0;
    if (wide_ != nullptr) {
        Wipe(wide_, wideCap_ * sizeof(char16_t));
        delete[] wide_;
        wide_ = nullptr;
        wideCap_ = 0;
    }
}

bool Secret::equals(const Secret &other) const
{
    return len_ == other.len_ && memcmp(buf_, other.buf_, len_) == 0;
}

const char16_t *Secret::wide()
{
    if (wide_ != nullptr) {
        Wipe(wide_, wideCap_ * sizeof(char16_t));
        delete[] wide_;
        wide_ = nullptr;
    }
    // Convert into a string whose buffer is reserved up front (no
    // reallocation leaves copies behind), then move the units into our
    // own buffer and wipe the string.
    std::u16string tmp;
    // UTF-8 never needs more UTF-16 units than it has bytes ("é" is two bytes but one unit), so
    // len_ + 1 is enough.
    tmp.reserve(len_ + 1);
    bool ok = Utf8ToUtf16(std::string_view(buf_, len_), tmp);
    if (ok) {
        wideCap_ = tmp.size() + 1;
        wide_ = new char16_t[wideCap_];
        memcpy(wide_, tmp.data(), tmp.size() * sizeof(char16_t));
        wide_[tmp.size()] = 0;
    }
    // Runs after a failed conversion too, since part of the secret may already be in tmp.
    if (tmp.capacity() > 0)
        Wipe(&tmp[0], tmp.capacity() * sizeof(char16_t));
    return ok ? wide_ : nullptr;
}

ReadResult ReadFromTerminal(const char *prompt, Secret &out)
{
    out.clear();
    // The controlling terminal is opened directly, so the prompt works while standard input or
    // output is redirected.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ReadResult::NoTerminal;
    struct termios saved;
    bool haveTermios = tcgetattr(fd, &saved) == 0;
    if (!haveTermios) {
        close(fd);
        return ReadResult::NoTerminal;
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Line mode lets the terminal handle backspace before read sees the characters.
    quiet.c_lflag |= ICANON;
    if (write(fd, prompt, strlen(prompt)) < 0) {
        close(fd);
        return ReadResult::Failed;
    }
    // TCSAFLUSH also discards what was typed before the echo went off.
    tcsetattr(fd, TCSAFLUSH, &quiet);

    ReadResult result = ReadResult::Ok;
    char c;
    for (;;) {
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) {
            // Our SIGINT handler does not restart reads: give up.
            result = ReadResult::Interrupted;
            break;
        }
        if (r <= 0) {
            result = out.empty() ? ReadResult::Failed : ReadResult::Ok;
            break;
        }
        // Enter alone gives Ok with an empty secret, so the caller has to test for that.
        if (c == '\n' || c == '\r')
            break;
        if (!out.append(&c, 1)) {
            result = ReadResult::Failed;
            break;
        }
    }
    c = 0;
    // Each way out of the loop passes here, so the echo comes back; the flush drops the unread
    // rest of a line that was too long.
    tcsetattr(fd, TCSAFLUSH, &saved);
    if (write(fd, "\n", 1) < 0) {
        // The newline is cosmetic only.
    }
    close(fd);
    if (result != ReadResult::Ok)
        out.clear();
    return result;
}

bool ReadFromFile(const std::string &path, Secret &out, std::string &error)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    char chunk[256];
    bool ok = true;
    bool done = false;
    // Only the first line is taken, up to its newline or the end of the file.
    while (!done) {
        ssize_t r = read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = strerror(errno);
            ok = false;
            break;
        }
        if (r == 0)
            break;
        for (ssize_t i = 0; i < r; ++i) {
            if (chunk[i] == '\n') {
                done = true;
                break;
            }
            if (!out.append(&chunk[i], 1)) {
                error = "too long";
                ok = false;
                done = true;
                break;
            }
        }
    }
    // The chunk can also hold text that follows the first line, so all of it is wiped.
    Wipe(chunk, sizeof chunk);
    close(fd);
    if (ok && out.size() > 0 && out.data()[out.size() - 1] == '\r') {
        // Drop a carriage return of a CR LF line end.
        Secret copy;
        // For a file line "abc" with CR LF, out holds 4 bytes and 3 are kept. They go through a
        // second Secret because clear wipes out, and its destructor wipes that copy.
        copy.append(out.data(), out.size() - 1);
        out.clear();
        out.append(copy.data(), copy.size());
    }
    if (!ok)
        out.clear();
    return ok;
}

bool TakeFromEnvironment(const char *name, Secret &out)
{
    out.clear();
    char *value = getenv(name);
    if (value == nullptr)
        return false;
    size_t n = strlen(value);
    if (!out.append(value, n))
        out.clear();  // too long: the caller sees an empty secret and refuses it
    // unsetenv only removes the entry and leaves its bytes in memory, so the value is overwritten
    // first, even when it was too long.
    Wipe(value, n);
    unsetenv(name);
    return true;
}

}  // namespace cli
