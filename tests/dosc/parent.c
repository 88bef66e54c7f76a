/* EXEC: a child gets the handles (but not one opened not to be inherited), its command tail
   and FCBs; the parent gets its exit code from 4Dh, its vectors back and its memory back. */
#include "dosc.h"

struct exec_block {
    unsigned env, tail_off, tail_seg, fcb1_off, fcb1_seg, fcb2_off, fcb2_seg;
};
static struct exec_block block;
static char tail[128];
static char fcb1[37], fcb2[37];
static char buf[200];

static int largest(void)
{
    dos(0x4800, 0xFFFF, 0, 0);
    return dos_r.x.bx;
}

int main(void)
{
    int out, kept, n, before;
    unsigned v23_off, v23_seg;
    out = dos_name(0x3C00, "OUT.TXT", 0);
    dos(0x4000, out, 15, (unsigned)"parent before\r\n");
    dos(0x3E00, dos_name(0x3C00, "KEPT.TXT", 0), 0, 0);
    kept = dos_name(0x3D82, "KEPT.TXT", 0);  /* read/write, not inherited */
    printf("parent: OUT.TXT is handle %d, KEPT.TXT handle %d\n", out, kept);
    dos(0x3523, 0, 0, 0);
    v23_off = dos_r.x.bx;
    v23_seg = dos_s.es;
    before = largest();

    sprintf(tail + 1, " %d 42 b:x.y\r", out);
    tail[0] = strlen(tail + 1) - 1;
    dos_r.x.si = (unsigned)tail + 1 + 1;
    dos_r.x.di = (unsigned)fcb1;
    dos(0x2901, 0, 0, 0);   /* the first argument into FCB 1, as a shell does */
    dos_r.x.di = (unsigned)fcb2;
    dos(0x2901, 0, 0, 0);
    block.env = 0;
    block.tail_off = (unsigned)tail;
    block.fcb1_off = (unsigned)fcb1;
    block.fcb2_off = (unsigned)fcb2;
    block.tail_seg = block.fcb1_seg = block.fcb2_seg = __get_ds();
    fflush(stdout);
    dos_r.x.bx = (unsigned)&block;
    n = dos(0x4B00, (unsigned)&block, 0, (unsigned)"CHILD.COM");
    printf("parent: exec %s\n", said(n));
    n = dos(0x4D00, 0, 0, 0);
    printf("parent: child ended with type %d code %d\n", (n >> 8) & 0xFF, n & 0xFF);
    printf("parent: 4Dh again gives %04X\n", dos(0x4D00, 0, 0, 0));
    dos(0x3523, 0, 0, 0);
    printf("parent: INT 23h %s\n", dos_r.x.bx == v23_off && dos_s.es == v23_seg ? "is its own again" : "was left changed");
    printf("parent: memory %s\n", largest() == before ? "all back" : "not all back");
    printf("parent: exec of a missing program %s\n", said(dos(0x4B00, (unsigned)&block, 0, (unsigned)"NOPE.COM")));
    printf("parent: exec of a directory-less name %s\n", said(dos(0x4B00, (unsigned)&block, 0, (unsigned)"X:\\A.COM")));
    dos(0x4000, out, 14, (unsigned)"parent after\r\n");
    dos(0x4200, out, 0, 0);
    n = dos(0x3F00, out, 200, (unsigned)buf);
    buf[n > 0 ? n : 0] = 0;
    printf("OUT.TXT:\n%s", buf);
    dos(0x3E00, out, 0, 0);
    return 0;
}
