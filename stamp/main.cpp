// The entry point of voredavodi-stamp: everything else lives in the core
// library.
#include "stamp/stamp.h"

int main(int argc, char **argv)
{
    return stamp_run(argc, argv);
}
