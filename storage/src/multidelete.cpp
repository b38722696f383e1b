// Deletion of many keys: multi-object deletes (POST /bucket?delete) of up to
// 1000 keys, each key's answer checked, or one DELETE per key through the
// request window where the server refuses them.
#include "internal.h"

#include <cstring>
#include <set>

namespace {

// Deletes a list of keys, in batches where the server allows it. DeleteKeys screens the list,
// sends keys that XML cannot carry one by one and cuts the rest into batches. DeleteBatch builds
// the XML body, posts it with its MD5, gathers the answer in a string and has it parsed by the
// markup callbacks, which share one DeleteAnswer through their data pointer. When the server
// refuses the batch form, the same keys go out singly, and multiDeleteRefused on the connection
// sends later batches straight down that path.
const size_t kMaxKeysPerDelete = 1000;
const char kKeyObjectName[] = "auth:key";

// The answer of a multi-object delete: the keys it names deleted, and
// whether it names any key that could not be deleted.
struct DeleteAnswer {
    std::set<std::string> deleted;
    bool anyError = false;
    // Separates a Key inside Deleted from a Key inside Error, so that a key the server failed to
    // delete does not enter the set.
    bool inDeleted = false;
    bool inError = false;
    bool inKey = false;
    // Number of open elements, the root being 1; Deleted and Error count only at depth 2 and Key
    // only at depth 3.
    int depth = 0;
    std::string key;
};

void AnswerStart(GMarkupParseContext *, const gchar *name, const gchar **, const gchar **,
                 gpointer data, GError **error)
{
    DeleteAnswer *answer = static_cast<DeleteAnswer *>(data);
    // Setting the error makes GMarkup stop, so an answer nested too deep ends as a failed parse.
    if (++answer->depth > kMaxMarkupDepth) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "nested too deep");
        return;
    }
    if (answer->depth == 2 && strcmp(name, "Deleted") == 0)
        answer->inDeleted = true;
    if (answer->depth == 2 && strcmp(name, "Error") == 0)
        answer->inError = answer->anyError = true;
    if (answer->depth == 3 && answer->inDeleted && strcmp(name, "Key") == 0) {
        // The buffer still holds the previous key's text, which must not run into this one.
        answer->inKey = true;
        answer->key.clear();
    }
}

void AnswerEnd(GMarkupParseContext *, const gchar *, gpointer data, GError **)
{
    DeleteAnswer *answer = static_cast<DeleteAnswer *>(data);
    // The depth is lowered only at the end, so this sees the same depth as the matching start. An
    // element nested inside Key closes at depth 4 and does not end the key early.
    if (answer->inKey && answer->depth == 3) {
        answer->deleted.insert(answer->key);
        answer->inKey = false;
    }
    if (answer->depth == 2)
        answer->inDeleted = answer->inError = false;
    --answer->depth;
}

void AnswerText(GMarkupParseContext *, const gchar *text, gsize length, gpointer data,
                GError **error)
{
    DeleteAnswer *answer = static_cast<DeleteAnswer *>(data);
    if (!answer->inKey)
        return;
    // The limit applies to the sum, since one key's text may come in several pieces. GMarkup has
    // already decoded the entities, so the gathered key compares directly with the one sent.
    if (answer->key.size() + length > kMaxElementText) {
        g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "key too long");
        return;
    }
    answer->key.append(text, length);
}

bool ParseAnswer(const std::string &document, DeleteAnswer *answer)
{
    GMarkupParser parser{AnswerStart, AnswerEnd, AnswerText, nullptr, nullptr};
    GMarkupParseContext *context =
        g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), answer, nullptr);
    g_autoptr(GError) error = nullptr;
    // The second call is what rejects a document that breaks off before its last element is
    // closed.
    bool parsed = g_markup_parse_context_parse(context, document.data(),
                                               static_cast<gssize>(document.size()), &error) &&
                  g_markup_parse_context_end_parse(context, &error);
    g_markup_parse_context_free(context);
    return parsed;
}

size_t AnswerSink(char *buffer, size_t size, size_t count, void *context)
{
    std::string *document = static_cast<std::string *>(context);
    size_t bytes = size * count;
    // Taking fewer bytes than offered is how a libcurl write callback stops a transfer; it keeps
    // an endless answer from filling memory.
    if (document->size() + bytes > kMaxDocumentBytes)
        return 0;
    document->append(buffer, bytes);
    return bytes;
}

