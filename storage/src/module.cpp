// Library start and stop, memory.
#include "internal.h"

namespace {
int g_initCount = 0;
}

extern "C" AS3_API int AS3_InitModule(void)
{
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
