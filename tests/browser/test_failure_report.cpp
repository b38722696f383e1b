// The failure report, written by a child process that faults on purpose.
#include "FailureReport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The defaults describe a run that failed, so a result that RunChild hands back early passes none
// of the exit checks.
struct ChildRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList report;
    QString message;
    bool hung = false;
};

// Starts the fault child in a fresh temporary directory and passes both output paths through
// environment variables. The two files are read back before the function returns, because dir
// deletes its directory when it goes out of scope. hung is set whenever waitForFinished gives
// false, which also happens when the child could not be started.
ChildRun RunChild(const QString &mode, bool withMessage = true, int timeoutMs = 60000)
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    // Nothing here creates the state directory, so the report can only appear if the reporting
    // side makes it.
    const QString reportPath = dir.filePath(QStringLiteral("state/as3_failure_info.txt"));
    const QString messageLog = dir.filePath(QStringLiteral("message.txt"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BROWSER_FAILURE_REPORT"), reportPath);
    env.insert(QStringLiteral("FAULT_CHILD_MESSAGE_LOG"), messageLog);
    env.insert(QStringLiteral("BROWSER_FAILURE_MESSAGE"), withMessage ? QStringLiteral("1") : QStringLiteral("0"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(BROWSER_FAULT_CHILD), {mode});
    ChildRun run;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        // Waits for the killed process to end, so that neither the QProcess nor the directory is
        // destroyed while the child still runs.
        child.waitForFinished(5000);
        run.hung = true;
        return run;
    }
    run.exitCode = child.exitCode();
    run.status = child.exitStatus();
    QFile report(reportPath);
    // If the file is missing the list stays empty, which is why the tests assert its size before
    // they index it. A final newline gives one more, empty element.
    if (report.open(QIODevice::ReadOnly))
        run.report = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'));
    QFile message(messageLog);
    if (message.open(QIODevice::ReadOnly))
        run.message = QString::fromUtf8(message.readAll());
    return run;
}

TEST(FailureReport, NullWriteGivesAccessViolationReport)
{
    const ChildRun run = RunChild(QStringLiteral("null"));
    // The child faults, yet a normal exit with code 0 is expected: the process has to end by
    // itself after reporting and not be killed by the signal.
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    // The checks below use fixed line positions up to 26, so a shorter report must stop the test
    // here.
    ASSERT_GE(run.report.size(), 30);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Current date: \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(run.report[0]).hasMatch()) << run.report[0].toStdString();
    EXPECT_EQ(run.report[1], QStringLiteral("Exception code: C0000005 (ACCESS_VIOLATION)"));
    // The fault lies in the child program itself, in its first or a later
    // loadable segment.
    const QRegularExpression fault(QStringLiteral("^Fault address:  ([0-9A-F]{16}) ([0-9A-F]{2}):([0-9A-F]{16}) (.*)$"));
    // The groups are the address, the section number, the offset and the module path.
    const auto faultMatch = fault.match(run.report[2]);
    ASSERT_TRUE(faultMatch.hasMatch()) << run.report[2].toStdString();
    EXPECT_NE(faultMatch.captured(2), QStringLiteral("00"));
    EXPECT_TRUE(faultMatch.captured(4).endsWith(QStringLiteral("/browser_fault_child")))
        << faultMatch.captured(4).toStdString();
    EXPECT_EQ(run.report[3], QString());
    EXPECT_EQ(run.report[4], QStringLiteral("Registers:"));
    const char *regs[] = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8", "R9",
                          "R10", "R11", "R12", "R13", "R14", "R15"};
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1:[0-9A-F]{16}$").arg(QLatin1String(regs[i])))
                        .match(run.report[5 + i]).hasMatch()) << run.report[5 + i].toStdString();
    // The instruction pointer of line 3 is the one of the CS:RIP line.
    EXPECT_EQ(run.report[19], QStringLiteral("CS:RIP: 0033:%1").arg(faultMatch.captured(1)));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SS:RSP: [0-9A-F]{4}:[0-9A-F]{16}  RBP:[0-9A-F]{16}$"))
                    .match(run.report[20]).hasMatch()) << run.report[20].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}$"))
                    .match(run.report[21]).hasMatch()) << run.report[21].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Flags:[0-9A-F]{8}$")).match(run.report[22]).hasMatch());
    EXPECT_EQ(run.report[23], QString());
    EXPECT_EQ(run.report[24], QStringLiteral("Call stack:"));
    EXPECT_TRUE(run.report[25].startsWith(QStringLiteral("Address")));
    // The first frame is the faulting instruction; the walk reaches main,
    // also in the child program.
    const QRegularExpression frame(QStringLiteral("^([0-9A-F]{16})  [0-9A-F]{16}  [0-9A-F]{4}:[0-9A-F]{16} (.*)$"));
    const auto first = frame.match(run.report[26]);
    ASSERT_TRUE(first.hasMatch()) << run.report[26].toStdString();
    EXPECT_EQ(first.captured(1), faultMatch.captured(1));
    int childFrames = 0;
    // Lines that are not frames, such as an empty last one, do not match and are skipped. Frames
    // of system libraries match but end in another path, so they are not counted either.
    for (int i = 26; i < run.report.size(); ++i) {
        const auto m = frame.match(run.report[i]);
        if (m.hasMatch() && m.captured(2).endsWith(QStringLiteral("/browser_fault_child")))
            ++childFrames;
    }
    EXPECT_GE(childFrames, 4);  // WriteThroughNull, CallChain three times, main
    // The helper process was started with the report's path.
    EXPECT_TRUE(run.message.startsWith(QStringLiteral("Application internal error occured.\n\n"
                                                      "Processor state was saved to file ")));
    EXPECT_TRUE(run.message.contains(QStringLiteral("state/as3_failure_info.txt. Please send this file")));
}

