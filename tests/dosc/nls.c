/* What a program asks DOS of its country, as DOS 4 and 5's own SORT, FIND and COMP do before they
   run: 65h's information (whole, and cut to the buffer), its tables through the far addresses it
   gives (upper case, names' upper case, the characters of a name, the collating order, double-byte
   ranges), the capitals of a character, a string and an ASCIIZ string, yes and no; what it
   refuses: a buffer under 5 bytes, another country or code page, a table it does not have; and
   38h's case map, called, taking characters from 80h up to upper case. */
#include "dosc.h"

static unsigned char buf[64];

/* 65h with AL, BX, CX, DX and ES:DI at buf: the AX back, or minus the error. CX comes back in
   dos_r.x.cx. */
static int ext(unsigned al, unsigned bx, unsigned cx, unsigned dx) {
    memset(buf, 0xEE, sizeof buf);
    dos_r.x.di = (unsigned)buf;
    return dos(0x6500 | al, bx, cx, dx);
}

static unsigned far_word(unsigned seg, unsigned off) { __set_es(seg); return __deek_es(off) & 0xFFFF; }
static unsigned far_byte(unsigned seg, unsigned off) { __set_es(seg); return __peek_es(off) & 0xFF; }

/* A table 65h points at: its length and the bytes of characters `first`, `second`, `third`. */
static void table(unsigned al, const char* name, unsigned first, unsigned second, unsigned third) {
    int r = ext(al, 0xFFFF, 5, 0xFFFF);
    unsigned seg, off;
    if (r < 0) {
        printf("%s: %s\n", name, said(r));
        return;
    }
    off = buf[1] | buf[2] << 8;
    seg = buf[3] | buf[4] << 8;
    printf("%s: id %02X, CX %u, AX %u, length %u:", name, buf[0], dos_r.x.cx, r, far_word(seg, off));
    if (al == 5) {
        for (first = 0; first < far_word(seg, off); ++first) printf(" %02X", far_byte(seg, off + 2 + first));
    } else if (al != 7) {
        printf(" %02X %02X %02X", far_byte(seg, off + 2 + first), far_byte(seg, off + 2 + second),
               far_byte(seg, off + 2 + third));
    } else {
        printf(" %04X", far_word(seg, off + 2));
    }
    printf("\n");
}

static unsigned char text[] = {'a', 'b', 'c', ' ', 'x', 'y', 'z', ' ', 0x81, 0x82, 0x84, 0x87, 0x91, 0x94, 0xA4, 0xE1, '!', 0};
static unsigned char mapped[] = {0x81, 0x94, 0xA4, 'a'};
static unsigned char map_in, map_out;

int main(void) {
    int r, i;
    unsigned map_seg, map_off;

    r = ext(1, 0xFFFF, sizeof buf, 0xFFFF);
    printf("01h: %s, AX %d, CX %u, id %02X, length %u, country %u, code page %u, currency %s, date '%s'\n",
           said(r), r, dos_r.x.cx, buf[0], buf[1] | buf[2] << 8, buf[3] | buf[4] << 8, buf[5] | buf[6] << 8,
           (char*)buf + 9, (char*)buf + 18);
    printf("01h past the information:");
    for (i = 41; i < 44; ++i) printf(" %02X", buf[i]);
    printf("\n");
    r = ext(1, 437, 10, 1);
    printf("01h in 10 bytes: %s, CX %u, length %u, date format %u, then %02X\n", said(r), dos_r.x.cx,
           buf[1] | buf[2] << 8, buf[7] | buf[8] << 8, buf[10]);
    printf("01h in 4 bytes: %s\n", said(ext(1, 0xFFFF, 4, 0xFFFF)));
    printf("country 49: %s\n", said(ext(1, 0xFFFF, 41, 49)));
    printf("code page 850: %s\n", said(ext(2, 850, 5, 0xFFFF)));
    printf("03h: %s\n", said(ext(3, 0xFFFF, 5, 0xFFFF)));
    table(2, "upper case", 0x01, 0x02, 0x24);    /* 81h, 82h, A4h */
    table(4, "names' upper case", 0x14, 0x20, 0x7F);
    table(5, "name characters", 0, 0, 0);
    table(6, "collating order", 0x61, 0x84, 0xE1);
    table(7, "double-byte ranges", 0, 0, 0);

    r = dos(0x6520, 0, 0, 0x81);
    printf("20h: %s, DL %02X", said(r), dos_r.x.dx & 0xFF);
    dos(0x6520, 0, 0, 'q');
    printf(", %c", dos_r.x.dx & 0xFF);
    dos(0x65A0, 0, 0, 0x94);
    printf(", for names %02X\n", dos_r.x.dx & 0xFF);
    dos(0x6521, 0, 5, (unsigned)text);
    printf("21h, 5 bytes:");
    for (i = 0; i < (int)sizeof text - 1; ++i) printf(" %02X", text[i]);
    printf("\n");
    dos(0x6522, 0, 0, (unsigned)text);
    printf("22h:");
    for (i = 0; i < (int)sizeof text - 1; ++i) printf(" %02X", text[i]);
    printf("\n");
    printf("23h: Y %d, n %d, x %d; 24h: %s\n", dos(0x6523, 0, 0, 'Y'), dos(0x6523, 0, 0, 'n'), dos(0x6523, 0, 0, 'x'),
           said(dos(0x6524, 0, 0, 'Y')));

    /* 38h's case map: a far routine, AL in and out. */
    dos(0x3800, 0, 0, (unsigned)buf);
    map_off = buf[0x12] | buf[0x13] << 8;
    map_seg = buf[0x14] | buf[0x15] << 8;
    printf("38h's case map:");
    for (i = 0; i < 4; ++i) {
        map_in = mapped[i];
        dos_r.x.ax = map_off;
        dos_r.x.bx = map_seg;
#asm
        push bp
        mov ax, [_dos_r]
        mov bx, [_dos_r + 2]
        push bx
        push ax
        mov bp, sp
        mov al, [_map_in]
        callf [bp]
        mov [_map_out], al
        add sp, #4
        pop bp
#endasm
        printf(" %02X->%02X", map_in, map_out);
    }
    printf("\n");
    return 0;
}
