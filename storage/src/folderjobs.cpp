// The object requests of the folder calls as jobs of the request window: the
// download of one object into a new file, the upload of one file, the
// deletion of one key. A download reports once, when it is finished in its
// turn and its file is whole: the bytes of the whole object. An upload
// reports once, before it starts: no bytes done of its size, so that a stop
// asked for there sends nothing of it. Each report carries the file index
// the job was given when it was made.
#include "internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The request path of a key; a backslash in it is a slash, as in the
// request that stores or fetches it (the cipher is keyed with this path).
char *SlashedObjectPath(const AS3_Credentials *credentials, const char *key)
{
    char *path = g_strconcat("/", credentials->bucket, "/", key, nullptr);
    g_strdelimit(path, "\\", '/');
    return path;
}

// What every job that reports progress shares: the caller's callback, the
// names it reports and the file index the job was given.
struct Reporting {
    AS3_Connection *connection;
    AS3_ProgressCallback callback;
    intptr_t userData;
    std::u16string remoteName;
    std::u16string localName;
    int32_t index;

    // Reports done of total bytes; false, with the stop asked for, when the
    // callback answers 0 (or a stop was asked for before).
    bool Report(int64_t done, int64_t total) const
    {
        if (connection->abortFlag.load() != 0)
            return false;
        if (callback == nullptr)
            return true;
        if (callback(connection, remoteName.c_str(), localName.c_str(), Wrap(done), Wrap(total),
                     index, userData) != 0)
            return true;
        connection->abortFlag.store(1);
        return false;
    }
    static int32_t Wrap(int64_t bytes)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(bytes));
    }
};

class ObjectGetJob : public WindowJob {
public:
    ObjectGetJob(const Reporting &reporting, const char *localFile,
                 std::function<void(const char *)> made)
        : reporting_(reporting), localFile_(localFile), made_(std::move(made))
    {
    }
    ~ObjectGetJob() override
    {
        if (cipher_ != nullptr)
            FreeObjectCipher(cipher_);
        if (fd_ >= 0)
            close(fd_);
    }

    AS3_Exchange *Start(AS3_Transport *transport) override
    {
        AS3_Connection *connection = reporting_.connection;
        GetCredentials(connection, &request_.credentials);
        key_.reset(WideToUtf8(reporting_.remoteName.c_str()));
        if (!key_ || !*key_ || connection->contentKey == nullptr)
            return nullptr;
        // The file is new: whatever has this name already is never written over.
        fd_ = open(localFile_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0)
            return nullptr;
        path_.reset(SlashedObjectPath(&request_.credentials, key_.get()));
        cipher_ = InitObjectCipher(connection->contentKey, path_.get(), false);
        if (cipher_ == nullptr)
            return nullptr;
        digest_ = NewBodyDigest();
        request_.verb = "GET";
        request_.path = path_.get();
        return StartExchange(transport, &request_, Sink, this);
    }

    int Finish(AS3_Response *response, bool ran) override
    {
        std::unique_ptr<AS3_Response, ResponseDeleter> owned(response);
        bool answered = ran && response != nullptr && response->error == nullptr &&
                        response->status == 200 && !failed_;
        // The whole object and, when the server names it by the MD5 of its
        // bytes, the very bytes it stored.
        bool whole = answered && BodyMatchesEtag(digest_.get(), response->headerLines, false);
        if (answered && !whole)
            SetFailure("the bytes received of %s differ from those the storage stored",
                       key_.get());
        if (fd_ < 0)
            return -1;
        if (!whole) {
            // Plain text of a part of the object is overwritten.
            WipeOpenFile(fd_);
            close(fd_);
            fd_ = -1;
            unlink(localFile_.c_str());
            return -1;
        }
        bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!closed) {
            // The content did not reach the disk for certain.
            SecureDeleteLocal(localFile_.c_str());
            return -1;
        }
        if (made_)
            made_(localFile_.c_str());
        reporting_.Report(written_, written_);
        return 0;
    }

