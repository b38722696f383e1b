// Calls that cross threads, against the test gateway: AS3_Abort from another
// thread while a download, an upload, a deletion or a listing runs, and two
// connections working on two threads at once. They also run in the
// ThreadSanitizer build, which reports any unordered access they make.
//
// The threads hand each other only relaxed atomics, which order nothing: the
// stop reaches the operation through the library alone, as it does in the
// desktop program and the command-line client.
#include "fixture_server.h"
#include "gateway_bucket.h"
#include "internal.h"
#include "local_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kFiles = 8;
const std::chrono::seconds kPatience(20);

std::u16string Wide(const std::string &utf8)
{
    g_autofree AS3_WChar *wide = Utf8ToWide(utf8.c_str());
    return std::u16string(wide != nullptr ? wide : u"");
}

std::string Narrow(const AS3_WChar *wide)
{
    g_autofree char *utf8 = WideToUtf8(wide);
    return std::string(utf8 != nullptr ? utf8 : "");
}

// Waits for a relaxed flag, for at most kPatience.
bool WaitFor(const std::atomic<bool> &flag)
{
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (!flag.load(std::memory_order_relaxed)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Stops an operation from another thread in the middle of it: at the first
// progress report about another item than the first one reported, the
// operation's thread waits until the other thread has called AS3_Abort.
class AbortFromOtherThread {
public:
    explicit AbortFromOtherThread(AS3_Connection *connection)
        : stopper_([this, connection] {
              if (WaitFor(reached_))
                  AS3_Abort(connection);
              aborted_.store(true, std::memory_order_relaxed);
          })
    {
    }
    ~AbortFromOtherThread()
    {
        reached_.store(true, std::memory_order_relaxed);
        stopper_.join();
    }

    static int Callback(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *,
                        int32_t, int32_t, int32_t, intptr_t user)
    {
        auto *self = reinterpret_cast<AbortFromOtherThread *>(user);
        std::string name = Narrow(remote);
        if (self->first_.empty())
            self->first_ = name;
        else if (name != self->first_ && !self->reached_.load(std::memory_order_relaxed)) {
            self->reached_.store(true, std::memory_order_relaxed);
            self->stopped_ = WaitFor(self->aborted_);
        }
        return 1;
    }
    intptr_t User() { return reinterpret_cast<intptr_t>(this); }
    bool Stopped() const { return stopped_; }

private:
    std::atomic<bool> reached_{false};
    std::atomic<bool> aborted_{false};
    std::string first_;
    bool stopped_ = false;
    std::thread stopper_;
};

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_GATEWAY(env);
        bucket.reset(new TestBucket(env, "threads"));
        ASSERT_TRUE(bucket->Created());
        connection = bucket->Connection();
        connection->contentKey = static_cast<char *>(g_malloc0(96));
        std::string key = RandomBytes(95, 11);
        for (size_t i = 0; i < key.size(); ++i)
            connection->contentKey[i] = key[i] != '\0' ? key[i] : 'k';
        char pattern[] = "/tmp/threads-work-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        tree = MakeTree("tree");
    }
    void TearDown() override
    {
        if (!work.empty())
            RemoveTree(work);
        bucket.reset();
    }

    std::string MakeTree(const std::string &name)
    {
        std::string folder = work + "/" + name;
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < kFiles; ++i)
            WriteFile(folder + "/f" + std::to_string(i), RandomBytes(20000, i));
        return folder;
    }
    size_t KeysUnder(const std::string &prefix)
    {
        size_t count = 0;
        for (const std::string &key : bucket->AllKeys())
            count += key.compare(0, prefix.size(), prefix) == 0 && key != prefix;
        return count;
    }

    GatewayEnv env;
    std::unique_ptr<TestBucket> bucket;
    AS3_Connection *connection = nullptr;
    std::string work;
    std::string tree;
};

TEST_F(ThreadsTest, AbortFromAnotherThreadStopsUploadDownloadAndDelete)
{
    std::u16string remote = u"/stop", local = Wide(tree);
    ASSERT_EQ(AS3_UploadFile(connection, remote.c_str(), local.c_str(), nullptr, 0), 0);
    ASSERT_EQ(KeysUnder("/stop/"), static_cast<size_t>(kFiles));

    struct Case {
        const char *name;
        std::function<int(AS3_ProgressCallback, intptr_t)> run;
        std::function<bool()> stoppedEarly;
    };
    std::u16string partial = u"/partial", target = Wide(work + "/down");
    const Case cases[] = {
        {"download",
         [&](AS3_ProgressCallback cb, intptr_t user) {
             return AS3_DownloadFileTo(connection, remote.c_str(), target.c_str(), 2, cb, user);
         },
         [&] { return !Exists(work + "/down"); }},
        {"upload",
         [&](AS3_ProgressCallback cb, intptr_t user) {
             return AS3_UploadFile(connection, partial.c_str(), local.c_str(), cb, user);
         },
         [&] { return KeysUnder("/partial/") < static_cast<size_t>(kFiles); }},
        {"delete",
         [&](AS3_ProgressCallback cb, intptr_t user) {
             return AS3_DeleteFile(connection, remote.c_str(), 2, 0, cb, user);
         },
         [&] { return KeysUnder("/stop/") > 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int result;
        bool stopped;
        {
            AbortFromOtherThread stopper(connection);
            result = c.run(AbortFromOtherThread::Callback, stopper.User());
            stopped = stopper.Stopped();
        }
        EXPECT_TRUE(stopped) << "the operation ended before the stop came";
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(c.stoppedEarly());
    }
}

// Names of the folder's entries as AS3_FindFirst lists them; false when the
// listing failed.
bool ListNames(AS3_Connection *connection, const std::u16string &folder, std::set<std::string> *names)
{
    AS3_FindHandle *handle = AS3_FindFirst(connection, folder.c_str());
    if (handle == nullptr)
        return false;
    AS3_FileInfo info;
    while (AS3_FindNext(handle, &info)) {
        names->insert(Narrow(info.name));
        AS3_FreeFileInfo(&info);
    }
    AS3_FindClose(handle);
    return true;
}

TEST_F(ThreadsTest, AbortDuringListingNeverGivesAPartialListingAndIsForgottenAfter)
{
    std::u16string remote = u"/list", local = Wide(tree);
    ASSERT_EQ(AS3_UploadFile(connection, remote.c_str(), local.c_str(), nullptr, 0), 0);

    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load(std::memory_order_relaxed))
            AS3_Abort(connection);
    });
    std::set<std::string> during;
    bool listed = ListNames(connection, remote, &during);
    done.store(true, std::memory_order_relaxed);
    stopper.join();
    // A stopped listing fails; it never looks like a smaller folder.
    if (listed) {
        EXPECT_EQ(during.size(), static_cast<size_t>(kFiles));
    }

    // The stop belonged to that call: the next listing is whole.
    std::set<std::string> after;
    ASSERT_TRUE(ListNames(connection, remote, &after));
    EXPECT_EQ(after.size(), static_cast<size_t>(kFiles));
}

