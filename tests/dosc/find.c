/* Find first and next: wildcards, attributes, the DTA as DOS fills it, in the order DOS gives. */
#include "dosc.h"

static unsigned char dta[128];

static void list(const char *pattern, unsigned attributes)
{
    int n;
    printf("%s (%02Xh):", pattern, attributes);
    for (n = dos_name(0x4E00, pattern, attributes); n >= 0; n = dos(0x4F00, 0, 0, 0))
        printf(" %s[%02X,%ld]", (char *)dta + 0x1E, dta[0x15], *(long *)(dta + 0x1A));
    printf(" -> %s\n", said(n));
}

int main(void)
{
    int h;
    dos(0x1A00, 0, 0, (unsigned)dta);
    dos_name(0x3900, "DIR", 0);
    h = dos_name(0x3C00, "B.TXT", 0);
    dos(0x4000, h, 3, (unsigned)"abc");
    dos(0x3E00, h, 0, 0);
    dos(0x3E00, dos_name(0x3C00, "A.TXT", 0), 0, 0);
    dos(0x3E00, dos_name(0x3C00, "C.DAT", 0), 0, 0);
    dos(0x3E00, dos_name(0x3C00, "NOEXT", 0), 0, 0);
    dos(0x3E00, dos_name(0x3C00, "DIR\\IN.TXT", 0), 0, 0);
    list("*.*", 0);
    list("*.*", 0x10);
    list("*.TXT", 0);
    list("?.*", 0);
    list("*", 0);
    list("*.", 0);
    list("DIR\\*.*", 0x10);
    list("dir\\in.txt", 0);
    list("NONE.*", 0);
    list("NOWHERE\\*.*", 0);
    list("DIR\\NUL", 0);
    /* Deleting each file as it is found, as DEL *.TMP does, leaves none behind. */
    for (h = 0; h < 6; ++h) {
        char name[8];
        sprintf(name, "T%d.TMP", h);
        dos(0x3E00, dos_name(0x3C00, name, 0), 0, 0);
    }
    for (h = dos_name(0x4E00, "*.TMP", 0); h >= 0; h = dos(0x4F00, 0, 0, 0))
        dos_name(0x4100, (char *)dta + 0x1E, 0);
    list("*.TMP", 0);
    return 0;
}
