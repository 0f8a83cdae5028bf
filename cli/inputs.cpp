// Expansion of input arguments into InputList entries: plain paths and
// wildcard patterns. The directory search itself belongs to the platform
// layer; this file decides what is listed and how a found name is joined.
#include "cli/cli_detail.h"

#include <atomic>

#include <climits>
#include <cstring>

#include "platform/platform.h"

// Says on the diagnostic channel and in *lost that an allocation of size
// bytes failed, so that what it was for is lost: a named file that is
// silently left out would let the run end as if all were fine.
static void report_lost(unsigned long long size, int *lost)
{
    print_input_lost(size);
    *lost |= INPUT_LOST_NO_MEMORY;
}

// Allocates size bytes for an input's text. On failure the input is lost:
// reported by report_lost, and null is returned.
static char *alloc_input_text(size_t size, int *lost)
{
    char *text = static_cast<char *>(tool_alloc(size));
    if (!text)
        report_lost(size, lost);
    return text;
}

// Makes room for one more entry. Returns 0, or -1 when memory ran out
// (reported; the list is unchanged).
static int grow_list(InputList *list, int *lost)
{
    if (list->count < list->capacity)
        return 0;
    if (list->capacity == INT_MAX) {
        report_lost(static_cast<unsigned long long>(list->capacity) * sizeof(InputEntry) + sizeof(InputEntry), lost);
        return -1;
    }
    // Doubling keeps the cost of all the copies linear in the number of
    // entries.
    const int capacity = list->capacity == 0 ? 64 : list->capacity > INT_MAX / 2 ? INT_MAX : list->capacity * 2;
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(InputEntry);
    InputEntry *entries = static_cast<InputEntry *>(tool_alloc(bytes));
    if (!entries) {
        report_lost(bytes, lost);
        return -1;
    }
    if (list->count)
        memcpy(entries, list->entries, static_cast<size_t>(list->count) * sizeof(InputEntry));
    tool_free(list->entries);
    list->entries = entries;
    list->capacity = capacity;
    return 0;
}

int input_list_append(InputList *list, char *path, char *search_error, int64_t size, int *lost)
{
    const char *shown = path;
    if (needs_showing(path)) {
        const size_t len = strlen(path);
        char *copy = alloc_input_text(len + 1, lost);
        if (!copy) {
            tool_free(path);
            tool_free(search_error);
            return -1;
        }
        shown = show_name(copy, len + 1, path);
    }
    if (grow_list(list, lost) != 0) {
        if (shown != path)
            tool_free(const_cast<char *>(shown));
        tool_free(path);
        tool_free(search_error);
        return -1;
    }
    list->entries[list->count++] = InputEntry{ path, shown, search_error, size };
    return 0;
}

void input_list_release(InputList *list)
{
    for (int i = 0; i < list->count; i++) {
        InputEntry *e = &list->entries[i];
        if (e->shown != e->path)
            tool_free(const_cast<char *>(e->shown));
        tool_free(e->path);
        tool_free(e->search_error);
    }
    tool_free(list->entries);
    *list = InputList{};
}

