// Release of secrets: key pairs, passwords and content keys are overwritten
// before their memory goes back to the allocator.
#include "internal.h"

#include <openssl/crypto.h>

#include <cstring>

void FreeSecret(void *block, size_t length)
{
    if (block == nullptr)
        return;
    OPENSSL_cleanse(block, length);
    g_free(block);
}

void FreeSecretText(char *text)
{
    if (text != nullptr)
        FreeSecret(text, strlen(text));
}

void FreeSecretWide(AS3_WChar *text)
{
    if (text != nullptr)
        FreeSecret(text, WideLength(text) * sizeof(AS3_WChar));
}
