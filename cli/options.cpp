// The argument walk: first every option into the run's settings, then every
// other argument handed to the input expansion, in the order of the
// arguments. Option letters follow one another in one argument after a
// "-"; a long option is one argument that begins with "--", looked up in
// the table of long options.
#include "cli/cli_detail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// -R and --recursive: folders are walked, and the files found are named by
// their paths.
int apply_recursive(RunSettings *settings, const char *)
{
    settings->recursive = true;
    settings->paths = true;
    return 0;
}

// Applies the option letters of one argument (the text after its "-").
// Letters outside the table are skipped without a word.
void apply_option_letters(RunSettings *settings, const char *letters)
{
    for (const char *p = letters; *p; p++) {
        switch (*p) {
        case 'a': settings->all_blocks = true; break;
        case 'c': settings->mode = MODE_COMPACT; break;
        case 'h': settings->show_help = true; break;
        case 'i': settings->ignore_special = true; break;
        case 'n': settings->mode = MODE_NICE; break;
        case 'q': settings->quiet = true; break;
        case 'r': settings->mode = MODE_RAW; break;
        case 's': settings->mode = MODE_SW_VERSION; break;
        case 'v': settings->verbose = true; break;
        case 'R': apply_recursive(settings, nullptr); break;
        default: break;
        }
    }
}

// Whether a long option takes a value after "=".
enum OptionValue {
    VALUE_NONE,     // "--name" alone; "--name=..." is refused
    VALUE_REQUIRED, // "--name=value" with a value that is not empty
};

// One row of the table of long options: its name without the "--", whether
// it takes a value, and what it does to the settings. apply returns 0, or
// -1 when it refused the value, which it has then told on the diagnostic
// channel.
struct LongOption {
    const char *name;
    int value; // OptionValue
    int (*apply)(RunSettings *settings, const char *value);
};

int apply_help(RunSettings *settings, const char *)
{
    settings->show_help = true;
    return 0;
}

int apply_version(RunSettings *settings, const char *)
{
    settings->show_version = true;
    return 0;
}

int apply_paths(RunSettings *settings, const char *)
{
    settings->paths = true;
    return 0;
}

// The list is read where the option stands among the inputs (walk_inputs);
// here its value has only to be there.
int apply_files0_from(RunSettings *, const char *)
{
    return 0;
}

// Reads "[GROUP:]VERSION": GROUP a decimal number from 0 to 4294967295,
// VERSION a text of 1 to SW_VERSION_MIN_SIZE - 1 bytes (no software version
// string is longer), and appends it to the settings' expectations.
int apply_expect(RunSettings *settings, const char *value)
{
    uint32_t group = 0;
    const char *version = value;
    const char *colon = strchr(value, ':');
    if (colon) {
        // Digits alone: no sign, no blank, no base prefix that strtoul
        // would take.
        bool digits = colon > value && colon - value <= 10;
        for (const char *p = value; p < colon && digits; p++)
            digits = *p >= '0' && *p <= '9';
        errno = 0;
        const unsigned long long n = digits ? strtoull(value, nullptr, 10) : 0;
        if (!digits || errno != 0 || n > UINT32_MAX) {
            report_diagnostic("Bad value for --expect: %s (the group is a number from 0 to 4294967295)\n", value);
            return -1;
        }
        group = static_cast<uint32_t>(n);
        version = colon + 1;
    }
    const size_t len = strlen(version);
    if (len == 0 || len >= SW_VERSION_MIN_SIZE) {
        report_diagnostic("Bad value for --expect: %s (the version is a software version string such as R.2020.09.000128638)\n",
                          value);
        return -1;
    }
    // One more slot than before: the number of --expect is that of the
    // arguments, so the copies cost nothing that counts.
    const int count = settings->expect_count;
    Expectation *grown = static_cast<Expectation *>(tool_alloc((static_cast<size_t>(count) + 1) * sizeof(Expectation)));
    if (!grown) {
        report_diagnostic("Out of Memory: Can't allocate %llu bytes\n",
                          static_cast<unsigned long long>(count + 1) * sizeof(Expectation));
        return -1;
    }
    if (count)
        memcpy(grown, settings->expects, static_cast<size_t>(count) * sizeof(Expectation));
    tool_free(settings->expects);
    grown[count] = Expectation{ group, version };
    settings->expects = grown;
    settings->expect_count = count + 1;
    return 0;
}

int apply_json(RunSettings *settings, const char *)
{
    settings->json = true;
    return 0;
}

const LongOption long_options[] = {
    { "help",        VALUE_NONE,     apply_help },
    { "version",     VALUE_NONE,     apply_version },
    { "recursive",   VALUE_NONE,     apply_recursive },
    { "paths",       VALUE_NONE,     apply_paths },
    { "files0-from", VALUE_REQUIRED, apply_files0_from },
    { "expect",      VALUE_REQUIRED, apply_expect },
    { "json",        VALUE_NONE,     apply_json },
};

// Applies the long option arg ("--name" or "--name=value"). Returns 0, or
// -1 after telling on the diagnostic channel that the option is unknown,
// lacks its value or has one it does not take, or that apply refused it.
int apply_long_option(RunSettings *settings, const char *arg, const char *program)
{
    const char *name = arg + 2;
    const char *equals = strchr(name, '=');
    const size_t name_len = equals ? static_cast<size_t>(equals - name) : strlen(name);
    for (const LongOption &o : long_options) {
        if (strlen(o.name) != name_len || memcmp(o.name, name, name_len) != 0)
            continue;
        if (o.value == VALUE_NONE && equals) {
            report_diagnostic("Option --%s takes no value: %s (%s -h lists the options)\n", o.name, arg, program);
            return -1;
        }
        if (o.value == VALUE_REQUIRED && (!equals || equals[1] == '\0')) {
            report_diagnostic("Option --%s needs a value (%s -h lists the options)\n", o.name, program);
            return -1;
        }
        return o.apply(settings, equals ? equals + 1 : nullptr);
    }
    report_diagnostic("Unknown option %s (%s -h lists the options)\n", arg, program);
    return -1;
}

// Whether arg is a long option: "--" and at least one more character. "--"
// alone holds no option letter and, as any other argument of "-" and
// letters outside the table, does nothing.
bool is_long_option(const char *arg)
{
    return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0';
}

} // namespace

int read_options(int argc, char **argv, RunSettings *settings)
{
    const char *program = program_name(argc, argv, "");
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        if (!is_long_option(arg)) {
            apply_option_letters(settings, arg + 1);
            continue;
        }
        if (apply_long_option(settings, arg, program) != 0)
            return -1;
    }
    return 0;
}

void walk_inputs(int argc, char **argv, const RunSettings *settings, InputList *list, InputExpander expand,
                 int *lost)
{
    const int flags = settings->recursive ? EXPAND_RECURSIVE : 0;
    static const char files0_from[] = "--files0-from=";
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strncmp(arg, files0_from, sizeof files0_from - 1) == 0)
            expand_name_list(arg + sizeof files0_from - 1, flags, list, expand, lost);
        else if (arg[0] != '-')
            expand(arg, flags, list, lost);
    }
}
