/* Error codes and 59h's extended error, as DOS 5 gives them. */
#include "dosc.h"

static void show(const char *what, int result)
{
    printf("%-34s %s", what, said(result));
    if (result < 0) {
        dos(0x5900, 0, 0, 0);
        printf(" (59h: %d class %d action %d locus %d)", dos_r.x.ax, dos_r.h.bh, dos_r.h.bl, dos_r.h.ch);
    }
    printf("\n");
}

int main(void)
{
    int i, h[24];
    show("open a file that is not there", dos_name(0x3D00, "MISSING.TXT", 0));
    show("open in a directory not there", dos_name(0x3D00, "NODIR\\A.TXT", 0));
    show("open with access code 3", dos_name(0x3D03, "ERRORS.COM", 0));
    show("open a directory", dos_name(0x3D00, "..", 0));
    show("create with a bad character", dos_name(0x3C00, "A|B.TXT", 0));
    show("open with a wildcard", dos_name(0x3D00, "*.COM", 0));
    show("close handle 99", dos(0x3E00, 99, 0, 0));
    show("read handle 19 (not open)", dos(0x3F00, 19, 0, 0));
    show("function 5Dh (left out)", dos(0x5D0A, 0, 0, 0));
    show("create new over a file", dos_name(0x5B00, "ERRORS.COM", 0));
    show("open NUL.TXT (a device)", dos_name(0x3D00, "NUL.TXT", 0));
    for (i = 0; i < 24; ++i) {
        h[i] = dos_name(0x3D00, "ERRORS.COM", 0);
        if (h[i] < 0) break;
    }
    printf("opened %d more handles, then", i);
    show("", h[i]);
    while (i-- > 0) dos(0x3E00, h[i], 0, 0);
    show("dup handle 1", h[0] = dos(0x4500, 1, 0, 0));
    dos(0x3E00, h[0], 0, 0);
    return 0;
}
