/* Opens two files and ends without closing them: DOS closes them, the report names them. */
#include "dosc.h"

int main(void)
{
    int h = dos_name(0x3C00, "LEFT.TXT", 0);
    dos(0x4000, h, 5, (unsigned)"left\n");
    dos_name(0x3D00, "LEAVE.COM", 0);
    return 0;
}