TEST(FailureReport, ExceptionNamesBySignal)
{
    // An uncaught throw ends in abort, so both modes report SIGABRT, whose signal number 6 appears
    // as the code with no name for it. The overflow is tried on a worker thread as well because an
    // alternate signal stack belongs to a single thread: one set up for the main thread does not
    // help another.
    const struct { const char *mode; const char *line2; } cases[] = {
        {"divide", "Exception code: C0000094 (INT_DIVIDE_BY_ZERO)"},
        {"abort", "Exception code: 00000006 (Unknown)"},
        {"throw", "Exception code: 00000006 (Unknown)"},
        {"stack", "Exception code: C00000FD (STACK_OVERFLOW)"},
        {"worker-stack", "Exception code: C00000FD (STACK_OVERFLOW)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const ChildRun run = RunChild(QString::fromLatin1(c.mode), false);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0);
        // A failed assertion leaves the whole test, so the modes after it are not run.
        ASSERT_GE(run.report.size(), 2);
        EXPECT_EQ(run.report[1], QString::fromLatin1(c.line2));
        EXPECT_TRUE(run.message.isEmpty());  // helper switched off
    }
}

TEST(FailureReport, ExceptionNameTable)
{
    const struct { uint32_t code; const char *name; } cases[] = {
        {0xC0000005, "ACCESS_VIOLATION"}, {0xC00000FD, "STACK_OVERFLOW"},
        {0x80000001, "GUARD_PAGE"}, {0xC0000096, "PRIV_INSTRUCTION"},
        {0xE06D7363, "Unknown"}, {0, "Unknown"},
    };
    for (const auto &c : cases) {
        char buffer[260];
        EXPECT_STREQ(ExceptionName(c.code, buffer, sizeof buffer), c.name);
    }
    // Four bytes hold three characters and the terminator, so the name must be cut to "ACC" and
    // still be terminated.
    char tiny[4];
    EXPECT_STREQ(ExceptionName(0xC0000005, tiny, sizeof tiny), "ACC");
}

TEST(FailureReport, SignalCodesMapToExceptionCodes)
{
    // The last two arguments are the fault address and the stack pointer. For the same signal and
    // code, an address 8 bytes below sp counts as a stack overflow, while address 0, far away from
    // it, is an access violation.
    const uintptr_t sp = 0x7ffd00100000;
    EXPECT_EQ(ExceptionCodeOfSignal(SIGSEGV, SEGV_MAPERR, 0, sp), 0xC0000005u);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGSEGV, SEGV_MAPERR, sp - 8, sp), 0xC00000FDu);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGFPE, FPE_INTDIV, 0, sp), 0xC0000094u);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGFPE, FPE_FLTDIV, 0, sp), 0xC000008Eu);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGILL, ILL_ILLOPC, 0, sp), 0xC000001Du);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGILL, ILL_PRVOPC, 0, sp), 0xC0000096u);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGBUS, BUS_ADRALN, 0, sp), 0x80000002u);
}

TEST(FailureReport, AddressOutsideEveryModuleIsNotFound)
{
    char path[256] = "x";
    unsigned section = 7;
    uintptr_t offset = 9;
    EXPECT_FALSE(FindModuleOfAddress(0x10, path, sizeof path, &section, &offset));
    // The address of a linked function is sure to lie in a loaded module. Sections are counted
    // from 1.
    EXPECT_TRUE(FindModuleOfAddress(reinterpret_cast<uintptr_t>(&ExceptionName), path, sizeof path, &section,
                                    &offset));
    EXPECT_GE(section, 1u);
}

TEST(FailureReport, SecondReportReplacesTheFirst)
{
    // Both children must write to one path, so this test cannot use RunChild, which makes a new
    // directory for each run.
    QTemporaryDir dir;
    const QString reportPath = dir.filePath(QStringLiteral("r.txt"));
    for (const char *mode : {"null", "divide"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BROWSER_FAILURE_REPORT"), reportPath);
        env.insert(QStringLiteral("BROWSER_FAILURE_MESSAGE"), QStringLiteral("0"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(BROWSER_FAULT_CHILD), {QString::fromLatin1(mode)});
        ASSERT_TRUE(child.waitForFinished(60000));
    }
    QFile report(reportPath);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    // Two date lines would mean that the second report was appended, and the name checked next
    // shows that the one left is from the divide run.
    EXPECT_EQ(text.count(QStringLiteral("Current date:")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("INT_DIVIDE_BY_ZERO")));
}

// A fault while another thread holds the allocator's lock: the handler must
// not take that lock (fork() does, in its preparation), or the process hangs
// instead of reporting. Each run has a few seconds; a few rounds make it
// likely that the signal lands inside the allocator at least once.
TEST(FailureReport, FaultWhileTheAllocatorIsBusyNeverHangs)
{
    for (int round = 0; round < 12; ++round) {
        // The short limit replaces the default of a minute, and the first hang ends the test. The
        // message is switched on because starting the helper is part of what must work without the
        // allocator's lock.
        const ChildRun run = RunChild(QStringLiteral("abort-in-malloc"), true, 8000);
        ASSERT_FALSE(run.hung) << "the failure report hung in round " << round;
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_GE(run.report.size(), 2);
        EXPECT_TRUE(run.report[1].startsWith(QStringLiteral("Exception code:")));
        EXPECT_TRUE(run.message.contains(QStringLiteral("Application internal error"))) << "the message helper did not run";
    }
}

} // namespace
