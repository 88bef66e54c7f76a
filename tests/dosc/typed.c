/* Lines typed at the keyboard, read the ways C programs read them: standard input unbuffered
   (one byte at a time from DOS), then buffered with fgets, then DOS's own line input (0Ah)
   twice into one buffer, so that the second line is edited over the first. */
#include "dosc.h"

static char line[80];
static unsigned char buffer[2 + 21];

/* Function 0Ah into `buffer`, shown as [count:text]. */
static void buffered_line(void)
{
    int i;
    dos(0x0A00, 0, 0, (unsigned)buffer);
    printf("\n0Ah [%d:", buffer[1]);
    for (i = 0; i < buffer[1]; ++i) putchar(buffer[2 + i]);
    printf("]\n");
}

int main(void)
{
    int c;
    setvbuf(stdin, (char *)0, _IONBF, 0);
    printf("unbuffered:");
    while ((c = getchar()) != EOF && c != '\n') printf(" %02X", c);
    printf("\n");
    setvbuf(stdin, (char *)0, _IOLBF, 0);
    if (fgets(line, sizeof line, stdin)) printf("fgets [%s]\n", line);
    buffer[0] = 21;
    buffered_line();
    buffered_line();
    return 0;
}
