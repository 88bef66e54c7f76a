/* Where a program finds itself: its environment strings, its own path after them (DOS 3+), and
   the current drive and directory. */
#include "dosc.h"

static char cwd[80];

int main(void)
{
    unsigned at = 0;
    int count;
    __set_es(__envseg);
    while (__peek_es(at) & 0xFF) {
        putchar('[');
        while (__peek_es(at) & 0xFF) putchar(__peek_es(at++));
        ++at;
        printf("]\n");
    }
    ++at;
    count = __peek_es(at) & 0xFFFF;
    at += 2;
    printf("%d string(s) more: ", count);
    while (__peek_es(at) & 0xFF) putchar(__peek_es(at++));
    dos_r.x.si = (unsigned)cwd;
    dos(0x4700, 0, 0, 0);
    printf("\ncurrent: %c:\\%s\n", 'A' + (dos(0x1900, 0, 0, 0) & 0xFF), cwd);
    return 0;
}
