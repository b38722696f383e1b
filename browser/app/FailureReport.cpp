/*
 * Catches fatal signals, writes a text report with the exception code, registers and call stack,
 * and then starts a second copy of the program to show a message. InstallFailureReport fills the
 * static buffers first and hooks the signals last, so the handler finds its paths, time offset and
 * probe pipe ready. In the handler, ReportFailure has DescribeFailure build the text in a fixed
 * buffer, writes it after a date line and ends the process. Signal handlers count for the whole
 * process but alternate stacks belong to a thread, so other threads call
 * PrepareThreadForFailureReport for themselves.
 */
#include "FailureReport.h"

#include "MessageService.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

// Handed to execve, so that the message process gets the same environment as this one.
extern char **environ;

namespace {

// Everything the handler needs is prepared here beforehand.
char g_reportPath[4096];
// Left empty when the program's own path can't be read; then no message process is started.
char g_programPath[4096];
bool g_showMessage = true;
long g_utcOffset = 0;  // seconds east of UTC when the handlers were installed
int g_probePipe[2] = {-1, -1};
// Static, so the large text takes no room on the signal stack.
char g_reportText[64 * 1024];
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// ---- async-signal-safe text building ----

struct Text {
    char *buffer;
    size_t size;
    size_t length = 0;
    void Put(char c)
    {
        if (length + 1 < size)
            buffer[length++] = c;
        buffer[length] = '\0';
    }
    void Put(const char *s)
    {
        while (s && *s)
            Put(*s++);
    }
    // width is a minimum: Hex(0x1F, 4) gives "001F", while a longer value keeps all its digits.
    // Digits come out lowest first and are then put in reverse; the do loop makes zero give one
    // digit.
    void Hex(uint64_t value, int width)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 15];
            value >>= 4;
        } while (value && n < 16);
        for (int i = n; i < width; ++i)
            Put('0');
        while (n)
            Put(digits[--n]);
    }
    void Dec(unsigned value, int width)
    {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value && n < 10);
        for (int i = n; i < width; ++i)
            Put('0');
        while (n)
            Put(digits[--n]);
    }
};

// Cuts a source that is too long and ends the copy with a null; a null source gives an empty
// string.
void CopyText(char *dst, size_t size, const char *src)
{
    size_t i = 0;
    for (; src && src[i] && i + 1 < size; ++i)
        dst[i] = src[i];
    if (size)
        dst[i] = '\0';
}

