/* Handle duplication: 45h and 46h around standard output, as a shell redirects it. */
#include "dosc.h"

static char buf[80];

int main(void)
{
    int file, saved, n;
    file = dos_name(0x3C00, "LOG.TXT", 0);
    saved = dos(0x4500, 1, 0, 0);
    printf("saved stdout as %d, file is %d\n", saved, file);
    fflush(stdout);
    dos(0x4600, file, 1, 0);          /* stdout now leads to the file */
    dos(0x4000, 1, 12, (unsigned)"to the file\n");
    dos(0x4600, saved, 1, 0);         /* and back */
    dos(0x3E00, saved, 0, 0);
    dos(0x4000, file, 6, (unsigned)"more.\n");
    printf("dup2 onto itself %s\n", said(dos(0x4600, file, file, 0)));
    dos(0x3E00, file, 0, 0);
    file = dos_name(0x3D00, "LOG.TXT", 0);
    n = dos(0x3F00, file, 80, (unsigned)buf);
    buf[n > 0 ? n : 0] = 0;
    printf("LOG.TXT holds %d bytes: %s", n, buf);
    dos(0x3E00, file, 0, 0);
    return 0;
}
