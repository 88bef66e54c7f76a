/* Files and seeks: create, write, the three origins of 42h, past the end, a count of 0 to cut. */
#include "dosc.h"

static char buf[64];

int main(void)
{
    int h, n;
    long at;
    h = dos_name(0x3C00, "DATA.BIN", 0);
    printf("create %s handle %d\n", said(h), h);
    n = dos(0x4000, h, 10, (unsigned)"0123456789");
    printf("write %d\n", n);
    n = dos(0x4200, h, 0, 4);
    printf("seek start+4 -> %d\n", n);
    n = dos(0x3F00, h, 3, (unsigned)buf);
    buf[n > 0 ? n : 0] = 0;
    printf("read %d \"%s\"\n", n, buf);
    n = dos(0x4201, h, 0xFFFF, 0xFFFE);
    printf("seek current-2 -> %d\n", n);
    n = dos(0x4202, h, 0, 0);
    printf("seek end -> %d\n", n);
    n = dos(0x4202, h, 0, 5);
    printf("seek end+5 -> %d\n", n);
    n = dos(0x4000, h, 1, (unsigned)"!");
    printf("write past the end %d\n", n);
    n = dos(0x4202, h, 0, 0);
    printf("size %d\n", n);
    n = dos(0x4200, h, 0, 12);
    n = dos(0x4000, h, 0, 0);
    printf("write 0 at 12: %s\n", said(n));
    n = dos(0x4202, h, 0, 0);
    printf("size %d\n", n);
    n = dos(0x4200, h, 0, 0);
    n = dos(0x3F00, h, 64, (unsigned)buf);
    printf("read %d:", n);
    for (at = 0; at < n; ++at) printf(" %02X", buf[(int)at] & 0xFF);
    printf("\n");
    n = dos(0x3F00, h, 64, (unsigned)buf);
    printf("read at the end %d\n", n);
    n = dos(0x4400, h, 0, 0);
    printf("ioctl %04X\n", dos_r.x.dx);
    printf("close %s\n", said(dos(0x3E00, h, 0, 0)));
    printf("close again %s\n", said(dos(0x3E00, h, 0, 0)));
    h = dos_name(0x3D00, "DATA.BIN", 0);
    printf("open read-only %s\n", said(h));
    printf("write to it %s\n", said(dos(0x4000, h, 1, (unsigned)"x")));
    printf("ioctl %04X\n", (dos(0x4400, h, 0, 0), dos_r.x.dx));
    dos(0x3E00, h, 0, 0);
    h = dos_name(0x3D01, "data.bin", 0);
    printf("open write-only by another case %s\n", said(h));
    printf("read from it %s\n", said(dos(0x3F00, h, 1, (unsigned)buf)));
    dos(0x3E00, h, 0, 0);
    dos_r.x.si = (unsigned)"DATA.BIN";
    h = dos(0x6C00, 0x0002, 0, 0x0001);
    printf("6Ch open if there: %s, action %d\n", said(h), dos_r.x.cx);
    dos(0x3E00, h, 0, 0);
    dos_r.x.si = (unsigned)"DATA.BIN";
    printf("6Ch fail if there: %s\n", said(dos(0x6C00, 0x0002, 0, 0x0010)));
    dos_r.x.si = (unsigned)"DATA.BIN";
    h = dos(0x6C00, 0x0002, 0, 0x0012);
    n = dos_r.x.cx;
    printf("6Ch replace: %s, action %d, size %d\n", said(h), n, dos(0x4202, h, 0, 0));
    dos(0x3E00, h, 0, 0);
    h = dos_name(0x3D00, "FILES.COM", 0);
    n = dos(0x4406, h, 0, 0) & 0xFF;
    dos(0x4202, h, 0, 0);
    printf("4406h before the end %02X, at the end %02X,", n, dos(0x4406, h, 0, 0) & 0xFF);
    printf(" 4407h %02X\n", dos(0x4407, h, 0, 0) & 0xFF);
    dos(0x3E00, h, 0, 0);
    dos_r.x.si = (unsigned)"NEW.BIN";
    printf("6Ch open if there, not there: %s\n", said(dos(0x6C00, 0x0002, 0, 0x0001)));
    dos_r.x.si = (unsigned)"NEW.BIN";
    h = dos(0x6C00, 0x0002, 0, 0x0010);
    printf("6Ch create if not there: %s, action %d\n", said(h), dos_r.x.cx);
    dos(0x3E00, h, 0, 0);
    return 0;
}
