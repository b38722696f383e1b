// An HTTP server on a free loopback port, one connection at a time, that
// answers every request with the bytes it was last given. The client is left
// to close first, so that a fast sequence of requests does not run out of
// loopback ports.
#ifndef CIRROLA_FUZZ_LOOPBACK_SERVER_H
#define CIRROLA_FUZZ_LOOPBACK_SERVER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int Port() const { return port_; }
    // The whole answer (status line, header lines, body) of the next requests.
    void SetAnswer(const std::string &answer);

private:
    void Serve();
    void Answer(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The one server of a fuzz process, made at the first call, with the
// library's S3 endpoint set to it; target names the caller in a failure.
LoopbackServer &SharedLoopbackServer(const char *target);

#endif
