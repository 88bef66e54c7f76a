/* The child of PARENT: writes to the handle it is given (inherited), tries one it must not have,
   takes over INT 23h and leaves it so, and ends with the exit code it is given. */
#include <stdlib.h>
#include "dosc.h"

static void handler(void) {}

int main(int argc, char **argv)
{
    unsigned psp = __psp;
    printf("child: %d arguments, tail \"", argc - 1);
    {
        int i, n;
        __set_es(psp);
        n = __peek_es(0x80) & 0xFF;
        for (i = 0; i < n; ++i) putchar(__peek_es(0x81 + i));
        printf("\", FCB 1 \"");
        for (i = 0; i < 12; ++i) putchar(i == 0 ? '0' + __peek_es(0x5C) : __peek_es(0x5C + i));
        printf("\"\n");
    }
    if (argc >= 3) {
        int h = atoi(argv[1]);
        printf("child: write to handle %d %s\n", h, said(dos(0x4000, h, 16, (unsigned)"child was here\r\n")));
        printf("child: write to handle %d %s\n", h + 1, said(dos(0x4000, h + 1, 1, (unsigned)"x")));
        dos(0x2523, 0, 0, (unsigned)handler);
        fflush(stdout);
        dos(0x4C00 | (atoi(argv[2]) & 0xFF), 0, 0, 0);
    }
    return 0;
}
