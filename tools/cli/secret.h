// Passwords and secret keys of the command-line client. A secret is read from
// the terminal without echo, from a file, or from an environment variable;
// never from the command line. Its buffers are wiped when it is dropped.
#pragma once

#include <string>

namespace cli {

// A secret text in a buffer of fixed capacity that is wiped on destruction.
class Secret {
public:
    static constexpr size_t kCapacity = 4096;
    Secret();
    ~Secret();
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    const char *data() const { return buf_; }
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    // Appends bytes; false when the capacity would be exceeded.
    bool append(const char *p, size_t n);
    void clear();
    bool equals(const Secret &other) const;
    // UTF-16 form with a terminating NUL, in a buffer that is wiped as well.
    // Null when the text is not valid UTF-8.
    const char16_t *wide();

private:
    char buf_[kCapacity];
    size_t len_ = 0;
    char16_t *wide_ = nullptr;
    size_t wideCap_ = 0;
};

// Wipes memory in a way the compiler does not remove.
void Wipe(void *p, size_t n);

enum class ReadResult { Ok, Interrupted, NoTerminal, Failed };

// Reads one line from /dev/tty with echo off, after writing the prompt there.
ReadResult ReadFromTerminal(const char *prompt, Secret &out);

// Reads the first line of a file (a trailing "\n" or "\r\n" dropped).
// error receives a reason on failure.
bool ReadFromFile(const std::string &path, Secret &out, std::string &error);

// Takes the value of an environment variable and wipes it in the process's
// environment (so it no longer shows in /proc/PID/environ). False when unset.
bool TakeFromEnvironment(const char *name, Secret &out);

}  // namespace cli
