// Expansion of input arguments into InputList entries: plain paths and
// wildcard patterns. The directory search itself belongs to the platform
// layer; this file decides what is listed and how a found name is joined.
#include "cli/cli_detail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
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
    list->entries[list->count++] = InputEntry{ path, shown, search_error, size, search_error ? INPUT_SEARCH_FAILED : 0 };
    return 0;
}

static void release_entry(InputEntry *e)
{
    if (e->shown != e->path)
        tool_free(const_cast<char *>(e->shown));
    tool_free(e->path);
    tool_free(e->search_error);
}

void input_list_release(InputList *list)
{
    for (int i = 0; i < list->count; i++)
        release_entry(&list->entries[i]);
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

void input_list_settle(InputList *list, int wanted)
{
    int kept = 0;
    int at = 0;
    for (; at < list->count && kept < wanted; at++) {
        InputEntry *e = &list->entries[at];
        if (e->unchecked) {
            PlatformSize known;
            const uint32_t attributes = platform_file_attributes(e->path, &known);
            if (attributes != PLATFORM_ATTR_INVALID && (attributes & PLATFORM_ATTR_DIRECTORY)) {
                release_entry(e);
                continue;
            }
            e->unchecked = false;
            e->size = size_or_none(&known);
        }
        list->entries[kept++] = *e;
    }
    if (kept < at) {
        memmove(&list->entries[kept], &list->entries[at], static_cast<size_t>(list->count - at) * sizeof(InputEntry));
        list->count -= at - kept;
    }
}

// Lists a plain path as written, with its size; or with EXPAND_RECURSIVE
// the files below a directory. Returns how many entries it listed: 0 for a
// directory without EXPAND_RECURSIVE, or when memory ran out.
static int expand_plain(const char *arg, int flags, InputList *list, int *lost)
{
    // Unchecked: the open that reads it tells what it is, for less than a
    // look-up of the path costs now.
    if (PLATFORM_CHECKS_AT_OPEN && !(flags & EXPAND_RECURSIVE)) {
        char *copy = copy_input_text(arg, strlen(arg), lost);
        if (!copy || input_list_append(list, copy, nullptr, -1, lost) != 0)
            return 0;
        list->entries[list->count - 1].unchecked = true;
        return 1;
    }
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
        return (flags & EXPAND_RECURSIVE) ? walk_folder(arg, list, lost) : 0;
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
    return input_list_append_failure(list, pattern, error, INPUT_SEARCH_FAILED, lost) == 0 ? 1 : 0;
}

int input_list_append_failure(InputList *list, const char *path, const char *reason, int failure, int *lost)
{
    char *copy = copy_input_text(path, strlen(path), lost);
    if (!copy)
        return -1;
    char *text = copy_input_text(reason, strlen(reason), lost);
    if (!text) {
        tool_free(copy);
        return -1;
    }
    if (input_list_append(list, copy, text, -1, lost) != 0)
        return -1;
    list->entries[list->count - 1].failure = failure;
    return 0;
}

// True for "." and "..", which a folder's search finds in every folder.
static bool is_dot_name(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// True when the len bytes of path end with a separator of this platform.
static bool ends_with_separator(const char *path, size_t len)
{
    return len > 0 && (path[len - 1] == '/' || path[len - 1] == PATH_JOIN_SEPARATOR);
}

// One entry of a folder, as the walk holds it until the folder is sorted:
// its name (owned) and what it is.
struct FolderEntry {
    char *name;
    int64_t size;
    bool folder; // a folder to walk; links to folders are not among the entries
};

// The entries of one folder, sorted by name in byte order.
struct FolderEntries {
    FolderEntry *entries;
    size_t count, capacity;
};

static void release_folder_entries(FolderEntries *f)
{
    for (size_t i = 0; i < f->count; i++)
        tool_free(f->entries[i].name);
    tool_free(f->entries);
    *f = FolderEntries{};
}

// Results of read_folder besides 0.
constexpr int FOLDER_FAILED = -1;    // the folder cannot be searched; the system's text is to be taken
constexpr int FOLDER_NO_MEMORY = -2; // its entries cannot be held (told)

// Reads the entries of the folder whose search pattern is pattern (the
// folder's path and "*") into *f, sorted, without "." and "..", and
// without links to folders, which the walk does not follow. Returns 0,
// FOLDER_FAILED, or FOLDER_NO_MEMORY with *f empty (told with shown, the
// folder as the diagnostics show it, and in *lost).
static int read_folder(const char *pattern, const char *shown, FolderEntries *f, int *lost)
{
    PlatformSearch search;
    PlatformFound found;
    const int started = platform_find_first(pattern, &search, &found);
    if (started == PLATFORM_FIND_FAILED)
        return FOLDER_FAILED;
    bool no_memory = started == PLATFORM_FIND_NO_MEMORY;
    if (started == 0) {
        do {
            const bool folder = (found.attributes & PLATFORM_ATTR_DIRECTORY) != 0;
            if (is_dot_name(found.name) || (folder && (found.attributes & PLATFORM_ATTR_LINK)))
                continue;
            if (f->count == f->capacity) {
                const size_t capacity = f->capacity ? f->capacity * 2 : 16;
                FolderEntry *grown = static_cast<FolderEntry *>(tool_alloc(capacity * sizeof(FolderEntry)));
                if (!grown) {
                    no_memory = true;
                    break;
                }
                if (f->count)
                    memcpy(grown, f->entries, f->count * sizeof(FolderEntry));
                tool_free(f->entries);
                f->entries = grown;
                f->capacity = capacity;
            }
            const size_t len = strlen(found.name);
            char *name = static_cast<char *>(tool_alloc(len + 1));
            if (!name) {
                no_memory = true;
                break;
            }
            memcpy(name, found.name, len + 1);
            f->entries[f->count++] = FolderEntry{ name, size_or_none(&found.size), folder };
        } while (platform_find_next(&search, &found) == 0);
        platform_find_close(&search);
    }
    if (no_memory) {
        // A folder whose entries are known in part would be walked in part:
        // it is lost whole, as a pattern's matches are.
        release_folder_entries(f);
        print_matches_lost(shown);
        *lost |= INPUT_LOST_NO_MEMORY;
        return FOLDER_NO_MEMORY;
    }
    // Windows gives the entries in the order of its file system; both
    // platforms walk them in byte order.
    std::sort(f->entries, f->entries + f->count,
              [](const FolderEntry &a, const FolderEntry &b) { return strcmp(a.name, b.name) < 0; });
    return 0;
}

int walk_folder(const char *dir, InputList *list, int *lost)
{
    int ignored = 0;
    if (!lost)
        lost = &ignored;
    const size_t dir_len = strlen(dir);
    const bool separated = ends_with_separator(dir, dir_len);
    const size_t prefix_len = dir_len + (separated ? 0 : 1);
    // The folder's search pattern: its path, a separator and "*".
    char *pattern = alloc_input_text(prefix_len + 2, lost);
    if (!pattern)
        return 0;
    memcpy(pattern, dir, dir_len);
    if (!separated)
        pattern[dir_len] = PATH_JOIN_SEPARATOR;
    pattern[prefix_len] = '*';
    pattern[prefix_len + 1] = '\0';

    char *shown = nullptr;
    if (needs_showing(dir)) {
        shown = alloc_input_text(dir_len + 1, lost);
        if (!shown) {
            tool_free(pattern);
            return 0;
        }
        show_name(shown, dir_len + 1, dir);
    }
    FolderEntries f = {};
    const int read = read_folder(pattern, shown ? shown : dir, &f, lost);
    tool_free(shown);
    int listed = 0;
    if (read == FOLDER_FAILED) {
        // The folder is told in its turn, as a pattern whose folder cannot
        // be searched is.
        char *error = platform_error_message();
        listed = list_failed_search(dir, error, list, lost);
        platform_release_error_message(error);
    }
    for (size_t i = 0; i < f.count; i++) {
        const FolderEntry *e = &f.entries[i];
        const size_t name_len = strlen(e->name);
        char *path = alloc_input_text(prefix_len + name_len + 1, lost);
        if (!path)
            continue;
        memcpy(path, pattern, prefix_len);
        memcpy(path + prefix_len, e->name, name_len + 1);
        if (e->folder) {
            listed += walk_folder(path, list, lost);
            tool_free(path);
        } else if (input_list_append(list, path, nullptr, e->size, lost) == 0) {
            listed++;
        }
    }
    release_folder_entries(&f);
    tool_free(pattern);
    return listed;
}

// Lists the matches of a pattern that are not directories, with their
// sizes (and with EXPAND_RECURSIVE the files below the directories); or the
// pattern itself when its folder cannot be searched. Returns how many
// entries it listed.
static int expand_pattern(const char *pattern, int flags, InputList *list, int *lost)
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
        const bool folder = (found.attributes & PLATFORM_ATTR_DIRECTORY) != 0;
        // A link to a folder is not followed, as in the walk of a folder.
        if (folder && (!(flags & EXPAND_RECURSIVE) || is_dot_name(found.name) ||
                       (found.attributes & PLATFORM_ATTR_LINK)))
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
        if (folder) {
            // The folder's files take its place among the matches.
            listed += walk_folder(path, list, lost);
            tool_free(path);
        } else if (input_list_append(list, path, nullptr, size_or_none(&found.size), lost) == 0) {
            listed++;
        }
    } while (platform_find_next(&search, &found) == 0);

    platform_find_close(&search);
    tool_free(dir);
    return listed;
}

