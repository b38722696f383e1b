// S3 error documents as the request engine reads them: a 403 answer whose
// first input line is the Date header and whose rest is the body, served from
// loopback to a real request. The texts of "Code", "Message" and "RequestId"
// are taken, and "RequestTimeTooSkewed" sets the clock from the Date header.
#include "internal.h"
#include "loopback_server.h"
#include "targets.h"

#include <cstring>
#include <string>

namespace {

const char kName[] = "error";


std::string MakeAnswer(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t lineEnd = input.find('\n');
    std::string date, body;
    if (lineEnd == std::string::npos) {
        body = input;
    } else {
        for (char c : input.substr(0, lineEnd))
            if (c != '\r' && c != '\0')
                date += c;
        body = input.substr(lineEnd + 1);
    }
    std::string answer = "HTTP/1.1 403 Forbidden\r\n";
    if (!date.empty())
        answer += "Date: " + date + "\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return answer + body;
}

} // namespace

int FuzzErrorDocument(const uint8_t *data, size_t size)
{
    SharedLoopbackServer(kName).SetAnswer(MakeAnswer(data, size));
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = "GET";
    request.path = "/fuzz/auth:key";
    request.credentials.accessKeyId = "AKFUZZ";
    request.credentials.secretAccessKey = "fuzz-secret";
    request.credentials.bucket = "fuzz";

    int64_t savedCorrection = g_clockCorrection.load();
    AS3_Response *response = PerformRequest(&request, DiscardingSink, nullptr);
    g_clockCorrection.store(savedCorrection);
    if (response == nullptr)
        Violation(kName, "no response");
    if (response->status != 403)
        Violation(kName, "the status is not the one sent");
    if (response->error == nullptr)
        Violation(kName, "a 403 answer without error information");
    FreeResponse(response);
    return 0;
}
