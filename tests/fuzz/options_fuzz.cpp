// Fuzz target for the argument walk, directory_part and base_name over
// arbitrary argument vectors. The input is split at its NUL bytes into
// argv[0], argv[1], ...; the walk runs with a stand-in for the expansion
// that touches no file: it lists a number of entries that the argument's
// first byte decides, up to the room it is given, and checks that the room
// and the slots it is handed are the InputList's free ones. Every argument
// is also taken as a pattern by directory_part, in heap buffers of exactly
// the size the expansion passes and of every smaller size down to 2, and as
// a path by base_name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/cli.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "options_fuzz: %s\n", what);
        abort();
    }
}

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

static InputList list;
static char listed_text[] = "listed";

// Lists (first byte % 4) entries of an argument, at most room; an argument
// whose first byte is '*' also loses one to want of room, and '?' one to
// want of memory, as a pattern's expansion may.
static int fake_expand(const char *arg, char **slots, int room, int *lost, int64_t *sizes)
{
    check(room >= 1 && room <= INPUT_LIST_SLOTS, "expansion called with a room outside 1..1024");
    check(slots == list.paths + list.count, "expansion not handed the first free slot");
    check(sizes == list.sizes + list.count, "expansion not handed the first free slot's size");
    check(room == INPUT_LIST_SLOTS - list.count, "room is not the number of free slots");
    int want = static_cast<unsigned char>(arg[0]) % 4;
    int n = want < room ? want : room;
    for (int i = 0; i < n; i++) {
        slots[i] = listed_text;
        sizes[i] = i;
    }
    if (arg[0] == '*' || want > room)
        *lost |= INPUT_LOST_NO_ROOM;
    if (arg[0] == '?')
        *lost |= INPUT_LOST_NO_MEMORY;
    return n;
}

static void check_directory_part(const char *pattern)
{
    const size_t len = strlen(pattern);
    for (size_t size = len + 1; size >= 2; size--) {
        char *dst = static_cast<char *>(malloc(size));
        check(dst != nullptr, "no memory for the buffer");
        const int n = directory_part(dst, size, pattern);
        check(n >= 1 && static_cast<size_t>(n) == strlen(dst), "length other than the text's");
        check(static_cast<size_t>(n) < size, "directory part longer than its buffer");
        // Only the first size - 1 characters are looked at.
        const size_t seen = len < size - 1 ? len : size - 1;
        size_t last = seen;
        for (size_t i = 0; i < seen; i++) {
            if (is_separator(pattern[i]))
                last = i;
        }
        if (last == seen)
            check(strcmp(dst, ".") == 0, "no separator but a directory part other than \".\"");
        else if (last == 0)
            check(n == 1 && dst[0] == pattern[0], "a pattern at the root without its lone separator");
        else
            check(static_cast<size_t>(n) == last && memcmp(dst, pattern, last) == 0,
                  "directory part other than the text before the last separator");
        free(dst);
        // Every size for short patterns; for long ones the two the
        // expansion and a near miss use, and the smallest.
        if (len > 64 && size == len)
            size = 3;
    }
}

static void check_base_name(const char *path)
{
    const char *name = base_name(path);
    const size_t len = strlen(path);
    check(name >= path && name <= path + len, "base name outside the path");
    check(!strchr(name, '/'), "base name with a slash");
    if (!strchr(path, '/'))
        check(!strchr(name, '\\'), "base name with a backslash though the path holds no slash");
    check(name == path || is_separator(name[-1]), "base name that does not follow a separator");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char *> argv;
    for (size_t at = 0; at < text.size();) {
        argv.push_back(&text[at]);
        at += strlen(&text[at]) + 1;
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    // What the walk must come to, worked out argument by argument.
    RunSettings want;
    int want_count = 0, want_lost = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            for (const char *p = arg + 1; *p; p++) {
                switch (*p) {
                case 'a': want.all_blocks = true; break;
                case 'c': want.mode = MODE_COMPACT; break;
                case 'h': want.show_help = true; break;
                case 'i': want.ignore_special = true; break;
                case 'n': want.mode = MODE_NICE; break;
                case 'q': want.quiet = true; break;
                case 'r': want.mode = MODE_RAW; break;
                case 's': want.mode = MODE_SW_VERSION; break;
                case 'v': want.verbose = true; break;
                }
            }
            continue;
        }
        const int room = INPUT_LIST_SLOTS - want_count;
        if (room == 0) {
            want_lost |= INPUT_LOST_NO_ROOM;
            continue;
        }
        const int n = static_cast<unsigned char>(arg[0]) % 4;
        want_count += n < room ? n : room;
        if (arg[0] == '*' || n > room)
            want_lost |= INPUT_LOST_NO_ROOM;
        if (arg[0] == '?')
            want_lost |= INPUT_LOST_NO_MEMORY;
    }

    RunSettings settings;
    int lost = 0;
    memset(&list, 0, sizeof list);
    walk_arguments(argc, argv.data(), &settings, &list, fake_expand, &lost);
    check(list.count == want_count, "entry count differs");
    check(lost == want_lost, "losses differ");
    check(settings.mode == want.mode && settings.verbose == want.verbose && settings.all_blocks == want.all_blocks &&
              settings.ignore_special == want.ignore_special && settings.quiet == want.quiet &&
              settings.show_help == want.show_help,
          "settings differ");
    for (int i = 0; i < list.count; i++)
        check(list.paths[i] == listed_text && list.sizes[i] >= 0, "a slot not written by the expansion");

    for (int i = 0; i < argc; i++) {
        check_directory_part(argv[i]);
        check_base_name(argv[i]);
    }
    return 0;
}
