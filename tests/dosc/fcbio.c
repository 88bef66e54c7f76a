/* The FCB functions' records: create, sequential writes and reads with a record size of our
   own, the end of the file (nothing, and a part record filled with zeros), random reads and
   writes, the random record from the current one (24h) and the size in records (23h), block
   reads and writes (27h, 28h; 28h with CX = 0 cuts the file), a transfer cut short at the end
   of the DTA's segment, an FCB closed twice and used after it was copied, an FCB on NUL. */
#include "dosc.h"

static unsigned char fcb[44]; /* an extended FCB's header, then the FCB */
static unsigned char copy[44];
static char dta[200];

#define F (fcb + 7)

static unsigned get16(unsigned char* p) { return p[0] | (p[1] << 8); }
static void put16(unsigned char* p, unsigned v) { p[0] = v & 0xFF; p[1] = v >> 8; }
static unsigned long get32(unsigned char* p) { return get16(p) | ((unsigned long)get16(p + 2) << 16); }
static void put32(unsigned char* p, unsigned long v) { put16(p, (unsigned)v); put16(p + 2, (unsigned)(v >> 16)); }

/* An FCB for drive 0 (the current one) and an 11-byte name. */
static void named(unsigned char* f, const char* name11) {
    memset(f, 0, 37);
    memcpy(f + 1, name11, 11);
}

/* (bcc passes an int where an unsigned long is declared as 16 bits: long arguments have an L.) */
/* INT 21h function AH on the FCB at f: AL. */
static int call(unsigned ah, unsigned char* f) { return dos(ah << 8, 0, 0, (unsigned)f) & 0xFF; }

static void fields(const char* what) {
    printf("%s: drive %d block %u record %u size %u/%lu random %lu\n", what, F[0], get16(F + 0x0C), F[0x20],
           get16(F + 0x0E), get32(F + 0x10), get32(F + 0x21));
}

static void show(int n) {
    int i;
    printf(" [");
    for (i = 0; i < n; ++i) printf("%c", dta[i] >= 32 ? dta[i] : '.');
    printf("]\n");
}

int main(void) {
    int al, i;
    dos(0x1A00, 0, 0, (unsigned)dta);
    named(F, "DATA    TXT");
    printf("create %02X\n", call(0x16, F));
    fields("created");
    put16(F + 0x0E, 10);
    F[0x20] = 0;
    for (i = 0; i < 3; ++i) {
        memset(dta, 'A' + i, 10);
        al = call(0x15, F);
        printf("write %02X", al);
        fields("");
    }
    al = call(0x10, F);
    printf("close %02X, ", al);
    printf("again %02X\n", call(0x10, F));

    named(F, "data    txt");
    printf("open %02X\n", call(0x0F, F));
    fields("opened");
    put16(F + 0x0E, 10);
    F[0x20] = 0;
    for (i = 0; i < 4; ++i) {
        memset(dta, '-', 12);
        al = call(0x14, F);
        printf("read %02X", al);
        show(12);
    }
    put16(F + 0x0E, 16);
    put16(F + 0x0C, 0);
    F[0x20] = 1;
    memset(dta, '-', 18);
    al = call(0x14, F);
    printf("part record %02X", al);
    show(18);
    fields("after it");

    put16(F + 0x0E, 10);
    put32(F + 0x21, 2L);
    memset(dta, '-', 12);
    al = call(0x21, F);
    printf("random read 2: %02X", al);
    show(12);
    fields("random read leaves the record");
    memset(dta, 'Z', 10);
    put32(F + 0x21, 5L);
    printf("random write 5: %02X", call(0x22, F));
    fields("");
    put16(F + 0x0C, 1);
    F[0x20] = 3;
    printf("set random %02X", call(0x24, F));
    fields("");
    put16(F + 0x0E, 7);
    printf("size in records of 7: %02X", call(0x23, F));
    fields("");

    put16(F + 0x0E, 10);
    put32(F + 0x21, 0L);
    dos_r.x.cx = 4;
    dos_r.x.ax = 0x2700;
    dos_r.x.dx = (unsigned)F;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("block read 4: %02X CX %u", dos_r.x.ax & 0xFF, dos_r.x.cx);
    show(40);
    fields("");
    dos_r.x.cx = 10;
    dos_r.x.ax = 0x2700;
    dos_r.x.dx = (unsigned)F;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("block read 10 from 4: %02X CX %u", dos_r.x.ax & 0xFF, dos_r.x.cx);
    show(20);
    fields("");
    put32(F + 0x21, 2L);
    dos_r.x.cx = 0;
    dos_r.x.ax = 0x2800;
    dos_r.x.dx = (unsigned)F;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("block write 0 at 2: %02X CX %u", dos_r.x.ax & 0xFF, dos_r.x.cx);
    fields("");

    memcpy(copy, fcb, sizeof fcb);
    printf("close %02X\n", call(0x10, F));
    put32(copy + 7 + 0x21, 1L);
    memset(dta, '-', 12);
    al = call(0x21, copy + 7);
    printf("read through a copy after the close: %02X", al);
    show(12);
    call(0x10, copy + 7);

    dos(0x1A00, 0, 0, 0xFFF0);
    put32(F + 0x21, 0L);
    put16(F + 0x0E, 128);
    call(0x0F, F);
    al = call(0x21, F);
    printf("a record that would pass the segment's end: %02X\n", al);
    call(0x10, F);
    dos(0x1A00, 0, 0, (unsigned)dta);

    named(F, "NUL        ");
    printf("open NUL %02X", call(0x0F, F));
    fields("");
    memset(dta, 'x', 128);
    al = call(0x15, F);
    printf("write to NUL %02X, ", al);
    printf("read from NUL %02X\n", call(0x14, F));
    named(F, "NOSUCH  TXT");
    al = call(0x0F, F);
    printf("open a file that is not there %02X, ", al);
    printf("extended error %d\n", dos(0x5900, 0, 0, 0));
    return 0;
}