// True when length bytes at address can be read: the kernel copies them into
// a pipe and answers EFAULT instead of faulting.
bool Readable(uintptr_t address, size_t length)
{
    if (g_probePipe[1] < 0 && pipe2(g_probePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_probePipe[0] = g_probePipe[1] = -1;
    if (g_probePipe[1] < 0 || address == 0)
        return false;
    // A range that is readable just in part gives a short count or an error, so it fails the
    // comparison below.
    const ssize_t written = write(g_probePipe[1], reinterpret_cast<const void *>(address), length);
    if (written > 0) {
        char sink[64];
        ssize_t left = written;
        // The probed bytes are drained again, or the pipe would fill up and later probes would
        // fail. A table of 784 bytes takes twelve reads of 64 and one of 16.
        while (left > 0) {
            const ssize_t got = read(g_probePipe[0], sink, left < 64 ? left : 64);
            if (got <= 0)
                break;
            left -= got;
        }
    }
    return written == static_cast<ssize_t>(length);
}

// The caller must have passed the address to Readable first. memcpy avoids any demand on
// alignment.
uint64_t Read64(uintptr_t address)
{
    uint64_t value;
    memcpy(&value, reinterpret_cast<const void *>(address), sizeof value);
    return value;
}

// Goes on after a short write and after an interrupted one; on another error it gives up and the
// report stays cut off.
void WriteAll(int fd, const char *data, size_t length)
{
    while (length) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// "Current date: MM/DD/YY HH:MM:SS\n" in local time, from the clock and the
// offset known at installation (the time-zone functions are not safe here).
void DateLine(Text &t)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long secs = static_cast<long long>(now.tv_sec) + g_utcOffset;
    long long days = secs / 86400;
    long long rem = secs % 86400;
    // C++ division rounds toward zero, so times before 1970 need this step: -3600 seconds becomes
    // day -1 with 82800 seconds left, which is 23:00.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so day 0 goes from 1969 to 1970.
    if (m <= 2)
        ++y;
    t.Put("Current date: ");
    t.Dec(m, 2);
    t.Put('/');
    t.Dec(d, 2);
    t.Put('/');
    t.Dec(static_cast<unsigned>(y % 100), 2);
    t.Put(' ');
    t.Dec(static_cast<unsigned>(rem / 3600), 2);
    t.Put(':');
    t.Dec(static_cast<unsigned>(rem / 60 % 60), 2);
    t.Put(':');
    t.Dec(static_cast<unsigned>(rem % 60), 2);
    t.Put('\n');
}

// Writes one line under the heading of WalkCallStack. An address in no known module still gets its
// line, with section and offset zero and an empty path.
void AddressLine(Text &t, uintptr_t address, uintptr_t frame)
{
    char path[1024];
    unsigned section = 0;
    uintptr_t offset = 0;
    if (!FindModuleOfAddress(address, path, sizeof path, &section, &offset)) {
        path[0] = '\0';
        section = 0;
        offset = 0;
    }
    t.Hex(address, 16);
    t.Put("  ");
    t.Hex(frame, 16);
    t.Put("  ");
    t.Hex(section, 4);
    t.Put(':');
    t.Hex(offset, 16);
    t.Put(' ');
    t.Put(path);
    t.Put('\n');
}

// Follows the chain of saved RBP values, starting at the faulting instruction. It needs code that
// keeps frame pointers; where RBP holds something else the chain soon breaks off or its lines mean
// little.
void WalkCallStack(Text &t, const ucontext_t *context)
{
    t.Put("\nCall stack:\n");
    t.Put("Address           Frame             Logical addr           Module\n");
    const greg_t *g = context->uc_mcontext.gregs;
    uintptr_t code = static_cast<uintptr_t>(g[REG_RIP]);
    uintptr_t frame = static_cast<uintptr_t>(g[REG_RBP]);
    for (;;) {
        AddressLine(t, code, frame);
        // The saved frame pointer at [frame], the return address above it.
        if (!Readable(frame, 16))
            break;
        const uintptr_t nextCode = static_cast<uintptr_t>(Read64(frame + 8));
        const uintptr_t nextFrame = static_cast<uintptr_t>(Read64(frame));
        // The stack grows down, so a caller's frame must lie higher. Demanding that rules out
        // loops in a damaged chain, and the probe keeps the next reads from faulting. The return
        // address found beside a rejected frame is not printed.
        if (nextFrame % 8 != 0 || nextFrame <= frame || !Readable(nextFrame, 16))
            break;
        code = nextCode;
        frame = nextFrame;
    }
}

void ShowMessageAndEnd()
{
    if (g_showMessage && g_programPath[0]) {
        // _Fork, unlike fork, runs no preparation of its own: fork takes the
        // allocator's locks first, and a fault inside the allocator (or
        // another thread holding them at the moment of the fault) would hang
        // here. The child only calls execve, which is safe after _Fork.
        const pid_t child = _Fork();
        if (child == 0) {
            char flag[] = "--failure-message";
            char *argv[] = {g_programPath, flag, g_reportPath, nullptr};
            execve(g_programPath, argv, environ);
            // Reached only when execve fails; _exit leaves without running exit handlers in the
            // copied process.
            _exit(127);
        }
        if (child > 0) {
            int status = 0;
            // Waits until the message process ends, starting over when a signal interrupts the
            // wait.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Ends at once, without exit handlers or static destructors, which could touch the broken
    // state. The process reports status 0 even though it failed.
    _exit(0);
}

void ReportFailure(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    // The text is complete before the file is opened, so a second fault while describing leaves an
    // earlier report as it was.
    const size_t length = DescribeFailure(info, static_cast<const ucontext_t *>(context), g_reportText,
                                          sizeof g_reportText);
    // O_TRUNC keeps just the latest report, and mode 0600 gives a new file to its owner alone. If
    // the open fails, the message still comes up.
    const int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The date line takes 32 characters with its line break, so 64 are enough.
        char line[64];
        Text date{line, sizeof line};
        DateLine(date);
        WriteAll(fd, line, date.length);
        WriteAll(fd, g_reportText, length);
        close(fd);
    }
    ShowMessageAndEnd();
}

// The alternate signal stack this file gave the calling thread; switched off
// and released when the thread ends, so that worker threads leave nothing.
struct ThreadSignalStack {
    void *memory = nullptr;
    ~ThreadSignalStack()
    {
        if (!memory)
            return;
        stack_t off;
        memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        // The kernel must let go of the stack before its memory is freed, or a later signal would
        // run on released memory.
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
};
thread_local ThreadSignalStack t_signalStack;

// A stack overflow leaves no room for a handler on the normal stack, so the handler needs memory
// of its own.
void SetupAlternateStack()
{
    stack_t current;
    // A thread that already has an alternate stack keeps it, which also makes a second call
    // harmless.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp)
        return;
    const size_t size = 256 * 1024;
    stack_t stack;
    stack.ss_sp = std::malloc(size);
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (stack.ss_sp && sigaltstack(&stack, nullptr) == 0)
        t_signalStack.memory = stack.ss_sp;
    else
        std::free(stack.ss_sp);
}

QString DefaultReportPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset; the report then goes under .local/state in the
    // home folder.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tavix/as3_failure_info.txt");
}

} // namespace

// Turns a signal and its si_code into a Windows exception code, which ExceptionName can put into
// words. faultAddress and stackPointer matter for SIGSEGV alone.
uint32_t ExceptionCodeOfSignal(int signo, int code, uintptr_t faultAddress, uintptr_t stackPointer)
{
    switch (signo) {
    case SIGSEGV:
        // A fault just below the stack pointer is the stack running into
        // its guard.
        if (faultAddress + 65536 >= stackPointer && faultAddress < stackPointer + 4096)
            return 0xC00000FD;
        return 0xC0000005;
    case SIGBUS:
        return code == BUS_ADRALN ? 0x80000002 : 0xC0000005;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: return static_cast<uint32_t>(signo);
        }
    case SIGILL:
        return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    default:
        // Signals without a processor exception of their own (SIGABRT from
        // an uncaught exception or abort()) keep their number.
        return static_cast<uint32_t>(signo);
    }
}

const char *ExceptionName(uint32_t code, char *buffer, size_t size)
{
    static const struct { uint32_t code; const char *name; } kNames[] = {
        {0x80000001, "GUARD_PAGE"}, {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"}, {0x80000004, "SINGLE_STEP"},
        {0xC0000005, "ACCESS_VIOLATION"}, {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"}, {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC0000025, "NONCONTINUABLE_EXCEPTION"}, {0xC0000026, "INVALID_DISPOSITION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"}, {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"}, {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"}, {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"}, {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"}, {0xC00000FD, "STACK_OVERFLOW"},
    };
    // Codes outside the table, such as plain signal numbers, keep this name: an abort is reported
    // as 00000006 (Unknown).
    const char *name = "Unknown";
    for (const auto &entry : kNames)
        if (entry.code == code)
            name = entry.name;
    CopyText(buffer, size, name);
    return buffer;
}

// Finds the module holding an address and the place within its loadable segments. section and
// offset are set only on success, but path may be filled even when the result is false, so the
// callers here blank all three.
bool FindModuleOfAddress(uintptr_t address, char *path, size_t size, unsigned *section,
                         uintptr_t *offset)
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(address), &info) || !info.dli_fbase)
        return false;
    if (info.dli_fname && info.dli_fname[0] == '/')
        CopyText(path, size, info.dli_fname);
    else
        CopyText(path, size, g_programPath);  // the program itself
    // The module's ELF headers lie at its base; its loadable segments take
    // the place of sections, numbered from 1 in header order.
    const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (!Readable(base, sizeof(ElfW(Ehdr))))
        return false;
    ElfW(Ehdr) header;
    memcpy(&header, info.dli_fbase, sizeof header);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return false;
    const uintptr_t table = base + header.e_phoff;
    if (!Readable(table, static_cast<size_t>(header.e_phnum) * sizeof(ElfW(Phdr))))
        return false;
    const ElfW(Phdr) *phdrs = reinterpret_cast<const ElfW(Phdr) *>(table);
    // The base is where the first loadable segment's page was mapped.
    uintptr_t bias = base;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        if (phdrs[i].p_type == PT_LOAD) {
            // For a program linked at 0x400000 the bias is 0; for one linked at 0 it is the base
            // itself.
            bias = base - (phdrs[i].p_vaddr & ~static_cast<uintptr_t>(0xFFF));
            break;
        }
    }
    // From here on addresses are as the headers give them. With bias 0, address 0x401136 in a
    // second segment starting at 0x401000 gives section 2, offset 0x136.
    const uintptr_t relative = address - bias;
    unsigned number = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        if (phdrs[i].p_type != PT_LOAD)
            continue;
        ++number;
        const uintptr_t start = phdrs[i].p_vaddr;
        // The size in memory exceeds the size in the file where a segment ends in zero-filled
        // data.
        const uintptr_t extent = phdrs[i].p_memsz > phdrs[i].p_filesz ? phdrs[i].p_memsz : phdrs[i].p_filesz;
        if (relative >= start && relative <= start + extent) {
            *section = number;
            *offset = relative - start;
            return true;
        }
    }
    return false;
}

