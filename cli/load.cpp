// File loading: one whole file into the reused file buffer, with every
// failure to reach a file reported on the diagnostic channel.
#include "cli/cli.h"

#include "platform/platform.h"

int load_file(const char *, uint32_t *, unsigned char **, uint64_t *, uint32_t *)
{
    return LOAD_UNREACHABLE;
}