// A copy of the len bytes of text and a NUL, or null when it cannot be had
// (reported by report_lost).
static char *copy_input_text(const char *text, size_t len, int *lost)
{
    char *copy = alloc_input_text(len + 1, lost);
    if (copy) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

// The size in *size as one number, or -1 when the platform did not tell it.
static int64_t size_or_none(const PlatformSize *size)
{
    return size->known ? static_cast<int64_t>((uint64_t{ size->high } << 32) | size->low) : -1;
}

// Lists a plain path as written, with its size. Returns 1, or 0 when it
// names a directory or memory ran out.
static int expand_plain(const char *arg, InputList *list, int *lost)
{
    // A path whose attributes cannot be read is listed all the same: the
    // loader then says what is wrong with it, and the run's status shows
    // that a named file was not checked. Only a directory is dropped.
    PlatformSize known;
    uint32_t attributes;
    AttributesAhead *ahead = list->ahead;
    if (ahead && ahead->next < ahead->count && ahead->names[ahead->next] == arg) {
        known = ahead->sizes[ahead->next];
        attributes = ahead->attributes[ahead->next++];
    } else {
        attributes = platform_file_attributes(arg, &known);
    }
    if (attributes != PLATFORM_ATTR_INVALID && (attributes & PLATFORM_ATTR_DIRECTORY))
        return 0;
    char *copy = copy_input_text(arg, strlen(arg), lost);
    if (!copy)
        return 0;
    return input_list_append(list, copy, nullptr, size_or_none(&known), lost) == 0 ? 1 : 0;
}

// Lists a pattern whose folder cannot be searched, with the system's text
// for the failure, so that the scan loop reports it in its turn. Returns 1,
// or 0 when memory ran out.
static int list_failed_search(const char *pattern, const char *error, InputList *list, int *lost)
{
    char *copy = copy_input_text(pattern, strlen(pattern), lost);
    if (!copy)
        return 0;
    char *text = copy_input_text(error, strlen(error), lost);
    if (!text) {
        tool_free(copy);
        return 0;
    }
    return input_list_append(list, copy, text, -1, lost) == 0 ? 1 : 0;
}

// Lists the matches of a pattern that are not directories, with their
// sizes; or the pattern itself when its folder cannot be searched. Returns
// how many entries it listed.
static int expand_pattern(const char *pattern, InputList *list, int *lost)
{
    // The pattern as a diagnostic may have to show it, made before the
    // search so that nothing comes between a failed search and the taking
    // of its error text.
    char *shown = nullptr;
    const size_t pattern_len = strlen(pattern);
    if (needs_showing(pattern)) {
        shown = alloc_input_text(pattern_len + 1, lost);
        if (!shown)
            return 0;
        show_name(shown, pattern_len + 1, pattern);
    }

    PlatformSearch search;
    PlatformFound found;
    int started = platform_find_first(pattern, &search, &found);
    if (started == PLATFORM_FIND_FAILED) {
        char *error = platform_error_message();
        int listed = list_failed_search(pattern, error, list, lost);
        platform_release_error_message(error);
        tool_free(shown);
        return listed;
    }
    if (started == PLATFORM_FIND_NO_MEMORY) {
        // The matches were there but could not be held: as lost as a path
        // whose copy could not be allocated.
        print_matches_lost(shown ? shown : pattern);
        *lost |= INPUT_LOST_NO_MEMORY;
        tool_free(shown);
        return 0;
    }
    tool_free(shown);
    if (started != 0)
        return 0;

    // The directory part is never longer than the pattern.
    char *dir = alloc_input_text(pattern_len + 1, lost);
    if (!dir) {
        platform_find_close(&search);
        return 0;
    }
    size_t dir_len = static_cast<size_t>(directory_part(dir, pattern_len + 1, pattern));
    // A lone separator that the platform reads as the root is not doubled:
    // "/*.bin" lists "/a.bin". On Linux a lone backslash is a directory name
    // like any other, so it is joined as one.
    bool at_root = dir_len == 1 && (dir[0] == '/' || dir[0] == PATH_JOIN_SEPARATOR);

    int listed = 0;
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
            path[at++] = PATH_JOIN_SEPARATOR;
        memcpy(path + at, found.name, name_len + 1);
        if (input_list_append(list, path, nullptr, size_or_none(&found.size), lost) == 0)
            listed++;
    } while (platform_find_next(&search, &found) == 0);

    platform_find_close(&search);
    tool_free(dir);
    return listed;
}

int expand_input(const char *arg, InputList *list, int *lost)
{
    int ignored = 0;
    if (!lost)
        lost = &ignored;
    // The whole text decides, its directory part included.
    if (!strpbrk(arg, "*?"))
        return expand_plain(arg, list, lost);
    return expand_pattern(arg, list, lost);
}

// ---------------------------------------------------------------------------
// Plain names' attributes, read ahead.

// Fewer plain names than this are read by the walk itself: starting a
// thread costs about as much as reading the attributes of a few dozen.
constexpr int AHEAD_FROM = 128;
// Names a thread takes at a time.
constexpr int AHEAD_BATCH = 32;

namespace {

struct AheadWork {
    AttributesAhead *ahead;
    std::atomic<int> next;
};

void read_ahead(void *argument)
{
    AheadWork *w = static_cast<AheadWork *>(argument);
    AttributesAhead *a = w->ahead;
    for (;;) {
        const int first = w->next.fetch_add(AHEAD_BATCH, std::memory_order_relaxed);
        if (first >= a->count)
            return;
        const int end = first + AHEAD_BATCH < a->count ? first + AHEAD_BATCH : a->count;
        for (int k = first; k < end; k++)
            a->attributes[k] = platform_file_attributes(a->names[k], &a->sizes[k]);
    }
}

} // namespace

void attributes_ahead_read(int argc, char **argv, int threads, AttributesAhead *ahead)
{
    *ahead = AttributesAhead{};
    if (threads < 2)
        return;
    int count = 0;
    for (int i = 1; i < argc; i++)
        count += argv[i][0] != '-' && !strpbrk(argv[i], "*?");
    if (count < AHEAD_FROM)
        return;
    const size_t n = static_cast<size_t>(count);
    ahead->names = static_cast<const char **>(tool_alloc(n * sizeof *ahead->names));
    ahead->attributes = static_cast<uint32_t *>(tool_alloc(n * sizeof *ahead->attributes));
    ahead->sizes = static_cast<PlatformSize *>(tool_alloc(n * sizeof *ahead->sizes));
    if (!ahead->names || !ahead->attributes || !ahead->sizes) {
        attributes_ahead_release(ahead);
        return;
    }
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] != '-' && !strpbrk(argv[i], "*?"))
            ahead->names[ahead->count++] = argv[i];
    }
    AheadWork work{ ahead, { 0 } };
    PlatformThread workers[8];
    int started = 0;
    while (started < threads - 1 && started < 8 && platform_thread_start(&workers[started], read_ahead, &work) == 0)
        started++;
    read_ahead(&work);
    for (int t = 0; t < started; t++)
        platform_thread_join(&workers[t]);
}

void attributes_ahead_release(AttributesAhead *ahead)
{
    tool_free(ahead->names);
    tool_free(ahead->attributes);
    tool_free(ahead->sizes);
    *ahead = AttributesAhead{};
}
