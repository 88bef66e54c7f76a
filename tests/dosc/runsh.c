/* Runs its command line through the shell of COMSPEC, as system() does, and says how it ended. */
#include "dosc.h"

struct exec_block {
    unsigned env, tail_off, tail_seg, fcb1_off, fcb1_seg, fcb2_off, fcb2_seg;
};
static struct exec_block block;
static char tail[128];
static char fcb[16];
static char comspec[80];

/* COMSPEC's value, from the environment (the library has no getenv for DOS). */
static char *shell_path(void)
{
    unsigned at = 0;
    int i;
    __set_es(__envseg);
    while (__peek_es(at) & 0xFF) {
        static const char name[] = "COMSPEC=";
        for (i = 0; name[i] && (__peek_es(at + i) & 0xFF) == name[i]; ++i) {}
        if (!name[i]) {
            at += i;
            for (i = 0; i < 79 && (__peek_es(at + i) & 0xFF); ++i) comspec[i] = __peek_es(at + i);
            return comspec;
        }
        while (__peek_es(at++) & 0xFF) {}
    }
    return "C:\\COMMAND.COM";
}

int main(int argc, char **argv)
{
    int i, n;
    char *shell = shell_path();
    strcpy(tail + 1, " /C");
    for (i = 1; i < argc; ++i) {
        strcat(tail + 1, " ");
        strcat(tail + 1, argv[i]);
    }
    n = strlen(tail + 1);
    tail[0] = n;
    tail[1 + n] = '\r';
    block.tail_off = (unsigned)tail;
    block.fcb1_off = block.fcb2_off = (unsigned)fcb;
    block.tail_seg = block.fcb1_seg = block.fcb2_seg = __get_ds();
    fflush(stdout);
    n = dos(0x4B00, (unsigned)&block, 0, (unsigned)shell);
    if (n < 0) {
        printf("runsh: %s: %s\n", shell, said(n));
        return 1;
    }
    n = dos(0x4D00, 0, 0, 0);
    printf("runsh: %s ended with type %d code %d\n", shell, (n >> 8) & 0xFF, n & 0xFF);
    return 0;
}