// A key that an XML document can carry: no control character but tab,
// line feed and carriage return (which S3 keys do not hold either).
bool FitsDocument(const std::string &key)
{
    // The bytes are read unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // pass for control characters.
    for (unsigned char c : key)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

std::string DeleteDocument(std::vector<std::string>::const_iterator first,
                           std::vector<std::string>::const_iterator last)
{
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Delete>";
    for (auto key = first; key != last; ++key) {
        // Escaping up to the terminator takes in the whole key, because FitsDocument has already
        // turned away keys with an embedded zero byte.
        g_autofree char *escaped = g_markup_escape_text(key->c_str(), -1);
        body += "<Object><Key>";
        body += escaped;
        body += "</Key></Object>";
    }
    body += "</Delete>\n";
    return body;
}

// A refusal of the request itself, by a server that does not know it.
bool IsRefusal(const AS3_Response *response)
{
    if (response->status == 501 || response->status == 405)
        return true;
    // The error code is looked at too, so a refusal is recognised under other statuses as well.
    const char *code = response->error != nullptr ? response->error->code : nullptr;
    return code != nullptr &&
           (strcmp(code, "NotImplemented") == 0 || strcmp(code, "MethodNotAllowed") == 0);
}

// Refused leads to single deletes of the same keys, while Failed ends the whole deletion.
enum class BatchOutcome { Deleted, Failed, Refused };

// One multi-object delete of the keys [first, last).
BatchOutcome DeleteBatch(AS3_Connection *connection,
                         std::vector<std::string>::const_iterator first,
                         std::vector<std::string>::const_iterator last)
{
    std::string body = DeleteDocument(first, last);
    unsigned char digest[16];
    gsize digestLength = sizeof digest;
    GChecksum *md5 = g_checksum_new(G_CHECKSUM_MD5);
    g_checksum_update(md5, reinterpret_cast<const guchar *>(body.data()),
                      static_cast<gssize>(body.size()));
    g_checksum_get_digest(md5, digest, &digestLength);
    g_checksum_free(md5);
    // Base64 turns 16 bytes into 24 characters; the 25th holds the terminator.
    char md5Text[25];
    Base64Encode(digest, sizeof digest, md5Text);
    // Length and MD5 describe the exact bytes of body, so it must not change from here until it is
    // sent. The empty Expect header avoids the wait for a 100 Continue.
    g_autofree char *headers = g_strdup_printf(
        "Content-Length: %zu\nContent-MD5: %s\nContent-Type: application/xml\nExpect:",
        body.size(), md5Text);
    g_autofree char *path = g_strconcat("/", connection->bucket, "/", nullptr);

    AS3_Request request{};
    request.verb = "POST";
    request.path = path;
    request.subResource = "delete";
    request.extraHeaders = headers;
    std::string document;
    request.answerSink = AnswerSink;
    request.answerContext = &document;
    GetCredentials(connection, &request.credentials);
    // The cursor points into body without copying it, so body has to outlive the request.
    AS3_MemoryCursor out{&body[0], body.size()};
    std::unique_ptr<AS3_Response, ResponseDeleter> response(
        PerformRequest(&request, MemorySource, &out));
    if (!response)
        return BatchOutcome::Failed;
    if (response->error != nullptr)
        return IsRefusal(response.get()) ? BatchOutcome::Refused : BatchOutcome::Failed;
    // Every key sent must come back deleted; an <Error> for any key, or a
    // key not named, fails the deletion.
    DeleteAnswer answer;
    if (!ParseAnswer(document, &answer) || answer.anyError)
        return BatchOutcome::Failed;
    for (auto key = first; key != last; ++key)
        if (answer.deleted.count(*key) == 0)
            return BatchOutcome::Failed;
    return BatchOutcome::Deleted;
}

// One DELETE per key, several at once.
int DeleteOneByOne(AS3_Connection *connection, std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last)
{
    RequestWindow window(connection);
    // When a job cannot be added no more are tried, but Drain still runs and its value is the
    // result.
    for (auto key = first; key != last; ++key)
        if (window.Add(MakeKeyDeleteJob(connection, *key)) != 0)
            break;
    return window.Drain();
}

}  // namespace

int DeleteKeys(AS3_Connection *connection, const std::vector<std::string> &keys)
{
    // The whole list is checked before the first request, so one forbidden key means that nothing
    // is deleted.
    for (const std::string &key : keys)
        if (key == kKeyObjectName || key.empty())
            return -1;   // never the key object: without it the account's content is lost
    std::vector<std::string> batchable, single;
    for (const std::string &key : keys)
        (FitsDocument(key) ? batchable : single).push_back(key);
    // These go first; any result but 0 keeps the batches from starting.
    int result = DeleteOneByOne(connection, single.begin(), single.end());
    for (size_t at = 0; result == 0 && at < batchable.size(); at += kMaxKeysPerDelete) {
        // Looked at between batches: keys deleted so far stay deleted, and 1 tells an abort from
        // the -1 of a failure.
        if (connection->abortFlag.load() != 0)
            return 1;
        auto first = batchable.begin() + static_cast<std::ptrdiff_t>(at);
        // The remainder is compared first, as an iterator must not be moved past the end. With
        // 2500 keys the batches hold 1000, 1000 and 500.
        auto last = batchable.size() - at > kMaxKeysPerDelete
                        ? first + static_cast<std::ptrdiff_t>(kMaxKeysPerDelete)
                        : batchable.end();
        BatchOutcome outcome = connection->multiDeleteRefused ? BatchOutcome::Refused
                                                              : DeleteBatch(connection, first, last);
        if (outcome == BatchOutcome::Refused) {
            connection->multiDeleteRefused = true;
            result = DeleteOneByOne(connection, first, last);
        } else if (outcome == BatchOutcome::Failed) {
            result = -1;
        }
    }
    return result;
}
