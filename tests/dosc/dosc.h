/* What the C library leaves out, through int86x: INT 21h with registers, DS and ES our data. */
#include <dos.h>
#include <stdio.h>
#include <string.h>

static union REGS dos_r;
static struct SREGS dos_s;

/* INT 21h with AX, BX, CX, DX; the AX back, or minus the error code when CF comes back set. */
static int dos(unsigned ax, unsigned bx, unsigned cx, unsigned dx) {
    dos_r.x.ax = ax;
    dos_r.x.bx = bx;
    dos_r.x.cx = cx;
    dos_r.x.dx = dx;
    dos_s.ds = dos_s.es = __get_ds();
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    return dos_r.x.cflag ? -(int)dos_r.x.ax : (int)dos_r.x.ax;
}

/* The same with DS:DX a name (and, for 56h, ES:DI another). */
static int dos_name(unsigned ax, const char* name, unsigned cx) { return dos(ax, 0, cx, (unsigned)name); }

/* "ok" or "error N" for a result of dos(). */
static const char* said(int result) {
    static char text[16];
    if (result >= 0) return "ok";
    sprintf(text, "error %d", -result);
    return text;
}
