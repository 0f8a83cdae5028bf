// The platform calls on Windows: each maps onto one kernel function.
#include "platform/platform.h"

#include <windows.h>

uint32_t platform_file_attributes(const char *path)
{
    return GetFileAttributesA(path);
}
