#include "fixture_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

FixtureServer::FixtureServer(const std::string &mode)
{
    char logTemplate[] = "/tmp/cirrola-fixture-XXXXXX";
    int logFd = mkstemp(logTemplate);
    if (logFd >= 0) {
        close(logFd);
        logPath_ = logTemplate;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string script = std::string(TEST_FIXTURES_DIR) + "/s3_fixture.py";
    const char *argv[] = {"python3", script.c_str(), mode.c_str(), logPath_.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char **>(argv),
                          environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    // The first line is the port; wait for it at most 10 seconds.
    std::string line;
    for (int round = 0; round < 100 && line.find('\n') == std::string::npos; ++round) {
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
    port_ = atoi(line.c_str());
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
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void FixtureServer::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    port_ = 0;
}

ScopedEndpoint::ScopedEndpoint(const std::string &endpoint)
{
    const char *value = getenv("CIRROLA_S3_ENDPOINT");
    if (value != nullptr) {
        had_ = true;
        previous_ = value;
    }
    setenv("CIRROLA_S3_ENDPOINT", endpoint.c_str(), 1);
}

ScopedEndpoint::~ScopedEndpoint()
{
    if (had_)
        setenv("CIRROLA_S3_ENDPOINT", previous_.c_str(), 1);
    else
        unsetenv("CIRROLA_S3_ENDPOINT");
}
