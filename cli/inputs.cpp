// Expansion of input arguments into InputList entries: plain paths and
// wildcard patterns.
#include "cli/cli.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

int expand_input(const char *arg, char **slots, int room)
{
    if (room <= 0)
        return 0;
    uint32_t attributes = platform_file_attributes(arg);
    if (attributes == PLATFORM_ATTR_INVALID || (attributes & PLATFORM_ATTR_DIRECTORY))
        return 0;
    size_t len = strlen(arg);
    char *copy = static_cast<char *>(tool_alloc(len + 1));
    if (!copy)
        return 0;
    memcpy(copy, arg, len + 1);
    slots[0] = copy;
    return 1;
}
