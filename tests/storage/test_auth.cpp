// Account sign-in against a scripted stand-in of the account service
// (tests/fixtures/auth_service.py) on a free loopback port.
#include "internal.h"
#include "local_files.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A failed conversion becomes the text "<null>", so a comparison fails with something readable
// instead of building a string from a null pointer.
std::string Narrow(const AS3_WChar *text)
{
    char *utf8 = WideToUtf8(text);
    std::string result = utf8 != nullptr ? utf8 : "<null>";
    g_free(utf8);
    return result;
}

// Owns the converted text for one scope and frees it with g_free. Do not copy a Wide: both copies
// would free the same pointer.
struct Wide {
    AS3_WChar *text;
    explicit Wide(const char *utf8) : text(Utf8ToWide(utf8)) {}
    ~Wide() { g_free(text); }
};

// Starts the stand-in once for the whole suite and stops it by its id.
class AuthService : public ::testing::Test {
protected:
    // Works in a fresh directory: the script is told where to put its port, where to read its
    // answer and where to leave its records. CIRROLA_AUTH_URL is set last, once the port is known.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/cirrola-auth-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Stored before the steps that can still fail, so that TearDownTestSuite finds the
        // directory and removes it even when a later assertion ends the setup.
        s_dir = pattern;
        s_records = s_dir + "/records";
        ASSERT_EQ(mkdir(s_records.c_str(), 0700), 0);
        s_answer = s_dir + "/answer";
        // Gives the service a valid answer file before it starts. The tests overwrite it with
        // their own answers, which needs no restart.
        WriteFile(s_answer, " true\naccess=A secret=S bucket_name=bucket-b");
        std::string portFile = s_dir + "/port";
        std::string script = std::string(TEST_FIXTURES_DIR) + "/auth_service.py";

        s_pid = fork();
        ASSERT_GE(s_pid, 0);
        if (s_pid == 0) {
            execlp("python3", "python3", script.c_str(), portFile.c_str(), s_answer.c_str(),
                   s_records.c_str(), "300", static_cast<char *>(nullptr));
            // Reached when exec failed. _exit skips the exit handlers and the stream buffers
            // copied from the parent, which would otherwise run and be flushed a second time.
            _exit(127);
        }
        // Wait (at most 20 s) until the stand-in listens.
        for (int i = 0; i < 200 && access(portFile.c_str(), F_OK) != 0; ++i) {
            // Without this check a child that died early, for instance with 127 because python3
            // was not found, would cost the whole wait. The call also reaps it, so s_pid becomes
            // -1 and TearDownTestSuite does not signal an id that may belong to another process by
            // then.
            if (waitpid(s_pid, nullptr, WNOHANG) == s_pid) {
                s_pid = -1;
                break;
            }
            usleep(100 * 1000);
        }
        ASSERT_GT(s_pid, 0) << "the stand-in ended at start";
        std::string port = ReadFile(portFile);
        // This also catches a wait that ran out: with no port file, ReadFile gives an empty
        // string.
        ASSERT_FALSE(port.empty()) << "the stand-in did not start";
        std::string url = "http://127.0.0.1:" + port + "/tools/authentify.htm";
        setenv("CIRROLA_AUTH_URL", url.c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        if (s_pid > 0) {
            kill(s_pid, SIGTERM);
            // Waits for the process to end before its directory is removed below, and leaves no
            // zombie behind.
            waitpid(s_pid, nullptr, 0);
            s_pid = -1;
        }
        unsetenv("CIRROLA_AUTH_URL");
        // s_dir is empty when mkdtemp failed; there is nothing to remove then.
        if (!s_dir.empty())
            RemoveTree(s_dir);
    }

    // Probes 1.body, 2.body and so on up to the first gap, so it relies on records numbered from 1
    // without holes. The records pile up over the whole suite, which is why the tests compare with
    // a count taken before the call.
    static int RequestCount()
    {
        int n = 0;
        while (access((s_records + "/" + std::to_string(n + 1) + ".body").c_str(), F_OK) == 0)
            ++n;
        return n;
    }

    // Reads one part of request n, such as "3.body" for the third request. A missing file reads as
    // empty.
    static std::string Record(int n, const char *part)
    {
        return ReadFile(s_records + "/" + std::to_string(n) + "." + part);
    }

    // Static because gtest makes a new fixture object for each test, while the process and its
    // files are shared by the suite.
    static pid_t s_pid;
    static std::string s_dir, s_records, s_answer;
};

pid_t AuthService::s_pid = -1;
std::string AuthService::s_dir, AuthService::s_records, AuthService::s_answer;

