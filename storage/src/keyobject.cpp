// The key object "auth:key": the account's content key, encrypted under the
// password, with a 20-digit check value that recognises a wrong password.
// Opening a connection, making a new content key and changing the password.
#include "internal.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

// The answer of ReadKeyObject for a key object that does not open.
extern const char g_emptyText[] = "";

namespace {

const size_t kKeySize = kContentKeySize;
const char kHashHeader[] = "x-amz-meta-hash: ";

char *KeyObjectPath(const AS3_Credentials *credentials)
{
    return g_strconcat("/", credentials->bucket, "/", kKeyObjectKey, nullptr);
}

// Fills bytes 0 to 94 with values drawn uniformly from 1 to 254; byte 95 = 0.
bool MakeContentKey(unsigned char key[kKeySize])
{
    unsigned char pool[64];
    size_t filled = 0;
    // Each draw is accepted with probability 254/256, so a handful of rounds
    // suffice; the bound only guards against a broken generator.
    for (int round = 0; round < 1000 && filled < kKeySize - 1; ++round) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            break;
        for (size_t i = 0; i < sizeof pool && filled < kKeySize - 1; ++i) {
            if (pool[i] != 0 && pool[i] != 255)
                key[filled++] = pool[i];
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    key[kKeySize - 1] = 0;
    return filled == kKeySize - 1;
}

// Encrypts (or decrypts: RC4 is the same both ways) the 96 bytes in place
// with the key made from the password.
bool ApplyPasswordKey(const char *password, unsigned char *bytes)
{
    EVP_CIPHER_CTX *cipher = InitObjectCipher(password, nullptr, true);
    if (cipher == nullptr)
        return false;
    bool ok = ApplyCipher(cipher, bytes, kKeySize);
    FreeObjectCipher(cipher);
    return ok;
}

// Stores the content key (plain, byte 95 already 0) encrypted under the
// password, with its check value. True when the PUT succeeded.
bool WriteKeyObject(const AS3_Credentials *credentials, const char *password,
                    unsigned char *plainCopy)
{
    char check[21];
    CheckValue(plainCopy, check);
    if (strlen(check) != 20)
        return false;
    if (!ApplyPasswordKey(password, plainCopy))
        return false;

    g_autofree char *path = KeyObjectPath(credentials);
    g_autofree char *headers = g_strconcat("Content-Length: 96\n", kHashHeader, check, nullptr);
    AS3_Request request{};
    request.verb = "PUT";
    request.path = path;
    request.extraHeaders = headers;
    request.credentials = *credentials;
    AS3_MemoryCursor cursor{reinterpret_cast<char *>(plainCopy), kKeySize};
    std::unique_ptr<AS3_Response, ResponseDeleter> response(
        PerformRequest(&request, MemorySource, &cursor));
    return response && response->error == nullptr;
}

} // namespace

char *ReadKeyObject(const AS3_Credentials *credentials, const char *password,
                    char **encryptedOut, char **hashOut)
{
    KeyObjectState state;
    return OpenKeyObject(credentials, password, encryptedOut, hashOut, &state);
}

namespace {

// The text after "x-amz-meta-hash: " and any further spaces, or null.
char *FindHashText(GSList *headerLines)
{
    for (GSList *line = headerLines; line != nullptr; line = line->next) {
        const char *text = static_cast<const char *>(line->data);
        if (strncmp(text, kHashHeader, sizeof kHashHeader - 1) == 0) {
            text += sizeof kHashHeader - 1;
            while (*text == ' ')
                ++text;
            return g_strdup(text);
        }
    }
    return nullptr;
}

// The content key when the password opens the fetched bytes, else null.
char *Unlock(const char *encrypted, const char *hash, const char *password)
{
    unsigned char *plain = static_cast<unsigned char *>(g_memdup2(encrypted, kKeySize));
    char check[21];
    bool opened = ApplyPasswordKey(password, plain);
    if (opened) {
        CheckValue(plain, check);
        // Only the first 20 characters of the stored text count; a shorter
        // text never matches.
        opened = strlen(check) == 20 && strlen(hash) >= 20 && memcmp(check, hash, 20) == 0;
    }
    if (!opened) {
        FreeSecret(reinterpret_cast<char *>(plain), kKeySize);
        return nullptr;
    }
    // The key is used as a NUL-terminated text: keep its last byte 0 even
    // when another writer stored something else there.
    plain[kKeySize - 1] = 0;
    return reinterpret_cast<char *>(plain);
}

} // namespace

char *OpenKeyObject(const AS3_Credentials *credentials, const char *password,
                    char **encryptedOut, char **hashOut, KeyObjectState *state)
{
    *encryptedOut = nullptr;
    *hashOut = nullptr;
    *state = KeyObjectState::Failed;
    if (credentials == nullptr || password == nullptr)
        return nullptr;

    g_autofree char *buffer = static_cast<char *>(g_malloc0(kKeySize));
    g_autofree char *path = KeyObjectPath(credentials);
    AS3_Request request{};
    request.verb = "GET";
    request.path = path;
    request.credentials = *credentials;
    AS3_MemoryCursor cursor{buffer, kKeySize};
    std::unique_ptr<AS3_Response, ResponseDeleter> response(
        PerformRequest(&request, FixedBufferSink, &cursor));
    if (!response)
        return nullptr;
    if (response->status == 404) {
        *state = KeyObjectState::Missing;
        return nullptr;
    }
    if (response->error != nullptr)
        return const_cast<char *>(g_emptyText);
    *state = KeyObjectState::Present;
    g_autofree char *hash = FindHashText(response->headerLines);
    if (hash == nullptr)
        return const_cast<char *>(g_emptyText);
    char *key = Unlock(buffer, hash, password);
    *encryptedOut = static_cast<char *>(g_steal_pointer(&buffer));
    *hashOut = static_cast<char *>(g_steal_pointer(&hash));
    return key != nullptr ? key : const_cast<char *>(g_emptyText);
}

namespace {

// Whether the key object the server holds now opens with the password and
// gives this content key. Asked after a write whose answer never came (a cut
// connection, a time-out, a stop): the server may have stored it all the
// same. The read is not stopped by a stop, so that the outcome is known.
bool KeyObjectOpensWith(const AS3_Credentials *credentials, const char *password,
                        const char *contentKey)
{
    AS3_Credentials steady = *credentials;
    steady.abortFlag = nullptr;
    g_autofree char *encrypted = nullptr;
    g_autofree char *hash = nullptr;
    char *found = ReadKeyObject(&steady, password, &encrypted, &hash);
    if (found == nullptr || found == g_emptyText)
        return false;
    bool same = memcmp(found, contentKey, kKeySize - 1) == 0;
    FreeSecret(found, kKeySize);
    return same;
}

// Stores contentKey under the password. A write whose answer was lost
// counts as made when the server holds this key under the password.
bool StoreKeyObject(const AS3_Credentials *credentials, const char *password, const char *contentKey)
{
    unsigned char copy[kKeySize];
    memcpy(copy, contentKey, kKeySize);
    copy[kKeySize - 1] = 0;
    bool ok = WriteKeyObject(credentials, password, copy) ||
              KeyObjectOpensWith(credentials, password, contentKey);
    OPENSSL_cleanse(copy, sizeof copy);
    return ok;
}

} // namespace

// A new content key, stored under the password.
char *CreateKeyObject(const AS3_Credentials *credentials, const char *password)
{
    if (credentials == nullptr || password == nullptr)
        return nullptr;
    unsigned char buffer[kKeySize];
    bool made = MakeContentKey(buffer);
    char *result = made ? static_cast<char *>(g_memdup2(buffer, kKeySize)) : nullptr;
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (result != nullptr && !StoreKeyObject(credentials, password, result)) {
        FreeSecret(result, kKeySize);
        return nullptr;
    }
    return result;
}

char *RewrapKeyObject(const AS3_Credentials *credentials, const char *newPassword)
{
    if (credentials == nullptr || credentials->contentKey == nullptr || newPassword == nullptr)
        return nullptr;
    return StoreKeyObject(credentials, newPassword, credentials->contentKey)
               ? const_cast<char *>(credentials->contentKey)
               : nullptr;
}

namespace {

// Forgets the account a connection was being opened for (its secrets wiped).
void ForgetAccount(AS3_Connection *connection)
{
    g_clear_pointer(&connection->accessKeyId, FreeSecretText);
    g_clear_pointer(&connection->secretAccessKey, FreeSecretText);
    g_clear_pointer(&connection->bucket, g_free);
    g_clear_pointer(&connection->password, FreeSecretText);
}

// Opens the account on an empty connection: its names converted, the key
// object read with the connection's transport and under its stop.
bool OpenAccount(AS3_Connection *connection, const AS3_WChar *accessKeyId,
                 const AS3_WChar *secretAccessKey, const AS3_WChar *bucket,
                 const AS3_WChar *password)
{
    connection->accessKeyId = WideToUtf8(accessKeyId);
    connection->secretAccessKey = WideToUtf8(secretAccessKey);
    connection->bucket = WideToUtf8(bucket);
    connection->password = WideToUtf8(password);
    if (connection->accessKeyId == nullptr || connection->secretAccessKey == nullptr ||
        connection->bucket == nullptr || connection->password == nullptr)
        return false;

    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    g_autofree char *encrypted = nullptr;
    g_autofree char *hash = nullptr;
    KeyObjectState state;
    char *key = OpenKeyObject(&credentials, connection->password, &encrypted, &hash, &state);
    if (key == nullptr || key == g_emptyText) {
        if (state == KeyObjectState::Missing)
            SetFailure("the bucket %s holds no key object auth:key", connection->bucket);
        else if (state == KeyObjectState::Present && encrypted != nullptr)
            SetFailure("the password does not open the key object of bucket %s",
                       connection->bucket);
        return false;
    }
    connection->contentKey = key;
    return true;
}

} // namespace

extern "C" AS3_API AS3_Connection *AS3_Connect(const AS3_WChar *accessKeyId,
                                               const AS3_WChar *secretAccessKey,
                                               const AS3_WChar *bucket,
                                               const AS3_WChar *password)
{
    if (accessKeyId == nullptr || secretAccessKey == nullptr || bucket == nullptr ||
        password == nullptr)
        return nullptr;
    std::unique_ptr<AS3_Connection, ConnectionDeleter> connection(NewConnection());
    if (!OpenAccount(connection.get(), accessKeyId, secretAccessKey, bucket, password))
        return nullptr;
    return connection.release();
}

extern "C" AS3_API AS3_Connection *AS3_NewConnection(void)
{
    return NewConnection();
}

extern "C" AS3_API int AS3_ConnectOn(AS3_Connection *connection, const AS3_WChar *accessKeyId,
                                     const AS3_WChar *secretAccessKey, const AS3_WChar *bucket,
                                     const AS3_WChar *password)
{
    if (connection == nullptr || connection->contentKey != nullptr || accessKeyId == nullptr ||
        secretAccessKey == nullptr || bucket == nullptr || password == nullptr)
        return 0;
    CallScope scope(connection);
    ForgetAccount(connection);
    if (OpenAccount(connection, accessKeyId, secretAccessKey, bucket, password))
        return 1;
    ForgetAccount(connection);
    return 0;
}

namespace {

// AS3_CreateKey once its names are converted: a new key object where none
// is; one that the empty password opens keeps its content key, now under
// the password. 1 with *contentKey set, else 0.
int CreateOrReprotectKey(const AS3_Credentials *credentials, const char *password,
                         char **contentKey, int *exists)
{
    g_autofree char *encrypted = nullptr;
    g_autofree char *hash = nullptr;
    KeyObjectState state;
    char *found = OpenKeyObject(credentials, "", &encrypted, &hash, &state);
    if (state == KeyObjectState::Missing) {
        *contentKey = CreateKeyObject(credentials, password);
    } else if (state == KeyObjectState::Present && found != g_emptyText) {
        // Objects stored under this content key stay readable.
        AS3_Credentials withKey = *credentials;
        withKey.contentKey = found;
        if (RewrapKeyObject(&withKey, password) != nullptr)
            *contentKey = found;
        else
            FreeSecret(found, kKeySize);
    } else if (state == KeyObjectState::Present) {
        *exists = 1;
    }
    return *contentKey != nullptr ? 1 : 0;
}

} // namespace

extern "C" AS3_API int AS3_CreateKey(const AS3_WChar *accessKeyId,
                                     const AS3_WChar *secretAccessKey,
                                     const AS3_WChar *bucket, const AS3_WChar *password,
                                     char **contentKey, int *exists)
{
    if (accessKeyId == nullptr || secretAccessKey == nullptr || bucket == nullptr ||
        password == nullptr)
        return 0;

    std::unique_ptr<AS3_Connection, ConnectionDeleter> temporary(NewConnection());
    temporary->accessKeyId = WideToUtf8(accessKeyId);
    temporary->secretAccessKey = WideToUtf8(secretAccessKey);
    temporary->bucket = WideToUtf8(bucket);
    std::unique_ptr<char, SecretTextDeleter> passwordText(WideToUtf8(password));
    if (temporary->accessKeyId == nullptr || temporary->secretAccessKey == nullptr ||
        temporary->bucket == nullptr || !passwordText)
        return 0;

    *contentKey = nullptr;
    *exists = 0;
    AS3_Credentials credentials;
    GetCredentials(temporary.get(), &credentials);
    return CreateOrReprotectKey(&credentials, passwordText.get(), contentKey, exists);
}

extern "C" AS3_API int AS3_ChangePassword(AS3_Connection *connection, const AS3_WChar *newPassword)
{
    if (connection == nullptr || newPassword == nullptr)
        return 0;
    // A stop asked for before this call does not stop it.
    CallScope scope(connection);
    char *text = WideToUtf8(newPassword);
    if (text == nullptr)
        return 0;
    FreeSecretText(connection->password);
    connection->password = text;
    AS3_Credentials credentials;
    GetCredentials(connection, &credentials);
    return RewrapKeyObject(&credentials, connection->password) != nullptr ? 1 : 0;
}

extern "C" AS3_API int AS3_ChangePassword2(const AS3_WChar *accessKeyId,
                                           const AS3_WChar *secretAccessKey,
                                           const AS3_WChar *bucket, char *contentKey,
                                           const AS3_WChar *newPassword)
{
    if (accessKeyId == nullptr || secretAccessKey == nullptr || bucket == nullptr ||
        newPassword == nullptr)
        return 0;
    std::unique_ptr<AS3_Connection, ConnectionDeleter> temporary(NewConnection());
    temporary->accessKeyId = WideToUtf8(accessKeyId);
    temporary->secretAccessKey = WideToUtf8(secretAccessKey);
    temporary->bucket = WideToUtf8(bucket);
    if (temporary->accessKeyId == nullptr || temporary->secretAccessKey == nullptr ||
        temporary->bucket == nullptr)
        return 0;
    // From here on the library owns the caller's block.
    temporary->contentKey = contentKey;
    return AS3_ChangePassword(temporary.get(), newPassword);
}
