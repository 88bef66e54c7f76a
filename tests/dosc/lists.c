/* What programs read of DOS's own tables: 52h's list of lists (the memory control blocks from
   the first at -2, the system file table with the devices DOS opened at its start, AUX, CON and
   PRN, which the standard handles lead to, and a file this program opened, the device chain from
   NUL, the current directory structure after 3Bh, LASTDRIVE), 32h's drive parameter block,
   5D06h's swappable data area
   (InDOS, the current PSP and drive), 63h's DBCS table (none). */
#include "dosc.h"

static char buf[16];

static unsigned word(unsigned seg, unsigned off) { __set_es(seg); return __deek_es(off) & 0xFFFF; }
static unsigned byte(unsigned seg, unsigned off) { __set_es(seg); return __peek_es(off) & 0xFF; }

int main(void) {
    unsigned lseg, loff, mcb, last, blocks, n, sseg, soff, count, i, e, found, h, dseg, doff, cseg, coff, size, psp;
    int k;
    char name[12];
    dos_r.x.ax = 0x5200;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    lseg = dos_s.es;
    loff = dos_r.x.bx;

    /* The memory control blocks, the first at the list's -2. */
    mcb = word(lseg, loff - 2);
    blocks = 0;
    for (;;) {
        ++blocks;
        if (byte(mcb, 0) != 'M') break;
        mcb = mcb + word(mcb, 3) + 1;
        if (blocks > 100) break;
    }
    last = mcb + word(mcb, 3) + 1;
    printf("MCBs: %u, the last '%c' ends at %04X\n", blocks, byte(mcb, 0), last);

    /* The system file table: the standard handles' devices, opened by DOS at its start (so owned by
       its own first process, not this program), and this program, open, at its position. */
    psp = (unsigned)dos(0x6200, 0, 0, 0) ? dos_r.x.bx : 0;
    size = (dos(0x3000, 0, 0, 0) & 0xFF) >= 4 ? 0x3B : 0x35;
    soff = word(lseg, loff + 4);
    sseg = word(lseg, loff + 6);
    printf("handles:");
    for (i = 0; i < 5; ++i) printf(" %02X", byte(psp, 0x18 + i));
    printf(";");
    for (i = 0; i < 3; ++i) {
        e = soff + 6 + i * size;
        for (k = 0; k < 11; ++k) name[k] = byte(sseg, e + 0x20 + k);
        name[11] = 0;
        printf(" %u [%s] mode %u%s", i, name, word(sseg, e + 2), word(sseg, e + 0x31) == psp ? " ours" : "");
    }
    printf("\n");
    h = dos_name(0x3D00, "LISTS.COM", 0);
    dos(0x3F00, h, 10, (unsigned)buf);
    count = word(sseg, soff + 4);
    found = 0;
    for (i = 0; i < count; ++i) {
        e = soff + 6 + i * size;
        for (k = 0; k < 11; ++k) name[k] = byte(sseg, e + 0x20 + k);
        name[11] = 0;
        if (word(sseg, e) != 0 && strcmp(name, "LISTS   COM") == 0) {
            printf("SFT: %u entries; %s: %u handle(s), mode %u, size %s, position %u, owner %s\n", count, name,
                   word(sseg, e), word(sseg, e + 2), word(sseg, e + 0x11) > 1000 ? "as the file" : "wrong",
                   word(sseg, e + 0x15), word(sseg, e + 0x31) == psp ? "ours" : "not ours");
            found = 1;
        }
    }
    if (!found) printf("SFT: %u entries, the open file not among them\n", count);
    dos(0x3E00, h, 0, 0);

    /* The device chain, from NUL inside the list. */
    dseg = lseg;
    doff = loff + 0x22;
    printf("devices:");
    for (n = 0; n < 20 && doff != 0xFFFF; ++n) {
        if (word(dseg, doff + 4) & 0x8000) {
            printf(" ");
            for (k = 0; k < 8; ++k)
                if (byte(dseg, doff + 10 + k) != ' ') putchar(byte(dseg, doff + 10 + k));
        } else {
            printf(" (block, %u units)", byte(dseg, doff + 10));
        }
        k = word(dseg, doff);
        dseg = word(dseg, doff + 2);
        doff = k;
    }
    printf("\n");

    /* The current directory structure of C:, and LASTDRIVE. */
    dos_name(0x3900, "SUB", 0);
    dos_name(0x3B00, "SUB", 0);
    coff = word(lseg, loff + 0x16);
    cseg = word(lseg, loff + 0x18);
    e = coff + 2 * ((dos(0x3000, 0, 0, 0) & 0xFF) >= 4 ? 0x58 : 0x51);
    for (k = 0; k < 15 && byte(cseg, e + k); ++k) name[k] = byte(cseg, e + k);
    name[k] = 0;
    printf("CDS C: \"%s\" flags %04X; LASTDRIVE %u\n", name, word(cseg, e + 0x43), byte(lseg, loff + 0x21));
    dos_name(0x3B00, "\\", 0);

    /* C:'s drive parameter block (32h), first in the list's chain. */
    dos_r.x.ax = 0x3200;
    dos_r.x.dx = 3;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("32h: AL %02X, drive %u, %u bytes a sector, first in the chain: %s\n", dos_r.h.al, byte(dos_s.ds, dos_r.x.bx),
           word(dos_s.ds, dos_r.x.bx + 2), word(lseg, loff) == dos_r.x.bx ? "yes" : "no");
    dos_r.x.ax = 0x3200;
    dos_r.x.dx = 17;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("32h for Q: AL %02X\n", dos_r.h.al);

    /* The swappable data area. (bcc evaluates arguments right to left: nothing calls DOS in one.) */
    h = (unsigned)dos(0x6200, 0, 0, 0) ? dos_r.x.bx : 0;
    dos_r.x.ax = 0x5D06;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    count = dos_r.x.cx;
    sseg = dos_s.ds;
    soff = dos_r.x.si;
    printf("SDA: %u bytes, InDOS %u, PSP %s, drive %u\n", count, byte(sseg, soff + 1),
           word(sseg, soff + 0x10) == h ? "ours" : "not ours", byte(sseg, soff + 0x16));

    /* The DBCS lead-byte table: empty. */
    dos_r.x.ax = 0x6300;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    printf("63h: AL %02X, table ends at once: %s\n", dos_r.h.al, word(dos_s.ds, dos_r.x.si) == 0 ? "yes" : "no");
    return 0;
}
