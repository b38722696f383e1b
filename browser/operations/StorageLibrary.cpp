/*
 * Binds the storage library at run time: the first Storage() call opens the shared object beside
 * the program file and fills one table of function pointers, which later calls get back without
 * reloading. A table installed by a test is looked at first, so the library is not opened while
 * one is set. Any load or lookup failure ends the process, so a returned library table is
 * complete.
 */
#include "StorageLibrary.h"

#include <QFile>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

const char kLibraryName[] = "libcirrola.so.1";

StorageFunctions g_library;
std::once_flag g_loadOnce;
std::atomic<const StorageFunctions *> g_testTable{nullptr};

// The folder of the running program file, without a trailing "/".
std::string ProgramFolder()
{
    // readlink() adds no terminator, so one byte is held back for the one written below.
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::string();
    buffer[length] = '\0';
    std::string path(buffer);
    std::string::size_type slash = path.rfind('/');
    // "/opt/app/browser" gives "/opt/app"; "/browser" gives "", which still makes a correct path
    // once the caller adds "/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

[[noreturn]] void LoadFailed(const std::string &path, const char *what)
{
    std::fprintf(stderr, "Browser: cannot load the storage library %s: %s\n", path.c_str(),
                 what ? what : "unknown error");
    std::fflush(stderr);
    std::abort();
}

template <typename Function>
void Resolve(void *handle, const std::string &path, const char *symbol, Function &slot)
{
    // Clears any older error, so the text read after a failed dlsym() belongs to this symbol.
    dlerror();
    void *address = dlsym(handle, symbol);
    if (!address)
        LoadFailed(path, dlerror());
    slot = reinterpret_cast<Function>(address);
}

void LoadLibrary()
{
    std::string path = ProgramFolder() + "/" + kLibraryName;
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a later
    // operation.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        LoadFailed(path, dlerror());
    StorageFunctions &f = g_library;
// The name serves twice: Free looks up "AS3_Free" and fills f.Free.
#define CIRROLA_RESOLVE(name) Resolve(handle, path, "AS3_" #name, f.name)
    CIRROLA_RESOLVE(Free);
    CIRROLA_RESOLVE(AuthenticateHTTP);
    CIRROLA_RESOLVE(Connect);
    CIRROLA_RESOLVE(Disconnect);
    CIRROLA_RESOLVE(Abort);
    CIRROLA_RESOLVE(BeginUploadTransaction);
    CIRROLA_RESOLVE(ChangePassword);
    CIRROLA_RESOLVE(FindFirst);
    CIRROLA_RESOLVE(FindNext);
    CIRROLA_RESOLVE(FindClose);
    CIRROLA_RESOLVE(FreeFileInfo);
    CIRROLA_RESOLVE(GetFileCount);
    CIRROLA_RESOLVE(DownloadFile);
    CIRROLA_RESOLVE(DownloadFileTo);
    CIRROLA_RESOLVE(DeleteDownloadedFile);
    CIRROLA_RESOLVE(UploadFile);
    CIRROLA_RESOLVE(DeleteFile);
    CIRROLA_RESOLVE(CreateFolder);
    CIRROLA_RESOLVE(RemoteToLocal);
    CIRROLA_RESOLVE(LocalToRemote);
    CIRROLA_RESOLVE(GetLastFailure);
#undef CIRROLA_RESOLVE
    // The handle stays open for the life of the process.
}

} // namespace

const StorageFunctions &Storage()
{
    if (const StorageFunctions *table = g_testTable.load(std::memory_order_acquire))
        return *table;
    // Threads that arrive during the load wait here until the table is filled.
    std::call_once(g_loadOnce, LoadLibrary);
    return g_library;
}

QString StorageLibraryPath()
{
    return QFile::decodeName(QByteArray::fromStdString(ProgramFolder() + "/" + kLibraryName));
}

void SetStorageFunctionsForTest(const StorageFunctions *table)
{
    // Only the pointer is kept, so the table must outlive its use.
    g_testTable.store(table, std::memory_order_release);
}
