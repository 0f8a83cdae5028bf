// Holds files open the way the tool opens them, alone, so that an
// end-to-end case can show what the tool does with a file that another
// process holds. Opens every file named on its command line, says "held" on
// standard output, and lets them go when its standard input ends.
//
// usage: hold_open FILE...
#include <cstdio>
#include <vector>

#include "platform/platform.h"

int main(int argc, char **argv)
{
    std::vector<PlatformFile> held;
    for (int i = 1; i < argc; i++) {
        PlatformFile f;
        if (platform_open_read(argv[i], &f) != 0) {
            fprintf(stderr, "hold_open: cannot open %s\n", argv[i]);
            return 1;
        }
        held.push_back(f);
    }
    printf("held\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    for (PlatformFile f : held)
        platform_close(f);
    return 0;
}
