/* Tries each line of PATHS.TXT: "OP PATH", OP one of open, owrite, create, delete, mkdir, rmdir,
   chdir, find, attr, setro, exec, rename (SOURCE.TXT to PATH); %XX in PATH is the byte XX.
   Prints the result of each, and nothing else. */
#include "dosc.h"

static char line[300], path[300];
static unsigned char dta[128];
static char block[14];

static int hex(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

static int attempt(const char *op, const char *p)
{
    int h;
    if (!strcmp(op, "open") || !strcmp(op, "owrite")) {
        h = dos_name(op[1] == 'p' ? 0x3D00 : 0x3D01, p, 0);
        if (h >= 0) dos(0x3E00, h, 0, 0);
        return h < 0 ? h : 0;
    }
    if (!strcmp(op, "create")) {
        h = dos_name(0x3C00, p, 0);
        if (h >= 0) dos(0x3E00, h, 0, 0);
        return h < 0 ? h : 0;
    }
    if (!strcmp(op, "delete")) return dos_name(0x4100, p, 0);
    if (!strcmp(op, "mkdir")) return dos_name(0x3900, p, 0);
    if (!strcmp(op, "rmdir")) return dos_name(0x3A00, p, 0);
    if (!strcmp(op, "chdir")) {
        h = dos_name(0x3B00, p, 0);
        dos_name(0x3B00, "\\", 0);
        return h;
    }
    if (!strcmp(op, "find")) return dos_name(0x4E00, p, 0x16);
    if (!strcmp(op, "attr")) return dos_name(0x4300, p, 0);
    if (!strcmp(op, "setro")) return dos_name(0x4301, p, 1);
    if (!strcmp(op, "exec")) return dos(0x4B00, (unsigned)block, 0, (unsigned)p);
    if (!strcmp(op, "rename")) {
        dos_r.x.di = (unsigned)p;
        return dos_name(0x5600, "SOURCE.TXT", 0);
    }
    return -99;
}

int main(void)
{
    FILE *f = fopen("PATHS.TXT", "r");
    dos(0x1A00, 0, 0, (unsigned)dta);
    if (!f) return 1;
    while (fgets(line, sizeof line, f)) {
        char *op = line, *src, *dst = path;
        int n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        for (src = line; *src && *src != ' '; ++src) {}
        if (!*src) continue;
        *src++ = 0;
        for (; *src; ++src) {
            if (*src == '%' && src[1] && src[2]) {
                *dst++ = hex(src[1]) * 16 + hex(src[2]);
                src += 2;
            } else {
                *dst++ = *src;
            }
        }
        *dst = 0;
        n = attempt(op, path);
        printf("%s %s -> %s\n", op, line + strlen(op) + 1, said(n));
    }
    fclose(f);
    return 0;
}
