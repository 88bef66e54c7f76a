/* The FCB functions on the directory: search with wildcards (11h, 12h) with normal and extended
   FCBs (directories, a volume label the drive does not have), the unopened FCB left at the DTA,
   delete by pattern (13h; read-only files only with an extended FCB that asks for them), rename
   by pattern (17h: '?' keeps the old name's character), a rename onto a name that is taken, and
   29h's parse of a name into an FCB that 0Fh then opens. */
#include "dosc.h"

static unsigned char fcb[44];
static unsigned char dta[64];

static unsigned get16(unsigned char* p) { return p[0] | (p[1] << 8); }

static void named(unsigned char* f, const char* name11) {
    memset(f, 0, 37);
    memcpy(f + 1, name11, 11);
}

static void extended(unsigned char attr, const char* name11) {
    memset(fcb, 0, 7);
    fcb[0] = 0xFF;
    fcb[6] = attr;
    named(fcb + 7, name11);
}

static int call(unsigned ah, unsigned char* f) { return dos(ah << 8, 0, 0, (unsigned)f) & 0xFF; }

static void make(const char* name, int attr) {
    int h = dos_name(0x3C00, name, attr);
    dos(0x4000, h, 3, (unsigned)"abc");
    dos(0x3E00, h, 0, 0);
}

/* Every entry 11h/12h find for the FCB at f, as the DTA shows them. */
static void list(const char* what, unsigned char* f) {
    int al, n = 0;
    unsigned char* e;
    printf("%s:", what);
    for (al = call(0x11, f); al == 0; al = call(0x12, f)) {
        e = dta[0] == 0xFF ? dta + 7 : dta;
        if (memcmp(e + 9, "COM", 3) == 0) continue; /* this program itself, whatever its size */
        printf(" %s%.11s/%02X/%lu", dta[0] == 0xFF ? "x" : "", e + 1, e[12],
               get16(e + 29) | ((unsigned long)get16(e + 31) << 16));
        if (++n > 20) break;
    }
    printf(" (AL %02X)\n", al);
}

static char name[] = "b.doc";
static unsigned char one[37];

int main(void) {
    int al;
    dos(0x1A00, 0, 0, (unsigned)dta);
    make("A.TXT", 0);
    make("B.TXT", 0);
    make("C.TXT", 1);
    make("B.DOC", 0);
    dos_name(0x3900, "SUB", 0);

    named(fcb, "????????TXT");
    list("*.TXT", fcb);
    named(fcb, "???????????");
    list("all, normal FCB", fcb);
    extended(0x10, "???????????");
    list("all, extended FCB with directories", fcb);
    extended(0x08, "???????????");
    list("the volume label", fcb);

    named(fcb, "????????TXT");
    al = call(0x11, fcb);
    printf("first %02X %.11s; ", al, dta + 1);
    named(one, "A       TXT");
    printf("delete it %02X; ", call(0x13, one));
    al = call(0x12, fcb);
    printf("next %02X %.11s\n", al, dta + 1);

    named(fcb, "????????TXT");
    memcpy(fcb + 0x11, "????????BAK", 11);
    printf("rename *.TXT to *.BAK: ");
    printf("%02X\n", call(0x17, fcb));
    named(fcb, "???????????");
    list("now", fcb);
    named(fcb, "B       DOC");
    memcpy(fcb + 0x11, "B       BAK", 11);
    printf("rename onto a name that is taken: %02X\n", call(0x17, fcb));

    named(fcb, "????????BAK");
    printf("delete *.BAK %02X (the read-only one stays)\n", call(0x13, fcb));
    named(fcb, "???????????");
    list("now", fcb);
    extended(0x01, "????????BAK");
    al = call(0x13, fcb);
    printf("delete *.BAK asking for read-only ones %02X, ", al);
    printf("again %02X\n", call(0x13, fcb));

    memset(fcb, 0, 37);
    dos_r.x.ax = 0x2901;
    dos_r.x.si = (unsigned)name;
    dos_r.x.di = (unsigned)fcb;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("parse %s: %02X [%.11s]; ", name, dos_r.x.ax & 0xFF, fcb + 1);
    al = call(0x0F, fcb);
    printf("open %02X size %u\n", al, get16(fcb + 0x10));
    call(0x10, fcb);
    return 0;
}