// One answer text and what the sign-in should make of it; the last three texts are looked at only
// when succeeds is true.
struct AnswerCase {
    const char *name;
    std::string answer;
    bool succeeds;
    std::string access, secret, bucket;
};

TEST_F(AuthService, AcceptsTheAnswerFormsAndRefusesTheOthers)
{
    // Well-formed up to the bucket name, so in the cases built on it the name or the length is the
    // one reason to refuse. Its secret holds characters that also occur in Base64 text, but is not
    // compared, as these cases all fail.
    const std::string prefix = " true\naccess=AK1 secret=SK/1+= bucket_name=";
    const AnswerCase cases[] = {
        {"pairs on one line", " true\naccess=AK1 secret=SK2 bucket_name=bk3", true, "AK1", "SK2",
         "bk3"},
        {"one pair per line, spaces around =",
         " true\naccess = AK1\nsecret\t=\tSK2\r\nbucket_name =  bk3\n", true, "AK1", "SK2", "bk3"},
        {"any order, value at the very end", " true\nbucket_name=bk3 access=AK1 secret=SK2", true,
         "AK1", "SK2", "bk3"},
        {"the sixth byte is not read", " trueXaccess=AK1 secret=SK2 bucket_name=bk3", true, "AK1",
         "SK2", "bk3"},
        {"no leading space", "true\naccess=AK1 secret=SK2 bucket_name=bk3", false, "", "", ""},
        {"refusal", " false\naccess=AK1 secret=SK2 bucket_name=bk3", false, "", "", ""},
        {"secretary before secret", " true\nsecretary=x access=AK1 secret=SK2 bucket_name=bk3",
         false, "", "", ""},
        {"bucket missing", " true\naccess=AK1 secret=SK2", false, "", "", ""},
        {"name without =", " true\naccess AK1 secret=SK2 bucket_name=bk3", false, "", "", ""},
        {"value missing at the end", " true\nsecret=SK2 bucket_name=bk3 access=", false, "", "",
         ""},
        {"only the first word", " true", false, "", "", ""},
        {"empty answer", "", false, "", "", ""},
        // Answers up to 64 KiB are read whole; a longer one fails.
        {"pairs far into a long answer", " true\n" + std::string(60000, ' ') +
                                             "access=AK1 secret=SK2 bucket_name=bk3",
         true, "AK1", "SK2", "bk3"},
        {"longer than 64 KiB", prefix + "bk3 " + std::string(70000, 'x'), false, "", "", ""},
        // The bucket name goes into every request path: only an S3 bucket name.
        {"bucket with a slash", prefix + "bk3/../other", false, "", "", ""},
        {"bucket in upper case", prefix + "BK3", false, "", "", ""},
        {"bucket too short", prefix + "bk", false, "", "", ""},
        // Only a 200 answers: a failing service may echo what reads like one.
        {"status 500 with a valid answer",
         "@status 500  true\naccess=AK1 secret=SK2 bucket_name=bk3", false, "", "", ""},
        {"status 201 with a valid answer",
         "@status 201  true\naccess=AK1 secret=SK2 bucket_name=bk3", false, "", "", ""},
    };
    Wide email("user@example.com"), password("pw");
    for (const AnswerCase &c : cases) {
        WriteFile(s_answer, c.answer);
        int before = RequestCount();
        AS3_WChar sentinel[] = u"untouched";
        // The three results start at a known address instead of null, so a refusal that writes
        // null or a partly read value shows up as a change.
        AS3_WChar *access = sentinel, *secret = sentinel, *bucket = sentinel;
        int result = AS3_AuthenticateHTTP(email.text, password.text, &access, &secret, &bucket);
        // Holds for refusals too: a bad answer costs exactly one request and is not tried again.
        EXPECT_EQ(RequestCount(), before + 1) << c.name;
        if (!c.succeeds) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(access, sentinel) << c.name;
            EXPECT_EQ(secret, sentinel) << c.name;
            EXPECT_EQ(bucket, sentinel) << c.name;
            continue;
        }
        // Must stop the test on failure: the pointers could still be the local sentinel array,
        // which AS3_Free must not get.
        ASSERT_EQ(result, 1) << c.name;
        EXPECT_EQ(Narrow(access), c.access) << c.name;
        EXPECT_EQ(Narrow(secret), c.secret) << c.name;
        EXPECT_EQ(Narrow(bucket), c.bucket) << c.name;
        AS3_Free(access);
        AS3_Free(secret);
        AS3_Free(bucket);
    }
}

