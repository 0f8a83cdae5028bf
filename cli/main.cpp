// The entry point of voredavodi: everything else lives in the core library.
#include "cli/cli.h"

int main(int argc, char **argv)
{
    return cli_run(argc, argv);
}
