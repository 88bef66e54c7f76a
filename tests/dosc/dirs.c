/* Directories: make, change, where am I, remove; ".." at the root; what DOS refuses. */
#include "dosc.h"

static char cwd[80];

static void where(void)
{
    dos_r.x.si = (unsigned)cwd;
    dos(0x4700, 0, 0, 0);
    printf("  now in \\%s\n", cwd);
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
    return 0;
}
