// A program that carries a version-information block: voredavodi_stamp()
// compiles it in, and nothing here needs to refer to it.
#include <cstdio>

int main()
{
    std::puts("Run voredavodi on this program to see its version.");
    return 0;
}
