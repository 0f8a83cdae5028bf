// The rules that cut a path into its folder and its name, shared by the
// tool's input expansion, its reports, the stamper's help text and the
// directory search of the Linux platform layer.
#include "base/base.h"

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    // A pattern's matches are joined with a backslash on Windows, so a path
    // such as "dist/sub\\a.bin" is common there, and its name is a.bin.
    if (PATH_BACKSLASH_SEPARATES && backslash && (!slash || backslash > slash))
        return backslash + 1;
    if (slash)
        return slash + 1;
    return backslash ? backslash + 1 : path;
}

const char *program_name(int argc, char **argv, const char *fallback)
{
    if (argc < 1 || !argv[0] || !argv[0][0])
        return fallback;
    return base_name(argv[0]);
}

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

int directory_part(char *dst, size_t size, const char *pattern, const char **name)
{
    // Copy while remembering the last separator; the copy stops one byte
    // short of the buffer's end, so the NUL always fits.
    size_t n = 0;
    size_t last_separator = 0;
    bool has_separator = false;
    while (pattern[n] != '\0' && n + 1 < size) {
        dst[n] = pattern[n];
        if (is_separator(pattern[n])) {
            last_separator = n;
            has_separator = true;
        }
        n++;
    }
    if (name)
        *name = has_separator ? pattern + last_separator + 1 : pattern;
    if (!has_separator) {
        dst[0] = '.';
        dst[1] = '\0';
        return 1;
    }
    // A pattern at the root keeps its separator: cutting it would leave the
    // empty text, which names the current directory instead.
    if (last_separator == 0) {
        dst[1] = '\0';
        return 1;
    }
    dst[last_separator] = '\0';
    return static_cast<int>(last_separator);
}
