// Response header blocks of any shape, as the request engine reads them: a
// 200 answer whose header lines are the input's lines, served from loopback
// to a real request. The lengths the answer gives must agree, and no
// response keeps more header bytes than one response may have.
#include "internal.h"
#include "loopback_server.h"
#include "targets.h"

#include <cstring>
#include <set>
#include <string>

namespace {

const char kName[] = "headers";


// The input's lines as header lines; the answer always ends with an empty
// body ("Content-Length: 0"), so that a length the input gives besides is
// a contradicting pair. Lines that would change how the body is framed or
// kept open are left out.
std::string MakeAnswer(const uint8_t *data, size_t size)
{
    std::string answer = "HTTP/1.1 200 OK\r\n";
    std::string line;
    auto flush = [&] {
        if (!line.empty() && line.find(':') != std::string::npos &&
            g_ascii_strncasecmp(line.c_str(), "transfer-encoding", 17) != 0 &&
            g_ascii_strncasecmp(line.c_str(), "connection", 10) != 0 && line[0] != ' ' &&
            line[0] != '\t')
            answer += line + "\r\n";
        line.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n')
            flush();
        else if (c != '\r' && c != '\0')
            line += c;
    }
    flush();
    return answer + "Content-Length: 0\r\n\r\n";
}

// The distinct lengths the kept header lines give.
std::set<std::string> Lengths(const AS3_Response *response)
{
    std::set<std::string> lengths;
    for (GSList *item = response->headerLines; item != nullptr; item = item->next) {
        const char *text = static_cast<const char *>(item->data);
        if (g_ascii_strncasecmp(text, "content-length:", 15) == 0) {
            g_autofree char *value = g_strstrip(g_strdup(text + 15));
            lengths.insert(value);
        }
    }
    return lengths;
}

} // namespace

int FuzzHeaders(const uint8_t *data, size_t size)
{
    SharedLoopbackServer(kName).SetAnswer(MakeAnswer(data, size));
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "GET";
    request.path = "/fuzz/a";
    request.credentials.accessKeyId = "AKFUZZ";
    request.credentials.secretAccessKey = "fuzz-secret";
    request.credentials.bucket = "fuzz";

    AS3_Response *response = PerformRequest(&request, DiscardingSink, nullptr);
    if (response == nullptr)
        Violation(kName, "no response");
    size_t kept = 0;
    for (GSList *item = response->headerLines; item != nullptr; item = item->next)
        kept += strlen(static_cast<const char *>(item->data));
    if (kept > kMaxHeaderBytes)
        Violation(kName, "more header bytes kept than one response may have");
    if (response->error == nullptr && Lengths(response).size() > 1)
        Violation(kName, "an answer with two different lengths passed");
    FreeResponse(response);
    return 0;
}