// One session of a connection of its own: key, connect, upload, list,
// download, delete. Returns what went wrong, or an empty text.
std::string Session(const GatewayEnv &env, const std::string &bucket, const std::string &work)
{
    std::u16string access = Wide(env.accessKey), secret = Wide(env.secretKey),
                   name = Wide(bucket), password = u"p\u00e4ss " + Wide(bucket);
    char *contentKey = nullptr;
    int exists = 0;
    if (!AS3_CreateKey(access.c_str(), secret.c_str(), name.c_str(), password.c_str(),
                       &contentKey, &exists))
        return "no key object";
    AS3_Free(contentKey);
    AS3_Connection *connection =
        AS3_Connect(access.c_str(), secret.c_str(), name.c_str(), password.c_str());
    if (connection == nullptr)
        return "no connection";
    std::string problem;
    std::u16string remote = u"/own", local = Wide(work + "/tree"), back = Wide(work + "/back");
    std::set<std::string> names;
    if (AS3_UploadFile(connection, remote.c_str(), local.c_str(), nullptr, 0) != 0)
        problem = "upload failed";
    else if (!ListNames(connection, remote, &names) || names.size() != static_cast<size_t>(kFiles))
        problem = "listing incomplete";
    else if (AS3_DownloadFileTo(connection, remote.c_str(), back.c_str(), 2, nullptr, 0) != 0)
        problem = "download failed";
    else if (AS3_DeleteFile(connection, remote.c_str(), 2, 0, nullptr, 0) != 0)
        problem = "delete failed";
    for (int i = 0; problem.empty() && i < kFiles; ++i) {
        std::string file = "/f" + std::to_string(i);
        if (ReadFile(work + "/back" + file) != ReadFile(work + "/tree" + file))
            problem = "file " + file + " came back different";
    }
    AS3_Disconnect(connection);
    return problem;
}

TEST_F(ThreadsTest, TwoConnectionsOnTwoThreads)
{
    // Buckets are made here: the endpoint setting is written only before the
    // threads start.
    TestBucket second(env, "threads2");
    ASSERT_TRUE(second.Created());
    std::string otherWork = work + "/other";
    ASSERT_EQ(mkdir(otherWork.c_str(), 0755), 0);
    ASSERT_EQ(rename(tree.c_str(), (otherWork + "/tree").c_str()), 0);
    MakeTree("tree");

    // GLib is not built with ThreadSanitizer: its one-time initialisations
    // (g_once_init_enter/leave) publish what they made through atomics the
    // sanitizer cannot see, so the first look-up of the temporary folder is
    // made here, before the threads start, as a program's main thread would.
    g_get_tmp_dir();

    std::string first, other;
    std::thread thread([&] { other = Session(env, second.Name(), otherWork); });
    first = Session(env, bucket->Name(), work);
    thread.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(other, "");
}

// One thread meets a skewed clock while others date their requests: the
// correction is written and read across threads (ThreadSanitizer watches).
TEST(ThreadsClock, ACorrectionMetOnOneThreadReachesTheOthersWhole)
{
    const int kThreads = 8, kRequests = 3;
    int64_t saved = g_clockCorrection.exchange(0);
    FixtureServer server("skewed");
    ASSERT_TRUE(server.Running());
    ScopedEndpoint endpoint(server.Endpoint());
    // GLib makes the lock of its error domains at the first error, through
    // atomics ThreadSanitizer cannot see: the first is made here, before the
    // threads start, as a program's main thread would.
    g_autoptr(GError) first = g_error_new_literal(G_MARKUP_ERROR, G_MARKUP_ERROR_EMPTY, "");
    std::atomic<int> skewed{0}, answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) {
                AS3_Request request{};
                request.verb = "GET";
                request.path = "/b/auth:key";
                request.credentials.accessKeyId = "AKIDFIXTURE";
                request.credentials.secretAccessKey = "fixture-secret";
                request.credentials.bucket = "b";
                std::unique_ptr<AS3_Response, ResponseDeleter> response(
                    PerformRequest(&request, DiscardingSink, nullptr));
                if (response && response->status == 403)
                    ++skewed;
                else if (response && response->status == 200)
                    ++answered;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(skewed.load(), 1);
    EXPECT_EQ(answered.load(), kThreads * kRequests - 1);
    // Two hours ahead, as the server's date said.
    EXPECT_NEAR(static_cast<double>(g_clockCorrection.load()), 7200.0, 60.0);
    g_clockCorrection.store(saved);
}

} // namespace
