/* DOS's date and time as a program reads them (INT 21h 2Ah, 2Ch), then the time set (2Dh) and
   read again. */
#include "dosc.h"

static void show(const char *what)
{
    unsigned cx, dx;
    dos(0x2A00, 0, 0, 0);
    cx = dos_r.x.cx;
    dx = dos_r.x.dx;
    printf("%s %04u-%02u-%02u", what, cx, dx >> 8, dx & 0xFF);
    dos(0x2C00, 0, 0, 0);
    cx = dos_r.x.cx;
    dx = dos_r.x.dx;
    printf(" %02u:%02u:%02u.%02u\n", cx >> 8, cx & 0xFF, dx >> 8, dx & 0xFF);
}

int main(void)
{
    show("start");
    printf("set %s\n", (dos(0x2D00, (13 << 8) | 14, (13 << 8) | 14, (15 << 8) | 16) & 0xFF) ? "refused" : "ok");
    show("then");
    return 0;
}