// Builds the report without its date line and returns the length without the final null. The
// registers come from the saved context of the fault, since the handler's own have moved on.
size_t DescribeFailure(const siginfo_t *info, const ucontext_t *context, char *text, size_t size)
{
    Text t{text, size};
    if (size)
        text[0] = '\0';
    const greg_t *g = context->uc_mcontext.gregs;
    const uintptr_t rip = static_cast<uintptr_t>(g[REG_RIP]);
    const uintptr_t rsp = static_cast<uintptr_t>(g[REG_RSP]);
    const uint32_t code = ExceptionCodeOfSignal(info->si_signo, info->si_code,
                                                reinterpret_cast<uintptr_t>(info->si_addr), rsp);
    char name[260];
    ExceptionName(code, name, sizeof name);
    t.Put("Exception code: ");
    t.Hex(code, 8);
    t.Put(" (");
    t.Put(name);
    t.Put(")\n");

    char path[1024];
    unsigned section = 0;
    uintptr_t offset = 0;
    if (!FindModuleOfAddress(rip, path, sizeof path, &section, &offset)) {
        path[0] = '\0';
        section = 0;
        offset = 0;
    }
    t.Put("Fault address:  ");
    t.Hex(rip, 16);
    t.Put(' ');
    t.Hex(section, 2);
    t.Put(':');
    t.Hex(offset, 16);
    t.Put(' ');
    t.Put(path);
    t.Put('\n');

    t.Put("\nRegisters:\n");
    static const struct { const char *name; int reg; } kGeneral[] = {
        {"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
        {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},
        {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
        {"R14", REG_R14}, {"R15", REG_R15},
    };
    for (const auto &r : kGeneral) {
        t.Put(r.name);
        t.Put(':');
        t.Hex(static_cast<uint64_t>(g[r.reg]), 16);
        t.Put('\n');
    }
    // CS, GS, FS and (when the kernel saved it) SS share one slot.
    const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    const unsigned cs = csgsfs & 0xFFFF;
    const unsigned gs = (csgsfs >> 16) & 0xFFFF;
    const unsigned fs = (csgsfs >> 32) & 0xFFFF;
    unsigned ss = (csgsfs >> 48) & 0xFFFF;
    // The saved context has no DS or ES, so these are read live inside the handler.
    unsigned short ds = 0, es = 0, liveSs = 0;
    __asm__ volatile("mov %%ds, %0" : "=r"(ds));
    __asm__ volatile("mov %%es, %0" : "=r"(es));
    __asm__ volatile("mov %%ss, %0" : "=r"(liveSs));
    if (!(context->uc_flags & 0x2 /* UC_SIGCONTEXT_SS */))
        ss = liveSs;
    t.Put("CS:RIP: ");
    t.Hex(cs, 4);
    t.Put(':');
    t.Hex(rip, 16);
    t.Put('\n');
    t.Put("SS:RSP: ");
    t.Hex(ss, 4);
    t.Put(':');
    t.Hex(rsp, 16);
    t.Put("  RBP:");
    t.Hex(static_cast<uint64_t>(g[REG_RBP]), 16);
    t.Put('\n');
    t.Put("DS:");
    t.Hex(ds, 4);
    t.Put("  ES:");
    t.Hex(es, 4);
    t.Put("  FS:");
    t.Hex(fs, 4);
    t.Put("  GS:");
    t.Hex(gs, 4);
    t.Put('\n');
    t.Put("Flags:");
    // Masked to 32 bits so that the field keeps its eight digits.
    t.Hex(static_cast<uint64_t>(g[REG_EFL]) & 0xFFFFFFFFu, 8);
    t.Put('\n');

    // The stack comes last, so a very deep one that fills the buffer costs outer frames and not
    // the registers.
    WalkCallStack(t, context);
    return t.length;
}

QString FailureReportPath()
{
    return QString::fromLocal8Bit(g_reportPath);
}

// Creates the folder now, because the handler just opens the file and makes no folders. The path
// is kept as local 8-bit bytes, cut to 4095, for use with open.
void SetFailureReportPath(const QString &path)
{
    const QByteArray bytes = path.toLocal8Bit();
    CopyText(g_reportPath, sizeof g_reportPath, bytes.constData());
    QDir().mkpath(QFileInfo(path).absolutePath());
}

QString FailureMessageText(const QString &path)
{
    return QStringLiteral("Application internal error occured.\n\nProcessor state was saved to file %1. "
                          "Please send this file to application support team for analyzing.\n\n"
                          "Click OK to terminate application.")
        .arg(path);
}

// Needs a running Qt application, so the signal handler does not call it but starts a new process.
// The result is 0 whatever the user does.
int RunFailureMessage(const QString &path)
{
    MessageService::Show(nullptr, FailureMessageText(path), QMessageBox::Ok, QMessageBox::Critical);
    return 0;
}

void InstallFailureReport()
{
    const QString fromEnv = qEnvironmentVariable("BROWSER_FAILURE_REPORT");
    SetFailureReportPath(fromEnv.isEmpty() ? DefaultReportPath() : fromEnv);
    // Only the exact value "0" turns the message off; an unset variable leaves it on.
    g_showMessage = qEnvironmentVariable("BROWSER_FAILURE_MESSAGE") != QLatin1String("0");

    // readlink adds no terminator, hence the spare byte and the null on the next line; a failure
    // gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", g_programPath, sizeof g_programPath - 1);
    g_programPath[n > 0 ? n : 0] = '\0';

    const time_t now = time(nullptr);
    struct tm local;
    // Fixed from here on, so a clock change during the run does not show in the report's time.
    if (localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;

    // Opened once and kept by later calls. Being non-blocking, a full pipe makes a probe fail
    // instead of hang.
    if (g_probePipe[0] < 0 && pipe2(g_probePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_probePipe[0] = g_probePipe[1] = -1;

    SetupAlternateStack();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = ReportFailure;
    // SA_ONSTACK uses the alternate stack, and SA_RESETHAND restores the default action, so the
    // same signal is not handled twice.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // The other fatal signals are blocked while the handler runs, so a fault inside it ends the
    // process instead of starting a second report.
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
}

void PrepareThreadForFailureReport()
{
    SetupAlternateStack();
}
