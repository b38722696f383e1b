/* A C program built against the installed library: it starts the library,
 * converts a remote name to its local form and back, and stops the library.
 * Prints the local form; exits 0 only when every step gave what it should. */
#include <cirrola.h>
#include <stdio.h>

static int same(const AS3_WChar *a, const AS3_WChar *b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void print_ascii(const AS3_WChar *s)
{
    for (; *s != 0; ++s)
        putchar(*s < 0x80 ? (int)*s : '?');
    putchar('\n');
}

int main(void)
{
    static const AS3_WChar remote[] = u"notes: 1/2\\3.txt";
    static const AS3_WChar expected[] = u"notes%3A 1%2F2%5C3.txt";
    int ok = 1;

    if (AS3_InitModule() != 1) {
        fprintf(stderr, "AS3_InitModule failed\n");
        return 1;
    }
    AS3_WChar *local = AS3_RemoteToLocal(remote);
    AS3_WChar *back = local != NULL ? AS3_LocalToRemote(local) : NULL;
    if (local == NULL || !same(local, expected)) {
        fprintf(stderr, "AS3_RemoteToLocal gave a wrong name\n");
        ok = 0;
    } else {
        print_ascii(local);
    }
    if (back == NULL || !same(back, remote)) {
        fprintf(stderr, "AS3_LocalToRemote did not give the remote name back\n");
        ok = 0;
    }
    AS3_Free(local);
    AS3_Free(back);
    if (AS3_CloseModule() != 1) {
        fprintf(stderr, "AS3_CloseModule failed\n");
        ok = 0;
    }
    return ok ? 0 : 1;
}
