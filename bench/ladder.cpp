// The floors under a large get, for bench/compare.sh:
//   ladder loopback BYTES   moves BYTES over a loopback TCP connection (a
//                           sending thread, a receiving one with the
//                           transport's 256 KiB buffer)
//   ladder rc4 BYTES        runs the library's object cipher over BYTES, in
//                           place in a 256 KiB buffer
// Each prints the seconds it took.
#include "internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Times one of two raw byte movers and prints the seconds, so that a large get can be set against
// them. main checks the arguments and hands the byte count to Loopback or Rc4; both work in chunks
// of at most kChunkBytes and start the clock once their setup is done. The exit status is 0 after
// a printed time, 1 when a run fails and 2 for wrong usage.
const size_t kChunkBytes = 256 * 1024;

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool SendAll(int fd, long long bytes)
{
    // One block is filled once and sent again and again, so making data costs nothing during the
    // run.
    std::vector<char> chunk(kChunkBytes, 'x');
    while (bytes > 0) {
        size_t n = bytes < static_cast<long long>(kChunkBytes) ? static_cast<size_t>(bytes)
                                                               : kChunkBytes;
        ssize_t sent = send(fd, chunk.data(), n, 0);
        if (sent <= 0)
            return false;
        // send may take less than asked, so the count drops by what really went out. If all is
        // taken, 600000 bytes go as 262144, 262144 and 75712.
        bytes -= sent;
    }
    return true;
}

int Loopback(long long bytes)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind pick a free one; getsockname then writes it back into address for
    // the connect below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    int receiver = socket(AF_INET, SOCK_STREAM, 0);
    // Connecting before accept on one thread works because the kernel completes the connection in
    // the listener's queue.
    if (receiver < 0 || connect(receiver, reinterpret_cast<sockaddr *>(&address), length) != 0)
        return 1;
    int sender = accept(listener, nullptr, nullptr);
    if (sender < 0)
        return 1;
    auto start = std::chrono::steady_clock::now();
    bool sent = false;
    std::thread sending([&] {
        sent = SendAll(sender, bytes);
        // Closing this end makes recv return 0; without it the receiving loop would wait forever.
        close(sender);
    });
    std::vector<char> buffer(kChunkBytes);
    long long received = 0;
    ssize_t n;
    while ((n = recv(receiver, buffer.data(), buffer.size(), 0)) > 0)
        received += n;
    double seconds = Since(start);
    // sent may be read only after the join, since the other thread writes it.
    sending.join();
    close(receiver);
    close(listener);
    if (!sent || received != bytes)
        return 1;
    printf("%.3f\n", seconds);
    return 0;
}

int Rc4(long long bytes)
{
    EVP_CIPHER_CTX *cipher = InitObjectCipher(
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234",
        "/bench//ladder.bin", false);
    if (cipher == nullptr)
        return 1;
    std::vector<unsigned char> buffer(kChunkBytes, 0x5a);
    auto start = std::chrono::steady_clock::now();
    // left may fall below zero in the last round, which also ends the loop.
    for (long long left = bytes; left > 0; left -= static_cast<long long>(kChunkBytes)) {
        size_t n = left < static_cast<long long>(kChunkBytes) ? static_cast<size_t>(left)
                                                              : kChunkBytes;
        if (!ApplyCipher(cipher, buffer.data(), n))
            return 1;
    }
    double seconds = Since(start);
    FreeObjectCipher(cipher);
    printf("%.3f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // atoll gives 0 for text that is no number, so that ends in the usage message too.
    long long bytes = argc == 3 ? atoll(argv[2]) : 0;
    if (bytes <= 0) {
        fprintf(stderr, "usage: ladder loopback|rc4 BYTES\n");
        return 2;
    }
    if (strcmp(argv[1], "loopback") == 0)
        return Loopback(bytes);
    if (strcmp(argv[1], "rc4") == 0)
        return Rc4(bytes);
    fprintf(stderr, "usage: ladder loopback|rc4 BYTES\n");
    return 2;
}
