/* Directories: make, change, where am I, remove; ".." at the root; what DOS refuses. */
#include "dosc.h"

static char cwd[80];

static void where(void)
{
    dos_r.x.si = (unsigned)cwd;
    dos(0x4700, 0, 0, 0);
    printf("  now in \\%s\n", cwd);
}

/* 1Bh or 1Ch against 36h: the same cluster size and count, DS:BX at the media byte. */
static void allocation(const char *what, unsigned ax, unsigned dl)
{
    unsigned char media;
    unsigned sectors, bytes, clusters;
    int total;
    dos_r.x.ax = ax;
    dos_r.x.dx = dl;
    int86x(0x21, &dos_r, &dos_r, &dos_s);
    sectors = dos_r.h.al;
    bytes = dos_r.x.cx;
    clusters = dos_r.x.dx;
    if (sectors == 0xFF) {
        printf("%s: no drive\n", what);
        return;
    }
    __set_es(dos_s.ds);
    media = (unsigned char)__peek_es(dos_r.x.bx);
    total = dos(0x3600, 0, 0, dl);
    printf("%s: %s, %u bytes a sector, media %02X\n", what,
           sectors == (unsigned)total && clusters == dos_r.x.dx ? "as 36h" : "not as 36h", bytes, media);
}

int main(void)
{
    printf("md SUB %s\n", said(dos_name(0x3900, "SUB", 0)));
    printf("md SUB again %s\n", said(dos_name(0x3900, "SUB", 0)));
    printf("md sub\\inner %s\n", said(dos_name(0x3900, "sub\\inner", 0)));
    printf("md NOPE\\INNER %s\n", said(dos_name(0x3900, "NOPE\\INNER", 0)));
    printf("cd SUB\\INNER %s\n", said(dos_name(0x3B00, "SUB\\INNER", 0)));
    where();
    printf("cd .. %s\n", said(dos_name(0x3B00, "..", 0)));
    where();
    printf("cd ..\\..\\..\\.. %s\n", said(dos_name(0x3B00, "..\\..\\..\\..", 0)));
    where();
    printf("cd \\SUB\\INNER\\ %s\n", said(dos_name(0x3B00, "\\SUB\\INNER\\", 0)));
    where();
    printf("rd . (the current one) %s\n", said(dos_name(0x3A00, "\\SUB\\INNER", 0)));
    printf("cd / %s\n", said(dos_name(0x3B00, "/", 0)));
    where();
    printf("rd SUB (not empty) %s\n", said(dos_name(0x3A00, "SUB", 0)));
    printf("rd SUB\\INNER %s\n", said(dos_name(0x3A00, "SUB\\INNER", 0)));
    printf("rd SUB %s\n", said(dos_name(0x3A00, "SUB", 0)));
    printf("rd SUB again %s\n", said(dos_name(0x3A00, "SUB", 0)));
    printf("cd NOWHERE %s\n", said(dos_name(0x3B00, "NOWHERE", 0)));
    printf("cd Q:\\ %s\n", said(dos_name(0x3B00, "Q:\\", 0)));
    dos_r.x.si = (unsigned)cwd;
    printf("47h of Q: %s\n", said(dos(0x4700, 0, 0, 17)));
    printf("19h: drive %c\n", 'A' + (dos(0x1900, 0, 0, 0) & 0xFF));
    printf("0Eh: %d drives\n", dos(0x0E00, 0, 0, 2) & 0xFF);
    allocation("1Bh", 0x1B00, 0);
    allocation("1Ch drive C", 0x1C00, 3);
    allocation("1Ch drive Q", 0x1C00, 17);
    return 0;
}