private:
    static size_t Sink(char *buffer, size_t size, size_t count, void *context)
    {
        ObjectGetJob *job = static_cast<ObjectGetJob *>(context);
        size_t bytes = size * count;
        UpdateBodyDigest(job->digest_.get(), buffer, bytes);
        if (!ApplyCipher(job->cipher_, reinterpret_cast<unsigned char *>(buffer), bytes) ||
            !WriteAllBytes(job->fd_, buffer, bytes)) {
            job->failed_ = true;
            return 0;
        }
        job->written_ += static_cast<int64_t>(bytes);
        return bytes;
    }

    Reporting reporting_;
    std::string localFile_;
    std::function<void(const char *)> made_;
    std::unique_ptr<char, decltype(&g_free)> key_{nullptr, g_free};
    std::unique_ptr<char, decltype(&g_free)> path_{nullptr, g_free};
    AS3_Request request_{};
    EVP_CIPHER_CTX *cipher_ = nullptr;
    BodyDigest digest_;
    int fd_ = -1;
    int64_t written_ = 0;
    bool failed_ = false;
};

class ObjectPutJob : public WindowJob {
public:
    ObjectPutJob(const Reporting &reporting, const char *localFile)
        : reporting_(reporting), localFile_(localFile)
    {
    }
    ~ObjectPutJob() override { EndPutObject(put_, nullptr); }

    AS3_Exchange *Start(AS3_Transport *transport) override
    {
        GetCredentials(reporting_.connection, &credentials_);
        key_.reset(WideToUtf8(reporting_.remoteName.c_str()));
        if (!key_ || !*key_)
            return nullptr;
        struct stat info;
        if (!reporting_.Report(0, stat(localFile_.c_str(), &info) == 0 ? info.st_size : 0))
            return nullptr;
        AS3_Exchange *exchange = nullptr;
        put_ = BeginPutObject(&credentials_, key_.get(), localFile_.c_str(), nullptr, nullptr,
                              transport, &exchange);
        return exchange;
    }

    int Finish(AS3_Response *response, bool ran) override
    {
        AS3_ObjectPut *put = put_;
        put_ = nullptr;
        std::unique_ptr<AS3_Response, ResponseDeleter> result(EndPutObject(put, response));
        return ran && result && !result->error ? 0 : -1;
    }

private:

    Reporting reporting_;
    std::string localFile_;
    AS3_Credentials credentials_{};
    std::unique_ptr<char, decltype(&g_free)> key_{nullptr, g_free};
    AS3_ObjectPut *put_ = nullptr;
};

class KeyDeleteJob : public WindowJob {
public:
    KeyDeleteJob(AS3_Connection *connection, const std::string &key)
        : connection_(connection), key_(key)
    {
    }
    AS3_Exchange *Start(AS3_Transport *transport) override
    {
        GetCredentials(connection_, &request_.credentials);
        path_ = "/" + std::string(connection_->bucket) + "/" + key_;
        request_.verb = "DELETE";
        request_.path = path_.c_str();
        request_.exactKey = true;
        return StartExchange(transport, &request_, DiscardingSink, nullptr);
    }
    int Finish(AS3_Response *response, bool ran) override
    {
        std::unique_ptr<AS3_Response, ResponseDeleter> owned(response);
        return ran && response != nullptr && response->error == nullptr ? 0 : -1;
    }

private:
    AS3_Connection *connection_;
    std::string key_;
    std::string path_;
    AS3_Request request_{};
};

Reporting MakeReporting(AS3_Connection *connection, const AS3_WChar *remoteName,
                        const AS3_WChar *localName, AS3_ProgressCallback callback,
                        intptr_t userData)
{
    // The job's number: counted now, whatever its outcome.
    int32_t index = connection->fileIndex++;
    return Reporting{connection, callback, userData, remoteName, localName, index};
}

}  // namespace

std::unique_ptr<WindowJob> MakeGetJob(AS3_Connection *connection, const AS3_WChar *remoteName,
                                      const AS3_WChar *localPath, const char *localFile,
                                      AS3_ProgressCallback callback, intptr_t userData,
                                      std::function<void(const char *)> made)
{
    return std::unique_ptr<WindowJob>(new ObjectGetJob(
        MakeReporting(connection, remoteName, localPath, callback, userData), localFile,
        std::move(made)));
}

std::unique_ptr<WindowJob> MakePutJob(AS3_Connection *connection, const AS3_WChar *remotePath,
                                      const AS3_WChar *localPath, const char *localFile,
                                      AS3_ProgressCallback callback, intptr_t userData)
{
    return std::unique_ptr<WindowJob>(new ObjectPutJob(
        MakeReporting(connection, remotePath, localPath, callback, userData), localFile));
}

std::unique_ptr<WindowJob> MakeKeyDeleteJob(AS3_Connection *connection, const std::string &key)
{
    return std::unique_ptr<WindowJob>(new KeyDeleteJob(connection, key));
}