int expand_input(const char *arg, int flags, InputList *list, int *lost)
{
    int ignored = 0;
    if (!lost)
        lost = &ignored;
    // The whole text decides, its directory part included.
    if ((flags & EXPAND_PLAIN) || !strpbrk(arg, "*?"))
        return expand_plain(arg, flags, list, lost);
    return expand_pattern(arg, flags, list, lost);
}

// One name of a list, the len bytes at name (not NUL-terminated; the
// buffer holds one more byte), number number of the list at path: handed
// to expand, or listed as an empty name. Returns how many entries it
// listed.
static int name_done(char *name, size_t len, unsigned long long number, const char *path, int flags,
                     InputList *list, InputExpander expand, int *lost)
{
    if (len == 0) {
        char text[32];
        snprintf(text, sizeof text, "%llu", number);
        return input_list_append_failure(list, path, text, INPUT_LIST_EMPTY_NAME, lost) == 0 ? 1 : 0;
    }
    name[len] = '\0';
    return expand(name, flags | EXPAND_PLAIN, list, lost);
}

// Hands the names of the list file (a stream that the caller opened) to
// expand, one by one, as expand_name_list says. Returns how many entries
// were listed; *failed holds errno when a read failed (0 when the list was
// read to its end).
static int expand_names_of(FILE *file, const char *path, int flags, InputList *list, InputExpander expand,
                           int *lost, int *failed)
{
    int listed = 0;
    unsigned long long number = 0;
    char *name = nullptr;
    size_t len = 0, capacity = 0;
    bool name_lost = false; // the current name could not be held: it is skipped to its end
    char chunk[4096];
    *failed = 0;
    for (;;) {
        const size_t got = fread(chunk, 1, sizeof chunk, file);
        const bool at_end = got < sizeof chunk;
        for (size_t i = 0; i < got; i++) {
            if (chunk[i] != '\0') {
                if (name_lost)
                    continue;
                if (len + 1 >= capacity) {
                    const size_t grown_size = capacity ? capacity * 2 : 256;
                    char *grown = alloc_input_text(grown_size, lost);
                    if (!grown) {
                        name_lost = true;
                        continue;
                    }
                    if (len)
                        memcpy(grown, name, len);
                    tool_free(name);
                    name = grown;
                    capacity = grown_size;
                }
                name[len++] = chunk[i];
                continue;
            }
            number++;
            if (!name_lost)
                listed += name_done(name, len, number, path, flags, list, expand, lost);
            len = 0;
            name_lost = false;
        }
        if (at_end) {
            if (ferror(file))
                *failed = errno ? errno : EIO;
            break;
        }
    }
    // A last name that the list ends without a NUL is a name all the same.
    if (len > 0 && !name_lost && *failed == 0)
        listed += name_done(name, len, ++number, path, flags, list, expand, lost);
    tool_free(name);
    return listed;
}

