// The platform calls on Linux, built on stat, opendir and read, with the
// results the driver expects of the Windows kernel functions.
#include "platform/platform.h"

#include <sys/stat.h>

uint32_t platform_file_attributes(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return PLATFORM_ATTR_INVALID;
    return S_ISDIR(st.st_mode) ? PLATFORM_ATTR_DIRECTORY : 0;
}
