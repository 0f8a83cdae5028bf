// Fuzz target for the argument walk, directory_part and base_name over
// arbitrary argument vectors. The input is split at its NUL bytes into
// argv[0], argv[1], ...; the options are read against a model of the
// letters and the long options, and when none is refused the inputs are
// walked with a stand-in for the expansion that touches no file: it appends a number of entries that the argument's
// first byte decides, each named by the argument and numbered by its place
// among the arguments, and checks that it is handed the run's list. Every
// argument is also taken as a pattern by directory_part, in heap buffers of
// exactly the size the expansion passes and of every smaller size down to
// 2, and as a path by base_name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "cli/cli_detail.h"
#include "platform/platform.h"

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
static int64_t argument_number;

// Appends (first byte % 4) entries for an argument, each a copy of it with
// the argument's number as its size; an argument whose first byte is '?'
// also loses one to want of memory, as a pattern's expansion may.
static int fake_expand(const char *arg, int, InputList *to, int *lost)
{
    check(to == &list, "expansion not handed the run's list");
    const int want = static_cast<unsigned char>(arg[0]) % 4;
    const size_t len = strlen(arg);
    for (int i = 0; i < want; i++) {
        char *copy = static_cast<char *>(tool_alloc(len + 1));
        check(copy != nullptr, "no memory for an entry");
        memcpy(copy, arg, len + 1);
        check(input_list_append(to, copy, nullptr, argument_number, lost) == 0, "an entry not appended");
    }
    if (arg[0] == '?')
        *lost |= INPUT_LOST_NO_MEMORY;
    argument_number++;
    return want;
}

static void check_directory_part(const char *pattern)
{
    const size_t len = strlen(pattern);
    for (size_t size = len + 1; size >= 2; size--) {
        char *dst = static_cast<char *>(malloc(size));
        check(dst != nullptr, "no memory for the buffer");
        const char *name = nullptr;
        const int n = directory_part(dst, size, pattern, &name);
        check(n >= 1 && static_cast<size_t>(n) == strlen(dst), "length other than the text's");
        check(static_cast<size_t>(n) < size, "directory part longer than its buffer");
        // Only the first size - 1 characters are looked at.
        const size_t seen = len < size - 1 ? len : size - 1;
        size_t last = seen;
        for (size_t i = 0; i < seen; i++) {
            if (is_separator(pattern[i]))
                last = i;
        }
        check(name == (last == seen ? pattern : pattern + last + 1), "a last component that does not follow the separator");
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
    if (!strchr(path, '/') || PATH_BACKSLASH_SEPARATES)
        check(!strchr(name, '\\'), "base name with a backslash where it separates");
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

    // What the walk must come to, worked out argument by argument: the
    // settings, the losses, and for each entry the number of the input
    // argument it came from.
    RunSettings want;
    int want_lost = 0;
    std::vector<int64_t> want_from;
    int64_t inputs = 0;
    bool refused = false;
    bool reads_list = false;    // the walk would read a file: it is left out
    bool checks_expect = false; // --expect, whose values the unit tests check
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') {
            // The long options that take no value; any other is refused.
            if (strcmp(arg, "--help") == 0)
                want.show_help = true;
            else if (strcmp(arg, "--version") == 0)
                want.show_version = true;
            else if (strcmp(arg, "--recursive") == 0 || strcmp(arg, "--paths") == 0)
                want.paths = true;
            else if (strncmp(arg, "--files0-from=", 14) == 0 && arg[14])
                reads_list = true;
            else if (strncmp(arg, "--expect=", 9) != 0)
                refused = true;
            else
                checks_expect = true;
            continue;
        }
        if (arg[0] == '-') {
            for (const char *p = arg + 1; *p; p++) {
                switch (*p) {
                case 'R': want.paths = true; break;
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
        for (int n = static_cast<unsigned char>(arg[0]) % 4; n > 0; n--)
            want_from.push_back(inputs);
        if (arg[0] == '?')
            want_lost |= INPUT_LOST_NO_MEMORY;
        inputs++;
    }

    RunSettings settings;
    int lost = 0;
    argument_number = 0;
    const int read = read_options(argc, argv.data(), &settings);
    if (refused)
        check(read == -1, "an unknown option taken");
    else if (!checks_expect)
        check(read == 0, "a known option refused");
    if (read == 0 && !reads_list) {
        check(settings.show_version == want.show_version && settings.paths == want.paths,
              "--version or --paths differs");
        walk_inputs(argc, argv.data(), &settings, &list, fake_expand, &lost);
    } else {
        want_from.clear();
        want_lost = 0;
    }
    check(list.count == static_cast<int>(want_from.size()), "entry count differs");
    check(list.capacity >= list.count, "more entries than room");
    check(lost == want_lost, "losses differ");
    check(read != 0 || (settings.mode == want.mode && settings.verbose == want.verbose &&
                        settings.all_blocks == want.all_blocks && settings.ignore_special == want.ignore_special &&
                        settings.quiet == want.quiet && settings.show_help == want.show_help),
          "settings differ");
    for (int i = 0; i < list.count; i++)
        check(list.entries[i].size == want_from[i], "an entry out of the arguments' order");
    input_list_release(&list);
    tool_free(settings.expects);

    for (int i = 0; i < argc; i++) {
        check_directory_part(argv[i]);
        check_base_name(argv[i]);
    }
    return 0;
}
