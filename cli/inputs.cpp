// Expansion of input arguments into InputList entries: plain paths and
// wildcard patterns. The directory search itself belongs to the platform
// layer; this file decides what is listed and how a found name is joined.
#include "cli/cli.h"

#include <cstring>

#include "platform/platform.h"

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

int directory_part(char *dst, size_t size, const char *pattern)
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

// Allocates size bytes for an input's text. On failure the input is lost:
// says so on the diagnostic channel and in *lost, and returns null.
static char *alloc_input_text(size_t size, int *lost)
{
    char *text = static_cast<char *>(tool_alloc(size));
    if (!text) {
        // A named file that is silently left out would let the run end as if
        // all were fine.
        report_diagnostic("Out of Memory: Can't allocate %u bytes\n", (unsigned)size);
        *lost |= INPUT_LOST_NO_MEMORY;
    }
    return text;
}

// The size in *size as one number, or -1 when the platform did not tell it.
static int64_t size_or_none(const PlatformSize *size)
{
    return size->known ? static_cast<int64_t>((uint64_t{ size->high } << 32) | size->low) : -1;
}

// Lists a plain path as written, and stores its size in *size when size is
// given. Returns 1, or 0 when it names a directory or its copy cannot be
// allocated.
static int expand_plain(const char *arg, char **slots, int *lost, int64_t *size)
{
    // A path whose attributes cannot be read is listed all the same: the
    // loader then says what is wrong with it, and the run's status shows
    // that a named file was not checked. Only a directory is dropped.
    PlatformSize known;
    uint32_t attributes = platform_file_attributes(arg, &known);
    if (attributes != PLATFORM_ATTR_INVALID && (attributes & PLATFORM_ATTR_DIRECTORY))
        return 0;
    size_t len = strlen(arg);
    char *copy = alloc_input_text(len + 1, lost);
    if (!copy)
        return 0;
    memcpy(copy, arg, len + 1);
    slots[0] = copy;
    if (size)
        *size = size_or_none(&known);
    return 1;
}

// Lists the matches of a pattern that are not directories, at most room of
// them, with their sizes in sizes when it is given. Returns how many it
// listed.
static int expand_pattern(const char *pattern, char **slots, int room, int *lost, int64_t *sizes)
{
    PlatformSearch search;
    PlatformFound found;
    int started = platform_find_first(pattern, &search, &found);
    if (started == PLATFORM_FIND_NO_MEMORY) {
        // The matches were there but could not be held: as lost as a path
        // whose copy could not be allocated.
        report_diagnostic("Out of memory when searching for files matching %s\n", pattern);
        *lost |= INPUT_LOST_NO_MEMORY;
        return 0;
    }
    if (started != 0)
        return 0;

    // The directory part is never longer than the pattern.
    size_t pattern_len = strlen(pattern);
    char *dir = alloc_input_text(pattern_len + 1, lost);
    if (!dir) {
        platform_find_close(&search);
        return 0;
    }
    size_t dir_len = static_cast<size_t>(directory_part(dir, pattern_len + 1, pattern));
    // A lone separator that the platform reads as the root is not doubled:
    // "/*.bin" lists "/a.bin". On Linux a lone backslash is a directory name
    // like any other, so it is joined as one.
    bool at_root = dir_len == 1 && (dir[0] == '/' || dir[0] == PLATFORM_JOIN_SEPARATOR);

    int filled = 0;
    do {
        if (found.attributes & PLATFORM_ATTR_DIRECTORY)
            continue;
        size_t name_len = strlen(found.name);
        char *path = alloc_input_text(dir_len + name_len + 2, lost);
        if (!path)
            continue;
        memcpy(path, dir, dir_len);
        size_t at = dir_len;
        if (!at_root)
            path[at++] = PLATFORM_JOIN_SEPARATOR;
        memcpy(path + at, found.name, name_len + 1);
        if (sizes)
            sizes[filled] = size_or_none(&found.size);
        slots[filled++] = path;
    } while (filled < room && platform_find_next(&search, &found) == 0);

    // With the room used up, one more file among the matches means that an
    // input was left out.
    if (filled == room) {
        while (platform_find_next(&search, &found) == 0) {
            if (!(found.attributes & PLATFORM_ATTR_DIRECTORY)) {
                *lost |= INPUT_LOST_NO_ROOM;
                break;
            }
        }
    }
    platform_find_close(&search);
    tool_free(dir);
    return filled;
}

int expand_input(const char *arg, char **slots, int room, int *lost, int64_t *sizes)
{
    int ignored = 0;
    if (!lost)
        lost = &ignored;
    if (room <= 0)
        return 0;
    // The whole text decides, its directory part included.
    if (!strpbrk(arg, "*?"))
        return expand_plain(arg, slots, lost, sizes);
    return expand_pattern(arg, slots, room, lost, sizes);
}
