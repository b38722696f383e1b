// A signed-in session of the client, kept in the user's kernel keyring (a
// "user" key of the user keyring, readable by that user only, that the
// kernel removes when it expires): the account's S3 key pair, bucket and
// content key, the e-mail address and the end of the session. Never the
// password, and nothing on disk. One session is kept per pair of endpoints
// (CIRROLA_AUTH_URL and CIRROLA_S3_ENDPOINT), so that accounts of different
// services do not meet.
#pragma once

#include "cirrola.h"

#include <ctime>
#include <string>

namespace cli {

// Size of the content key the library hands out (95 bytes and a zero).
constexpr size_t kSessionKeyBytes = 96;

struct Session {
    std::string email;
    std::string bucket;
    std::string access;
    std::string secret;
    std::string contentKey;   // kSessionKeyBytes bytes
    time_t expires = 0;
    Session();
    ~Session();               // the secrets are overwritten
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // A connection opened with the kept keys (no request is sent), or null.
    AS3_Connection *Connect() const;
};

// Loads the live session of the endpoints in force. False when there is none
// or it is unreadable.
bool LoadSession(Session &session);

// Stores the session for seconds (replacing one of the same endpoints).
// False with error set when the keyring refuses.
bool SaveSession(const Session &session, long seconds, std::string &error);

// Removes the session of the endpoints in force. True when one was there.
bool DropSession();

// Reads a duration such as 90s, 30m, 8h or 2d (a bare number counts
// seconds) into seconds. False for anything else, zero, or more than a
// session may last.
bool ParseDuration(const std::string &text, long &seconds);

// Sessions last 8 hours unless login is told otherwise, 30 days at most.
constexpr long kDefaultSessionSeconds = 8 * 3600;
constexpr long kMaxSessionSeconds = 30 * 24 * 3600;

}  // namespace cli
