/*
 * Runs a Python script as a child process and learns its port from a pipe on its standard output.
 * FixtureServer builds on the two free functions: it makes a log file, passes its path to the
 * script, and ends the child and removes the log when destroyed. A port of 0 marks a server that
 * is not running.
 */
#include "fixture_server.h"

#include "local_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

pid_t StartPortServer(const std::string &script, const std::vector<std::string> &arguments,
                      int *port)
{
    *port = 0;
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string path = std::string(TEST_FIXTURES_DIR) + "/" + script;
    // Holds bare pointers, so path and arguments must outlive the spawn call.
    std::vector<const char *> argv = {"python3", path.c_str()};
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char **>(argv.data()),
                          environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read reports the end once the child's end is closed too,
    // and the wait below stops early.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0;
    }
    // The first line is the port; wait for it at most 30 seconds (Python
    // starts slowly on a busy machine).
    std::string line;
    // 300 rounds of at most 100 ms each; a round that reads part of the line counts too.
    for (int round = 0; round < 300 && line.find('\n') == std::string::npos; ++round) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[64];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    *port = atoi(line.c_str());
    // The process may be running even when *port is 0, so the caller still has to stop it.
    return pid;
}

void StopPortServer(pid_t pid)
{
    // kill with 0 or a negative id would signal a whole group of processes.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child; a signal that interrupts the wait only repeats it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

FixtureServer::FixtureServer(const std::string &mode)
{
    char logTemplate[] = "/tmp/cirrola-fixture-XXXXXX";
    int logFd = mkstemp(logTemplate);
    if (logFd >= 0) {
        close(logFd);
        logPath_ = logTemplate;
    }
    pid_ = StartPortServer("s3_fixture.py", {mode, logPath_}, &port_);
    // Ends a script that started but gave no port.
    if (port_ == 0)
        Stop();
}

FixtureServer::~FixtureServer()
{
    Stop();
    if (!logPath_.empty())
        unlink(logPath_.c_str());
}

std::string FixtureServer::Endpoint() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string FixtureServer::Log() const
{
    return ReadFile(logPath_);
}

void FixtureServer::Stop()
{
    // Clearing pid_ afterwards makes a second Stop, such as the destructor's, do nothing.
    StopPortServer(pid_);
    pid_ = 0;
    port_ = 0;
}
