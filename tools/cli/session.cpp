/*
 * Keeps a session as text lines in one key of the user keyring and turns that text back into a
 * Session. Saving renders the fields, adds the key, then sets its permissions and timeout; loading
 * finds the key by its description, copies the payload out and parses it. The description is built
 * from two environment variables at each call, so they must hold the same values when a session is
 * saved, loaded or dropped.
 */
#include "session.h"

#include "lib_strings.h"
#include "secret.h"

#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace cli {

namespace {

const char kKeyType[] = "user";
const char kPayloadHeader[] = "cirrola-session 1";

// The user only: the possessor and the owning user may see, read, change
// and time it; nobody else may do anything.
constexpr key_perm_t kSessionPermissions = KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ |
                                           KEY_USR_WRITE | KEY_USR_SEARCH | KEY_USR_SETATTR;

std::string EndpointSetting(const char *name)
{
    const char *value = getenv(name);
    // An empty variable counts as unset, so both cases lead to the same key.
    return value != nullptr && *value != '\0' ? value : "built-in";
}

std::string Description()
{
    return "cirrola:session:" + EndpointSetting("CIRROLA_AUTH_URL") + " " +
           EndpointSetting("CIRROLA_S3_ENDPOINT");
}

key_serial_t FindKey()
{
    return keyctl_search(KEY_SPEC_USER_KEYRING, kKeyType, Description().c_str(), 0);
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Growing step by step would leave parts of the key in freed buffers that nothing overwrites.
    out.reserve(bytes.size() * 2);
    // As plain char, a byte from 0x80 up could become a negative index. 0x3f gives digits[3] and
    // digits[15], "3f".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

bool Unhex(const std::string &text, std::string &bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.assign(text.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char *end = nullptr;
        long v = strtol(pair, &end, 16);
        // strtol stops at the first character it cannot use: "3g" leaves end on the g and is
        // refused.
        if (*end != '\0')
            return false;
        bytes[i] = static_cast<char>(v);
    }
    return true;
}

void WipeString(std::string &s)
{
    if (!s.empty())
        Wipe(&s[0], s.size());
    s.clear();
}

// One "name value" line per field; values hold no line breaks.
std::string Payload(const Session &s)
{
    std::string keyHex = Hex(s.contentKey);
    std::string out = std::string(kPayloadHeader) + "\nemail " + s.email + "\nbucket " +
                      s.bucket + "\naccess " + s.access + "\nsecret " + s.secret +
                      "\nexpires " + std::to_string(static_cast<long long>(s.expires)) +
                      "\nkey " + keyHex + "\n";
    WipeString(keyHex);
    return out;
}

bool ReadPayload(const std::string &payload, Session &s)
{
    std::istringstream in(payload);
    std::string line;
    if (!std::getline(in, line) || line != kPayloadHeader)
        return false;
    std::string keyHex;
    while (std::getline(in, line)) {
        // Only the first space splits, so a value may hold spaces. Unknown names are skipped, and
        // a repeated name takes its last value.
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string name = line.substr(0, space), value = line.substr(space + 1);
        if (name == "email")
            s.email = value;
        else if (name == "bucket")
            s.bucket = value;
        else if (name == "access")
            s.access = value;
        else if (name == "secret")
            s.secret = value;
        else if (name == "expires")
            s.expires = static_cast<time_t>(atoll(value.c_str()));
        else if (name == "key")
            keyHex = value;
        WipeString(value);
        WipeString(line);
    }
    // Without a key line keyHex is empty, which Unhex accepts as zero bytes; the size test refuses
    // it.
    bool ok = Unhex(keyHex, s.contentKey) && s.contentKey.size() == kSessionKeyBytes &&
              !s.email.empty() && !s.bucket.empty() && !s.access.empty() && !s.secret.empty();
    WipeString(keyHex);
    return ok;
}

}  // namespace

Session::Session()
{
    // Unhex then fills the key within this capacity, without moving it to another buffer.
    contentKey.reserve(kSessionKeyBytes);
}

Session::~Session()
{
    WipeString(secret);
    WipeString(contentKey);
}

AS3_Connection *Session::Connect() const
{
    std::u16string a = Wide(access), s = Wide(secret), b = Wide(bucket);
    AS3_Connection *c = AS3_ConnectWithKey(a.c_str(), s.c_str(), b.c_str(), contentKey.data());
    // This UTF-16 copy is not covered by the destructor, so it is overwritten here.
    if (!s.empty())
        Wipe(&s[0], s.size() * sizeof(char16_t));
    return c;
}

bool LoadSession(Session &session)
{
    key_serial_t key = FindKey();
    if (key < 0)
        return false;
    void *buffer = nullptr;
    long length = keyctl_read_alloc(key, &buffer);
    if (length < 0)
        return false;
    std::string payload(static_cast<char *>(buffer), static_cast<size_t>(length));
    Wipe(buffer, static_cast<size_t>(length));
    free(buffer);
    // The end time kept in the payload is tested besides the kernel's timeout. On false the
    // session may be partly filled.
    bool ok = ReadPayload(payload, session) && session.expires > time(nullptr);
    WipeString(payload);
    return ok;
}

bool SaveSession(const Session &session, long seconds, std::string &error)
{
    std::string payload = Payload(session);
    key_serial_t key = add_key(kKeyType, Description().c_str(), payload.data(), payload.size(),
                               KEY_SPEC_USER_KEYRING);
    // Saved at once, since later calls may change errno.
    int saved = errno;
    WipeString(payload);
    if (key < 0) {
        error = strerror(saved);
        return false;
    }
    if (keyctl_setperm(key, kSessionPermissions) != 0 ||
        keyctl_set_timeout(key, static_cast<unsigned>(seconds)) != 0) {
        error = strerror(errno);
        // A key without its timeout must not stay. add_key updates a key of the same description,
        // so an earlier session goes with it.
        keyctl_invalidate(key);
        return false;
    }
    return true;
}

bool DropSession()
{
    key_serial_t key = FindKey();
    if (key < 0)
        return false;
    return keyctl_invalidate(key) == 0 || keyctl_unlink(key, KEY_SPEC_USER_KEYRING) == 0;
}

bool ParseDuration(const std::string &text, long &seconds)
{
    // strtoll alone would accept leading spaces and a sign.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(text.c_str(), &end, 10);
    if (errno != 0)
        return false;
    std::string unit = end;
    long long factor = unit.empty() || unit == "s" ? 1
                       : unit == "m"               ? 60
                       : unit == "h"               ? 3600
                       : unit == "d"               ? 86400
                                                   : 0;
    // Dividing the limit keeps n * factor from overflowing, and testing factor first avoids a
    // division by zero. "8h" passes, as 8 is within 2592000 / 3600 = 720, and gives 28800; "31d"
    // exceeds 30; "1h30m" leaves the unit "h30m" and is refused.
    if (factor == 0 || n <= 0 || n > kMaxSessionSeconds / factor)
        return false;
    seconds = static_cast<long>(n * factor);
    return true;
}

}  // namespace cli
