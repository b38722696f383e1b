// Transfer benchmark. For one file size it times, against the gateway:
//  - the baseline: a plain PUT and GET of the file through the request engine,
//    no cipher, no markers, streaming from and to the file;
//  - the library: AS3_UploadFile and AS3_DownloadFileTo of the same file
//    (encryption, parent markers, deletion-marker removal, progress).
// It prints one line "size_mib upload_base_s upload_lib_s download_base_s
// download_lib_s max_rss_kib". The memory figure is the whole process's peak,
// so running it for two sizes shows whether memory grows with the file.
// With "folder FILES KIB" it times the library's folder calls instead: the
// upload, download and deletion of a folder of FILES files of KIB KiB, and
// prints "files upload_s download_s delete_s".
#include "gateway_bucket.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

size_t FileSource(char *buffer, size_t size, size_t count, void *context)
{
    return fread(buffer, 1, size * count, static_cast<FILE *>(context));
}

size_t FileSink(char *buffer, size_t size, size_t count, void *context)
{
    return fwrite(buffer, 1, size * count, static_cast<FILE *>(context));
}

bool PlainTransfer(TestBucket &bucket, const char *verb, const std::string &key,
                   const std::string &file, long long length)
{
    FILE *f = fopen(file.c_str(), strcmp(verb, "PUT") == 0 ? "rb" : "wb");
    if (!f)
        return false;
    std::string path = ObjectPath(bucket.Name(), key);
    char headers[64];
    snprintf(headers, sizeof headers, "Content-Length: %lld", length);
    AS3_Request request;
    memset(&request, 0, sizeof request);
    request.verb = verb;
    request.path = path.c_str();
    request.extraHeaders = strcmp(verb, "PUT") == 0 ? headers : nullptr;
    request.credentials = bucket.Credentials();
    AS3_Response *response =
        PerformRequest(&request, strcmp(verb, "PUT") == 0 ? FileSource : FileSink, f);
    fclose(f);
    bool ok = response && !response->error;
    FreeResponse(response);
    return ok;
}

AS3_WChar *Wide(const std::string &text) { return Utf8ToWide(text.c_str()); }

// Seconds one library call takes; *ok turns false when it does not return 0
// (and the call is not made once *ok is false).
template <typename Call>
double Timed(bool *ok, Call call)
{
    auto start = std::chrono::steady_clock::now();
    *ok = *ok && call() == 0;
    return Seconds(start);
}

// The folder calls on a folder of files small files of kib KiB each.
int FolderBench(AS3_Connection *connection, int files, int kib)
{
    char folder[] = "/tmp/cirrola-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string source = std::string(folder) + "/small";
    std::string target = std::string(folder) + "/back";
    mkdir(source.c_str(), 0700);
    std::string body(static_cast<size_t>(kib) * 1024, 'x');
    for (int i = 0; i < files; ++i) {
        FILE *f = fopen((source + "/f" + std::to_string(i)).c_str(), "wb");
        if (!f)
            return 1;
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }
    AS3_WChar *remote = Wide("/bench/small");
    AS3_WChar *local = Wide(source);
    AS3_WChar *localTarget = Wide(target);
    AS3_BeginUploadTransaction(connection);
    bool ok = true;
    double upload = Timed(&ok, [&] { return AS3_UploadFile(connection, remote, local, nullptr, 0); });
    double download = Timed(&ok, [&] {
        return AS3_DownloadFileTo(connection, remote, localTarget, AS3_ITEM_FOLDER, nullptr, 0);
    });
    double remove = Timed(&ok, [&] {
        return AS3_DeleteFile(connection, remote, AS3_ITEM_FOLDER, 1, nullptr, 0);
    });
    g_free(remote);
    g_free(local);
    g_free(localTarget);
    std::string command = std::string("rm -rf ") + folder;
    if (system(command.c_str()) != 0)
        ok = false;
    if (!ok) {
        fprintf(stderr, "transfer_bench: a folder call failed\n");
        return 1;
    }
    printf("%d %.3f %.3f %.3f\n", files, upload, download, remove);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    GatewayEnv env;
    if (argc < 2 || !GatewayEnv::Load(&env)) {
        fprintf(stderr, "usage: transfer_bench SIZE_MIB | folder FILES KIB (with the gateway's environment)\n");
        return 2;
    }
    bool folderMode = strcmp(argv[1], "folder") == 0 && argc == 4;
    TestBucket bucket(env, "bench");
    if (!bucket.Created())
        return 1;
    AS3_Connection *connection = bucket.Connection();
    connection->contentKey = static_cast<char *>(g_malloc0(96));
    memset(connection->contentKey, 'k', 95);
    if (folderMode) {
        bucket.Put("/warm-up", "x");
        return FolderBench(connection, atoi(argv[2]), atoi(argv[3]));
    }
    long long mib = atoll(argv[1]);
    long long length = mib << 20;

    char folder[] = "/tmp/cirrola-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string source = std::string(folder) + "/source.bin";
    std::string target = std::string(folder) + "/target.bin";
    {
        FILE *f = fopen(source.c_str(), "wb");
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (long long i = 0; i < mib; ++i)
            fwrite(block.data(), 1, block.size(), f);
        fclose(f);
    }

    // The first request of a fresh bucket is slow on the gateway: warm it up.
    bucket.Put("/warm-up", "x");

    auto start = std::chrono::steady_clock::now();
    bool ok = PlainTransfer(bucket, "PUT", "/plain.bin", source, length);
    double uploadBase = Seconds(start);
    start = std::chrono::steady_clock::now();
    ok = ok && PlainTransfer(bucket, "GET", "/plain.bin", target, length);
    double downloadBase = Seconds(start);
    unlink(target.c_str());

    AS3_WChar *remote = Wide("/bench/cipher.bin");
    AS3_WChar *local = Wide(source);
    AS3_WChar *localTarget = Wide(target);
    double uploadLib =
        Timed(&ok, [&] { return AS3_UploadFile(connection, remote, local, nullptr, 0); });
    double downloadLib = Timed(&ok, [&] {
        return AS3_DownloadFileTo(connection, remote, localTarget, 1, nullptr, 0);
    });
    g_free(remote);
    g_free(local);
    g_free(localTarget);
    unlink(source.c_str());
    unlink(target.c_str());
    rmdir(folder);

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    if (!ok) {
        fprintf(stderr, "transfer_bench: a transfer failed\n");
        return 1;
    }
    printf("%lld %.3f %.3f %.3f %.3f %ld\n", mib, uploadBase, uploadLib, downloadBase,
           downloadLib, usage.ru_maxrss);
    return 0;
}
