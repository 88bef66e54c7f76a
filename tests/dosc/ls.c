/* Lists what find first / next give for the pattern on the command line (all attributes):
   name, attributes, size, date and time. */
#include "dosc.h"

static unsigned char dta[128];

int main(int argc, char **argv)
{
    int n;
    dos(0x1A00, 0, 0, (unsigned)dta);
    for (n = dos_name(0x4E00, argc > 1 ? argv[1] : "*.*", 0x16); n >= 0; n = dos(0x4F00, 0, 0, 0)) {
        unsigned date = *(unsigned *)(dta + 0x18), time = *(unsigned *)(dta + 0x16);
        printf("%-12s %02X %6ld %04d-%02d-%02d %02d:%02d\n", (char *)dta + 0x1E, dta[0x15], *(long *)(dta + 0x1A),
               (date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
    }
    printf("-> %s\n", said(n));
    return 0;
}