int expand_name_list(const char *path, int flags, InputList *list, InputExpander expand, int *lost)
{
    int ignored = 0;
    if (!lost)
        lost = &ignored;
    const bool from_stdin = strcmp(path, "-") == 0;
    // A folder opens as a stream on Linux and fails only at its first read;
    // both platforms refuse it with the same words before.
    const uint32_t attributes = from_stdin ? PLATFORM_ATTR_INVALID : platform_file_attributes(path);
    if (attributes != PLATFORM_ATTR_INVALID && (attributes & PLATFORM_ATTR_DIRECTORY))
        return input_list_append_failure(list, path, strerror(EISDIR), INPUT_LIST_UNREADABLE, lost) == 0 ? 1 : 0;
    FILE *file = from_stdin ? platform_binary_stdin() : fopen(path, "rb");
    if (!file) {
        const char *reason = strerror(errno);
        return input_list_append_failure(list, path, reason, INPUT_LIST_UNREADABLE, lost) == 0 ? 1 : 0;
    }
    int failed = 0;
    int listed = expand_names_of(file, path, flags, list, expand, lost, &failed);
    if (!from_stdin)
        fclose(file);
    if (failed != 0 && input_list_append_failure(list, path, strerror(failed), INPUT_LIST_UNREADABLE, lost) == 0)
        listed++;
    return listed;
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
    // The arguments that the walk expands as plain names: neither options
    // nor patterns.
    auto plain = [](const char *arg) { return arg[0] != '-' && !strpbrk(arg, "*?"); };
    int count = 0;
    for (int i = 1; i < argc; i++)
        count += plain(argv[i]);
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
        if (plain(argv[i]))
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
