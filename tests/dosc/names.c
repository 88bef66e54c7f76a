/* Renames, dates and attributes: 56h, 57h, 43h, 41h; the attributes of the shell DOS serves. */
#include "dosc.h"

static void attributes(const char *name)
{
    const char *result = said(dos_name(0x4300, name, 0));
    printf("43h %s %s attributes %02X\n", name, result, dos_r.x.cx);
}

int main(void)
{
    int h;
    h = dos_name(0x3C00, "OLD.TXT", 0);
    dos(0x4000, h, 2, (unsigned)"hi");
    dos(0x5701, h, 0x6000, 0x1A21);  /* 1993-01-01 12:00:00 */
    dos(0x5700, h, 0, 0);
    printf("57h after setting: time %04X date %04X\n", dos_r.x.cx, dos_r.x.dx);
    dos(0x3E00, h, 0, 0);
    h = dos_name(0x3D00, "OLD.TXT", 0);
    dos(0x5700, h, 0, 0);
    printf("57h after closing: time %04X date %04X\n", dos_r.x.cx, dos_r.x.dx);
    printf("57h AL=2 %s\n", said(dos(0x5702, h, 0, 0)));
    dos(0x3E00, h, 0, 0);
    dos_r.x.di = (unsigned)"NEW.TXT";
    printf("rename OLD.TXT NEW.TXT %s\n", said(dos_name(0x5600, "OLD.TXT", 0)));
    dos_r.x.di = (unsigned)"NEW.TXT";
    printf("rename OLD.TXT again %s\n", said(dos_name(0x5600, "OLD.TXT", 0)));
    dos(0x3E00, dos_name(0x3C00, "OTHER.TXT", 0), 0, 0);
    dos_r.x.di = (unsigned)"OTHER.TXT";
    printf("rename onto OTHER.TXT %s\n", said(dos_name(0x5600, "NEW.TXT", 0)));
    dos_name(0x3900, "SUB", 0);
    dos_r.x.di = (unsigned)"SUB\\MOVED.TXT";
    printf("rename into SUB %s\n", said(dos_name(0x5600, "NEW.TXT", 0)));
    attributes("SUB\\MOVED.TXT");
    attributes("SUB");
    printf("make it read-only %s\n", said(dos_name(0x4301, "SUB\\MOVED.TXT", 1)));
    attributes("SUB\\MOVED.TXT");
    printf("open it for writing %s\n", said(dos_name(0x3D01, "SUB\\MOVED.TXT", 0)));
    printf("delete it %s\n", said(dos_name(0x4100, "SUB\\MOVED.TXT", 0)));
    printf("43h set the directory bit %s\n", said(dos_name(0x4301, "OTHER.TXT", 0x10)));
    printf("make it writable %s\n", said(dos_name(0x4301, "SUB\\MOVED.TXT", 0)));
    printf("delete it %s\n", said(dos_name(0x4100, "SUB\\MOVED.TXT", 0)));
    printf("delete it again %s\n", said(dos_name(0x4100, "SUB\\MOVED.TXT", 0)));
    printf("delete SUB as a file %s\n", said(dos_name(0x4100, "SUB", 0)));
    printf("delete *.TXT %s\n", said(dos_name(0x4100, "*.TXT", 0)));
    /* The shell of COMSPEC, served where the drive has none, is there to a program that asks. */
    attributes("C:\\COMMAND.COM");
    return 0;
}
