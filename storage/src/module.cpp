// Library start and stop, memory, and the one-time set-up of the transport.
#include "internal.h"

#include <curl/curl.h>

#include <mutex>

namespace {
int g_initCount = 0;
}

void EnsureTransport()
{
    // libcurl's global set-up is not thread-safe and must come before any
    // transfer handle; it runs once per process, whoever calls first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

extern "C" AS3_API int AS3_InitModule(void)
{
    EnsureTransport();
    ++g_initCount;
    return 1;
}

extern "C" AS3_API int AS3_CloseModule(void)
{
    if (g_initCount == 0)
        return 0;
    --g_initCount;
    return 1;
}

extern "C" AS3_API void *AS3_Alloc(size_t size)
{
    if (size == 0)
        return nullptr;
    return g_malloc(size);
}

extern "C" AS3_API void AS3_Free(void *block)
{
    g_free(block);
}
