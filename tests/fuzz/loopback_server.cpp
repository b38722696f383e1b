/*
 * Serves canned HTTP answers to a client in the same process. The constructor binds a listener and
 * starts a thread that runs Serve, which accepts a connection, lets Answer handle it and closes it
 * before taking the next. The answer text is shared between threads under lock_, and stop_ tells
 * the thread to end.
 */
#include "loopback_server.h"

#include "targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Bounds how long an idle Serve takes to notice stop_.
const int kPollMs = 100;
const int kPeerWaitMs = 5000;

// Waits up to ms for bytes (or the end) on a socket; false on a time-out.
bool WaitReadable(int socket, int ms)
{
    struct pollfd p = {socket, POLLIN, 0};
    // A hang-up or socket error also makes poll return 1; the recv that follows then reports it.
    return poll(&p, 1, ms) > 0;
}

} // namespace

LoopbackServer::LoopbackServer()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed sin_port asks the system for a free port, and getsockname reads back which one it
    // gave. On a failure port_ stays 0 and no thread starts.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&LoopbackServer::Serve, this);
}

LoopbackServer::~LoopbackServer()
{
    // The thread polls listener_, so it must be joined before the descriptor is closed. A
    // connection in progress is finished first.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

void LoopbackServer::SetAnswer(const std::string &answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = answer;
}

void LoopbackServer::Serve()
{
    while (!stop_) {
        if (!WaitReadable(listener_, kPollMs))
            continue;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Answer(connection);
        close(connection);
    }
}

void LoopbackServer::Answer(int connection)
{
    std::string request;
    char buffer[4096];
    // Searching all the bytes so far finds an end of headers split over two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(connection, kPeerWaitMs))
            return;
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::string answer;
    {
        // Copied so that SetAnswer never waits for a slow client.
        std::lock_guard<std::mutex> guard(lock_);
        answer = answer_;
    }
    for (size_t sent = 0; sent < answer.size();) {
        // send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
        // instead of a SIGPIPE that would end the process.
        ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
    // Let the client close first.
    while (WaitReadable(connection, kPeerWaitMs) && recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
}

LoopbackServer &SharedLoopbackServer(const char *target)
{
    // Lives for the whole process, as libFuzzer runs inputs until it ends.
    static LoopbackServer *server = [target] {
        LoopbackServer *made = new LoopbackServer;
        // Port 0 means the constructor gave up.
        if (made->Port() == 0)
            Violation(target, "no loopback port to serve on");
        std::string endpoint = "127.0.0.1:" + std::to_string(made->Port());
        setenv("CIRROLA_S3_ENDPOINT", endpoint.c_str(), 1);
        return made;
    }();
    return *server;
}
