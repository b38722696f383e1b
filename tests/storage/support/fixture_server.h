// A scripted server from tests/fixtures/s3_fixture.py, started on a free
// loopback port and stopped by its process id.
#ifndef CIRROLA_TEST_FIXTURE_SERVER_H
#define CIRROLA_TEST_FIXTURE_SERVER_H

#include "scoped_env.h"

#include <string>
#include <sys/types.h>
#include <vector>

class FixtureServer {
public:
    // mode: one of the modes of s3_fixture.py. The server logs each request
    // line and its Date header to LogPath().
    explicit FixtureServer(const std::string &mode);
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;

    bool Running() const { return port_ != 0; }
    int Port() const { return port_; }
    std::string Endpoint() const;          // "127.0.0.1:port"
    const std::string &LogPath() const { return logPath_; }
    std::string Log() const;               // the request log so far
    void Stop();

private:
    pid_t pid_ = 0;
    int port_ = 0;
    std::string logPath_;
};

// Sets CIRROLA_S3_ENDPOINT for the life of the object and restores the
// previous value afterwards.
class ScopedEndpoint : public ScopedEnv {
public:
    explicit ScopedEndpoint(const std::string &endpoint)
        : ScopedEnv("CIRROLA_S3_ENDPOINT", endpoint)
    {
    }
};

// Starts python3 with a script of tests/fixtures and its arguments; the
// script prints its loopback port on the first line of its standard output.
// Returns the process id (0 when it did not start) and sets *port to the
// port read within 10 seconds (0 when none came).
pid_t StartPortServer(const std::string &script, const std::vector<std::string> &arguments,
                      int *port);

// Ends a process from StartPortServer (SIGTERM) and waits for it.
void StopPortServer(pid_t pid);

#endif