TEST_F(AuthService, SendsTheFormEncodedBody)
{
    WriteFile(s_answer, " true\naccess=A secret=S bucket_name=bucket-b");
    // Both texts hold characters that have a meaning in a form body. Sent raw, the & would start a
    // new field and the + would be decoded as a space.
    const char *emailText = "a+b&c d@example.com";
    const char *passwordText = "p&w=d%x*._-~\xc3\xbc";
    Wide email(emailText), password(passwordText);
    AS3_WChar *access = nullptr, *secret = nullptr, *bucket = nullptr;
    int before = RequestCount();
    ASSERT_EQ(AS3_AuthenticateHTTP(email.text, password.text, &access, &secret, &bucket), 1);
    // The results are of no interest here; the test looks at what the service recorded.
    AS3_Free(access);
    AS3_Free(secret);
    AS3_Free(bucket);
    ASSERT_EQ(RequestCount(), before + 1);
    // Records count from 1, so after 4 earlier requests this one is number 5.
    int n = before + 1;
    // In the e-mail + becomes %2B, & becomes %26, the space becomes + and @ becomes %40. In the
    // password * . _ - stay as they are, ~ becomes %7E, and the two UTF-8 bytes of the last letter
    // are encoded one by one.
    EXPECT_EQ(Record(n, "body"),
              "email=a%2Bb%26c+d%40example.com&password=p%26w%3Dd%25x*._-%7E%C3%BC");
    // The service's own form decoding gives back exactly what was typed.
    EXPECT_EQ(Record(n, "email"), emailText);
    EXPECT_EQ(Record(n, "password"), passwordText);
    // The meta record holds the method, the path and the content type, one per line.
    EXPECT_EQ(Record(n, "meta"),
              "POST\n/tools/authentify.htm\napplication/x-www-form-urlencoded\n");
}

TEST_F(AuthService, EmptyOrNullArgumentsSendNothing)
{
    // The service would accept a sign-in, so a call that sent a request after all would show in
    // both the result and the count.
    WriteFile(s_answer, " true\naccess=A secret=S bucket_name=bucket-b");
    Wide email("user@example.com"), password("pw"), empty("");
    struct {
        const char *name;
        const AS3_WChar *email;
        const AS3_WChar *password;
    } cases[] = {
        {"empty e-mail", empty.text, password.text},
        {"empty password", email.text, empty.text},
        {"null e-mail", nullptr, password.text},
        {"null password", email.text, nullptr},
    };
    for (const auto &c : cases) {
        int before = RequestCount();
        AS3_WChar *access = nullptr, *secret = nullptr, *bucket = nullptr;
        EXPECT_EQ(AS3_AuthenticateHTTP(c.email, c.password, &access, &secret, &bucket), 0)
            << c.name;
        EXPECT_EQ(access, nullptr) << c.name;
        EXPECT_EQ(RequestCount(), before) << c.name;
    }
}

// A service that goes quiet is given up by the quiet-wait rule, one that
// drips by the throughput floor, and a stop ends either at once, as for
// every other request.
TEST_F(AuthService, GivesUpOnAStalledServiceAndStopsWhenAsked)
{
    // In the last three cases the quiet-wait limit of 10000 ms lies well beyond withinMs, so a
    // call that ends in time was ended by the floor or the stop, not by that limit.
    const struct {
        const char *name;
        const char *answer;
        int stallMs;            // quiet-wait limit
        const char *floor;      // CIRROLA_MIN_RATE
        int stopAfterMs;        // AS3_Abort from another thread; -1: none
        int withinMs;
    } cases[] = {
        {"silent, quiet wait", "@silent", 500, "1024/60", -1, 3000},
        {"dripping, floor", "@drip", 10000, "64/2", -1, 5000},
        {"silent, stop", "@silent", 10000, "1024/60", 300, 1500},
        {"dripping, stop", "@drip", 10000, "1024/60", 300, 1500},
    };
    Wide email("user@example.com"), password("pw");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(s_answer, c.answer);
        // A global of the library, so it is saved here and put back after the call; later tests
        // would otherwise run with this case's limit.
        int savedStall = g_stallWaitMs;
        g_stallWaitMs = c.stallMs;
        ScopedEnv floor("CIRROLA_MIN_RATE", c.floor);
        AS3_Connection *connection = AS3_NewConnection();
        ASSERT_NE(connection, nullptr);
        // Started before the sign-in because that call blocks this thread. It also runs for cases
        // without a stop and returns at once there, so the join below needs no condition.
        std::thread stopper([&] {
            if (c.stopAfterMs < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
            AS3_Abort(connection);
        });
        AS3_WChar *access = nullptr, *secret = nullptr, *bucket = nullptr;
        auto start = std::chrono::steady_clock::now();
        // Whatever the call writes to stderr is captured and dropped, which keeps it out of the
        // test output.
        testing::internal::CaptureStderr();
        int result = AS3_AuthenticateOn(connection, email.text, password.text, &access, &secret,
                                        &bucket);
        testing::internal::GetCapturedStderr();
        // Measured before the join, so the stopper's sleep is not counted when the call returns
        // early. With a stop after 300 ms and a limit of 1500 ms, the call has about 1200 ms left
        // to come back.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        // Must come before AS3_Disconnect, as the thread may still be about to use the connection.
        // It also holds references to locals of this loop pass.
        stopper.join();
        g_stallWaitMs = savedStall;
        AS3_Disconnect(connection);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(access, nullptr);
        EXPECT_LE(ms, c.withinMs);
    }
}

TEST(AuthUnreachable, FailsWhenNothingListens)
{
    // Bind a port, then close it: nothing listens there afterwards.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and bind lets the system pick a free one; getsockname then reads
    // back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(fd);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    setenv("CIRROLA_AUTH_URL", url.c_str(), 1);
    Wide email("user@example.com"), password("pw");
    AS3_WChar *access = nullptr, *secret = nullptr, *bucket = nullptr;
    EXPECT_EQ(AS3_AuthenticateHTTP(email.text, password.text, &access, &secret, &bucket), 0);
    // Removed so that later tests do not inherit the dead address.
    unsetenv("CIRROLA_AUTH_URL");
    EXPECT_EQ(access, nullptr);
}

struct FindCase {
    const char *bytes;
    const char *name;
    const char *expected;   // null: not found
};

TEST(BucketName, OnlyS3BucketNamesPass)
{
    // The first and the last name mark the length limits: 3 characters, and 63 made of six times
    // ten letters plus three.
    const char *valid[] = {"bk3", "tavix-user-1a2b3c4d", "a.b-c", "0bucket9",
                           "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabc"};
    // "ab" and the 64-character name lie just outside the limits. The IPv4 form is refused
    // although its characters are allowed one by one, and so is a dash next to a dot.
    const char *invalid[] = {"",       "ab",        "Bucket",   "-abc",     "abc-",
                             ".abc",   "abc.",      "a..b",     "a.-b",     "a-.b",
                             "a_b",    "a b",       "a/b",      "../abc",   "192.168.1.1",
                             "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd"};
    for (const char *name : valid)
        EXPECT_TRUE(IsValidBucketName(name)) << name;
    for (const char *name : invalid)
        EXPECT_FALSE(IsValidBucketName(name)) << name;
    EXPECT_FALSE(IsValidBucketName(nullptr));
}

TEST(FindAnswerValue, FindsTheFirstOccurrenceOnly)
{
    const FindCase cases[] = {
        {"access=AK", "access", "AK"},
        {"  access \t=\n AK  rest", "access", "AK"},
        {"secretary=x secret=S", "secret", nullptr},   // stops at the first occurrence
        {"access", "access", nullptr},                 // the name must not end the bytes
        {"access=", "access", nullptr},
        {"access  ", "access", nullptr},
        {"access:AK", "access", nullptr},
        {"x", "access", nullptr},
    };
    for (const FindCase &c : cases) {
        size_t count = strlen(c.bytes);
        // Exactly count + 1 bytes: the spare byte takes the end mark of a
        // value that reaches the end (the sanitizers see any write beyond).
        char *buffer = static_cast<char *>(g_malloc(count + 1));
        memcpy(buffer, c.bytes, count);
        // Not a zero byte: a value at the very end, such as AK in "access=AK", compares equal only
        // if the function wrote its own end mark over the '#'.
        buffer[count] = '#';
        // A found value is read inside buffer and not freed by itself, so the comparison has to
        // come before g_free.
        char *value = FindAnswerValue(c.name, buffer, count);
        if (c.expected == nullptr)
            EXPECT_EQ(value, nullptr) << c.bytes;
        else if (value == nullptr)
            ADD_FAILURE() << "not found in " << c.bytes;
        else
            EXPECT_STREQ(value, c.expected) << c.bytes;
        g_free(buffer);
    }
}

TEST(FormEncode, KeepsUnreservedAndEncodesEveryOtherByte)
{
    // The pairs pin the form rules: a space becomes +, hex digits are upper case, and ~ is encoded
    // although URLs leave it alone. The byte FF, which is not valid UTF-8, shows that the encoding
    // goes byte by byte.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"aZ09-_.*", "aZ09-_.*"},
        {"a b", "a+b"},
        {"+&=%", "%2B%26%3D%25"},
        {"~/\n", "%7E%2F%0A"},
        {"\xc3\xbc\xff", "%C3%BC%FF"},
    };
    for (const auto &c : cases) {
        char *encoded = FormEncode(c.first);
        EXPECT_STREQ(encoded, c.second);
        g_free(encoded);
    }
}

} // namespace
