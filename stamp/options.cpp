// The stamper's command line and its run: the option walk, the help text,
// and stamp_run, which gathers the sources, assembles the block and writes
// the outputs. The sources themselves live in sources.cpp, the outputs in
// output.cpp.
#include "stamp/stamp_detail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// What each key holds, for the help text, in the order of block_fields.
struct KeyHelp {
    // Each key must be one that block_field_by_key finds, since stamp_print_help uses the row it
    // returns without a check.
    const char *key;
    const char *meaning;
};

// Printed in this array's order. The assert below compares only the count of rows with
// BLOCK_FIELD_COUNT, so a misspelt key or a row moved out of place still compiles.
static const KeyHelp key_help[] = {
    { "info_vers",           "format version, 1 to 4 (the same as --format)" },
    { "revision",            "revision of the built source tree, such as 128638" },
    { "last_changed_rev",    "revision of the last change in the built tree" },
    { "last_changed_year",   "date of that last change: year" },
    { "last_changed_month",  "month, 1 to 12" },
    { "last_changed_day",    "day of the month" },
    { "local_modifications", "1: the built tree had local modifications" },
    { "local_split",         "1: the built tree was split" },
    { "local_mixed_rev",     "1: the built tree mixed several revisions" },
    { "repo_url",            "repository URL of the built tree" },
    { "repo_root",           "URL of the repository's root" },
    { "build_user",          "account that ran the build" },
    { "build_host",          "machine that ran the build" },
    { "build_env",           "tool chain: name and version" },
    { "build_year",          "build date: year" },
    { "build_month",         "month, 1 to 12" },
    { "build_day",           "day of the month" },
    { "rel_type",            "release type, such as R (release) or N (nightly build)" },
    { "rel_base_rev",        "revision on which the release is based" },
    { "rel_year",            "release year" },
    { "rel_month",           "release month, 1 to 12" },
    { "rel_servicepack",     "service pack number, 0 for none" },
    { "api_last_changed",    "last-change number of the remote API, 0 for none" },
    { "tvx_driver_ver",      "version of the Travix driver, 0 for none" },
    { "qln_abi_ver",         "version of the Quelon interface, 0 for none" },
    { "debug_compilation",   "1: a debug build" },
    { "build_sec",           "build time of day, seconds after midnight" },
    { "project_name",        "name of the stamped program or project" },
    { "version_group",       "version group: 0 the main product, 1 the update tool" },
    { "rel_candidate",       "release candidate number, 0 for none" },
};
// Fails the build when a field is added to block_fields without a help row, or a row is added
// without a field.
static_assert(sizeof key_help / sizeof key_help[0] == BLOCK_FIELD_COUNT, "one help row per field");

// The value column of the help text for numbers, indexed by BlockFieldShow.
static const char *const value_forms[] = {
    "number, +/-", /* SHOW_SIGNED */
    "number",      /* SHOW_UNSIGNED */
    "number, hex", /* SHOW_HEX */
    "character",   /* SHOW_CHAR */
    "text",        /* SHOW_TEXT: printed with its length instead */
};
// The array is indexed directly by f->show, so its length must reach SHOW_TEXT. A new kind placed
// after SHOW_TEXT would index past the end without this assert noticing.
static_assert(sizeof value_forms / sizeof value_forms[0] == SHOW_TEXT + 1);

// Returns 0 when all the text reached standard output. On a failed write it returns -1 after a
// diagnostic, and stamp_run turns that into a failed exit.
int stamp_print_help(const char *program)
{
    printf("usage: %s [sources] [--format N] [--big-endian] outputs\n", program);
    printf("Writes one version-information block as voredavodi reads it.\n");
    printf("\n");
    printf("Sources of field values, weakest first; a field takes the value of the\n");
    printf("strongest source that gives it, whatever the order of the options:\n");
    printf("  --from-raw FILE    a raw report of one block (voredavodi -r), \"-\" for standard\n");
    printf("                     input; its lines filename, filesize and info_endian are\n");
    // The text goes through printf, so "%%20" prints as "%20".
    printf("                     ignored, its info_vers gives the format version, \"%%20\" in\n");
    printf("                     repo_url and repo_root becomes a space, \"_\" stays \"_\"\n");
    printf("  --from-git         the git work tree in the current folder: revision and\n");
    printf("                     last_changed_rev (the commit count of HEAD), the last-change\n");
    printf("                     date (HEAD's commit date in UTC), local_modifications\n");
    printf("                     (tracked files changed), repo_root (the remote origin, else\n");
    printf("                     file:// and the work tree) and repo_url (repo_root/branch);\n");
    printf("                     a URL is written without its user and password, and a\n");
    printf("                     shallow clone gives a warning, as its commit count is short\n");
    printf("  --build-facts      build_user, build_host, the build date and build_sec: the\n");
    printf("                     time of SOURCE_DATE_EPOCH in UTC when it is set, else now in\n");
    printf("                     local time\n");
    printf("  --set KEY=VALUE    one field (may be given many times; the last one counts)\n");
    printf("Texts of --from-git and --build-facts that are too long for their fields are\n");
    printf("cut, with a warning; fields they fill that the format version lacks are left\n");
    printf("out. The tool chain (build_env) is the build's to name with --set.\n");
    printf("\n");
    printf("Layout:\n");
    printf("  --format N         format version 1 to 4, the same as --set info_vers=N;\n");
    printf("                     default: the raw report's, else 4\n");
    printf("  --big-endian       write numbers big-endian (default: little-endian)\n");
    printf("\n");
    printf("Outputs (at least one; each is written to a new temporary file beside it and\n");
    printf("moved into place only when all are written, so an error leaves every file as\n");
    printf("it was; a symbolic link is followed to the file it names, and a file keeps its\n");
    printf("permissions, owner and group where the system allows):\n");
    printf("  --output FILE      the block's bytes alone\n");
    printf("  --append FILE      an existing file with the block's bytes added at its end;\n");
    printf("                     refused when the file holds a block already, unless\n");
    printf("  --replace          is given: the file's last block is overwritten in place\n");
    printf("                     (it must be of the same format version)\n");
    printf("  --emit-cpp FILE    C++ source that defines the block's bytes as\n");
    printf("  --symbol NAME      extern \"C\" const unsigned char NAME[], kept by the linker;\n");
    printf("                     compile it into the executable, not into a static library\n");
    printf("  --help             this text\n");
    printf("\n");
    printf("Values, as the raw report shows them: numbers in decimal or 0x hexadecimal,\n");
    printf("0 to 4294967295, and where marked +/- also -2147483648 to -1; a character as\n");
    printf("itself or as \\x and hexadecimal digits (\\x52 is R); texts up to the length\n");
    printf("shown. A value for a field that the format version lacks is an error. --set\n");
    printf("takes dates and times only as the reports show them: years 0 to 9999, months\n");
    printf("0 to 12, days 0 to 31, build_sec 0 to 86399; a raw report's values are taken\n");
    printf("as they are.\n");
    printf("\n");
    printf("Keys (format version in brackets when above 1):\n");
    // One row per key. A text field shows its capacity as size - 1, leaving room for the
    // terminator, so a field of size 33 shows "text,  32". A number or character field shows its
    // value_forms entry padded to 11 columns.
    for (const KeyHelp &k : key_help) {
        const BlockField *f = block_field_by_key(k.key);
        if (f->show == SHOW_TEXT)
            printf("  %-20s text, %3d    ", k.key, f->size - 1);
        else
            printf("  %-20s %-11s  ", k.key, value_forms[f->show]);
        // A since above 1 marks a field added in a later format version. For example, since 3
        // prints "[3] " before the meaning.
        if (f->since > 1)
            printf("[%u] %s\n", f->since, k.meaning);
        else
            printf("%s\n", k.meaning);
    }
    printf("\n");
    printf("Exit status: 0 written; 1 the request does not fit (or an output is refused:\n");
    printf("not a regular file, several hard links, one file named twice, a block in the\n");
    printf("file); 2 a source or an output failed. After an error no file is written or\n");
    printf("changed.\n");
    printf("\n");
    printf("Example: %s --from-git --build-facts --set build_env=GNU-12.2.0\n", program);
    printf("           --set rel_type=R --set rel_year=2024 --set rel_month=3\n");
    printf("           --set project_name=fwtool --emit-cpp stamp.cpp --symbol fwtool_stamp\n");
    // A full disk or a closed pipe shows at the latest when the buffer is
    // written out.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        // printf keeps its errors until the buffer is written out, so the check after fflush
        // catches a full disk or a closed pipe. errno is still the one left by that failing write.
        report_diagnostic("voredavodi-stamp: cannot write the help to standard output: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// The keywords of C++20, its alternative tokens included, and the one name
// that the generated source defines itself.
static const char *const taken_names[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
    "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
    "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "wchar_t", "while", "xor", "xor_eq", "VOREDAVODI_STAMP_KEEP",
};

// A C identifier: letters, digits and "_", not starting with a digit.
static bool is_identifier(const char *s)
{
    // An empty name and a name with a leading digit are refused before the loop, so the loop sees
    // only names that may start an identifier.
    if (!*s || (*s >= '0' && *s <= '9'))
        return false;
    for (; *s; s++) {
        char c = *s;
        // Only ASCII letters pass. Bytes from 128 up, which include the bytes of UTF-8 letters,
        // fall outside every range and make the name fail.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// Checks the name that --symbol gives the block in C++ source: an
// identifier that is no keyword and not reserved to the compiler and its
// library (no "__" anywhere; no "_" first, since the array is declared in
// the global namespace). Returns STAMP_OK, or STAMP_BAD_OPTION after a
// message.
static int check_symbol(const char *name)
{
    // The form is checked first, so the keyword and reserved checks see only identifiers. "__x"
    // passes the first two checks and fails the third.
    if (!is_identifier(name)) {
        report_diagnostic("voredavodi-stamp: --symbol %.*s%s: not a C identifier (letters, digits and _, not first a digit)\n",
                         stamp_quote_length(name), name, stamp_quote_tail(name));
        return STAMP_BAD_OPTION;
    }
    // The comparison is exact and case-sensitive: "class" is refused, "Class" passes.
    for (const char *taken : taken_names) {
        if (strcmp(name, taken) == 0) {
            report_diagnostic("voredavodi-stamp: --symbol %s: a keyword of C++, or a name that the generated source uses itself\n",
                             name);
            return STAMP_BAD_OPTION;
        }
    }
    // A leading "_" refuses names such as "_x" and "_Foo". "__" anywhere refuses names such as
    // "a__b".
    if (name[0] == '_' || strstr(name, "__")) {
        report_diagnostic("voredavodi-stamp: --symbol %.*s%s: reserved for the compiler and its library (a name that starts with _ or holds __)\n",
                         stamp_quote_length(name), name, stamp_quote_tail(name));
        return STAMP_BAD_OPTION;
    }
    return STAMP_OK;
}

// Stores the value of an option that takes a file or a name, once.
static int take_once(const char **slot, const char *option, const char *value)
{
    // A second use of the same option is refused even when it names the same file again. The first
    // value is kept, and the run stops on the error.
    if (*slot) {
        report_diagnostic("voredavodi-stamp: %s given twice\n", option);
        return STAMP_BAD_OPTION;
    }
    *slot = value;
    return STAMP_OK;
}

// --big-endian: the numbers of the block are written big-endian.
static int write_big_endian(StampRequest *request, const char *, int)
{
    // This can only switch to big-endian. The little-endian default comes from stamp_parse_options
    // before any option is applied.
    request->order = BLOCK_BIG_ENDIAN;
    return STAMP_OK;
}

// --set KEY=VALUE, the value at argv[index].
static int set_field(StampRequest *request, const char *value, int index)
{
    // Each assignment goes into the SOURCE_SET values, the strongest source. index is the argv
    // position of the value, not of the option.
    return stamp_set_assignment(&request->values[SOURCE_SET], value, index);
}

// --format N, the value at argv[index]: --set info_vers=N.
static int set_format(StampRequest *request, const char *value, int index)
{
    // --format writes into the same values and the same field as --set info_vers. Both options
    // therefore fill one slot of SOURCE_SET.
    StampValues *set = &request->values[SOURCE_SET];
    const BlockField *f = block_field_by_key("info_vers");
    // The value is parsed as the info_vers field's kind allows; the range of format versions is
    // left to the parse and to stamp_assemble.
    int r = stamp_parse_value(&set->block, f, value);
    // The origin is recorded only for a value that parsed. f - block_fields is the field's index
    // in block_fields, which is also the index into origin.
    if (r != STAMP_OK)
        stamp_report_value_error(r, "--format", f->key, value);
    else
        set->origin[f - block_fields] = index;
    return r;
}

// --symbol NAME, once taken.
static int check_symbol_option(StampRequest *, const char *value, int)
{
    // By the time this runs, the "taken once" part has already stored the name in request->symbol.
    // A second --symbol is refused as given twice before it reaches this check.
    return check_symbol(value);
}

// One option of the command line: its name, whether the next argument is
// its value, and what it sets: a flag, a file or name taken once, and what
// more is done with it (applied in this order; each part may be absent).
struct StampOption {
    const char *name;
    bool takes_value;
    // A pointer to a bool member of StampRequest, set to true through request->*flag. It is null
    // for options that set no flag.
    bool StampRequest::*flag;
    // A pointer to a const char * member that take_once fills with the option's value.
    const char *StampRequest::*once;
    int (*apply)(StampRequest *request, const char *value, int index); // index: the value's in argv
};

// Options are found by exact name. "--set=x" finds no row and is reported as an unknown option,
// and "-s" matches nothing.
static const StampOption stamp_options[] = {
    // name            value  flag                         taken once               more
    { "--help",        false, &StampRequest::help,         nullptr,                 nullptr },
    { "-h",            false, &StampRequest::help,         nullptr,                 nullptr },
    { "--from-git",    false, &StampRequest::from_git,     nullptr,                 nullptr },
    { "--build-facts", false, &StampRequest::build_facts,  nullptr,                 nullptr },
    { "--big-endian",  false, nullptr,                     nullptr,                 write_big_endian },
    { "--replace",     false, &StampRequest::replace,      nullptr,                 nullptr },
    { "--set",         true,  nullptr,                     nullptr,                 set_field },
    { "--format",      true,  nullptr,                     nullptr,                 set_format },
    { "--from-raw",    true,  nullptr,                     &StampRequest::raw_path, nullptr },
    { "--output",      true,  nullptr,                     &StampRequest::output,   nullptr },
    { "--append",      true,  nullptr,                     &StampRequest::append,   nullptr },
    { "--emit-cpp",    true,  nullptr,                     &StampRequest::emit_cpp, nullptr },
    { "--symbol",      true,  nullptr,                     &StampRequest::symbol,   check_symbol_option },
};

// The row of the option named arg, or null.
static const StampOption *find_option(const char *arg)
{
    for (const StampOption &o : stamp_options) {
        if (strcmp(arg, o.name) == 0)
            return &o;
    }
    return nullptr;
}

// Returns STAMP_OK, STAMP_BAD_OPTION or whatever an apply call returned. When --help was given,
// the checks after the walk are skipped.
int stamp_parse_options(int argc, char **argv, StampRequest *request)
{
    // Zeroing makes every flag false and every file slot null, so the null tests below mean "not
    // given". order must be set after this, because the zeroed value is not relied on as
    // little-endian.
    memset(request, 0, sizeof *request);
    request->order = BLOCK_LITTLE_ENDIAN;
    // Each source's values carry the option name used in its messages. The raw source gets its
    // name only after the walk, from raw_path.
    stamp_clear_values(&request->values[SOURCE_RAW], nullptr);
    stamp_clear_values(&request->values[SOURCE_GIT], "--from-git");
    stamp_clear_values(&request->values[SOURCE_FACTS], "--build-facts");
    stamp_clear_values(&request->values[SOURCE_SET], "--set");

    // Options are applied in command-line order. The first failure ends the walk, and no later
    // argument is looked at.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const StampOption *o = find_option(arg);
        if (!o) {
            // A lone "-" has arg[1] equal to NUL, so it is reported as an unexpected argument
            // rather than an unknown option.
            if (arg[0] == '-' && arg[1])
                report_diagnostic("voredavodi-stamp: unknown option %.*s%s (voredavodi-stamp --help lists the options)\n",
                                 stamp_quote_length(arg), arg, stamp_quote_tail(arg));
            else
                report_diagnostic("voredavodi-stamp: unexpected argument %.*s%s: files are named by options (voredavodi-stamp --help)\n",
                                 stamp_quote_length(arg), arg, stamp_quote_tail(arg));
            return STAMP_BAD_OPTION;
        }
        const char *value = nullptr;
        // The next argument is taken as the value whatever it looks like. "--set --output" takes
        // "--output" as the assignment.
        if (o->takes_value) {
            if (i + 1 >= argc) {
                report_diagnostic("voredavodi-stamp: %s needs a value\n", arg);
                return STAMP_BAD_OPTION;
            }
            // Advancing i keeps the value from being read as an option, and apply receives the
            // value's own index.
            value = argv[++i];
        }
        int r = STAMP_OK;
        // The parts run in the order flag, once, apply. The flag is set even when a later part
        // fails, but a failure ends the parse anyway.
        if (o->flag)
            request->*o->flag = true;
        if (o->once)
            r = take_once(&(request->*o->once), arg, value);
        // apply runs only when the once part succeeded, so a repeated --symbol is refused before
        // its name is checked.
        if (r == STAMP_OK && o->apply)
            r = o->apply(request, value, i);
        if (r != STAMP_OK)
            return r;
    }
    // With --help, none of the output checks below run, so "--help" alone is accepted.
    if (request->help)
        return STAMP_OK;

    // "-" is shown as "<stdin>" in the raw source's messages. Without --from-raw the name stays
    // null.
    request->values[SOURCE_RAW].name =
        request->raw_path && strcmp(request->raw_path, "-") == 0 ? "<stdin>" : request->raw_path;
    // The cross-option checks run in this order, and only the first one that fails is reported.
    if (request->emit_cpp && !request->symbol) {
        report_diagnostic("voredavodi-stamp: --emit-cpp needs --symbol NAME\n");
        return STAMP_BAD_OPTION;
    }
    if (request->symbol && !request->emit_cpp) {
        report_diagnostic("voredavodi-stamp: --symbol needs --emit-cpp FILE\n");
        return STAMP_BAD_OPTION;
    }
    if (request->replace && !request->append) {
        report_diagnostic("voredavodi-stamp: --replace needs --append FILE\n");
        return STAMP_BAD_OPTION;
    }
    if (!request->output && !request->append && !request->emit_cpp) {
        report_diagnostic("voredavodi-stamp: nothing to write: give --output, --append or --emit-cpp (voredavodi-stamp --help)\n");
        return STAMP_BAD_OPTION;
    }
    // Two outputs to one file would share one temporary file.
    const char *targets[] = { request->output, request->append, request->emit_cpp };
    // The three outputs give three pairs, each tested once. A null slot never matches.
    for (int a = 0; a < 3; a++) {
        for (int b = a + 1; b < 3; b++) {
            if (targets[a] && targets[b] && strcmp(targets[a], targets[b]) == 0) {
                report_diagnostic("voredavodi-stamp: %s is named by two outputs\n", targets[a]);
                return STAMP_BAD_OPTION;
            }
        }
    }
    return STAMP_OK;
}

// The steps run in a fixed order: parse, help, the raw report, git, build facts, assemble,
// serialize, write. Each step runs only when every step before it gave STAMP_OK, and the first
// failure decides the exit status.
int stamp_run(int argc, char **argv)
{
    StampRequest request;
    const char *program = program_name(argc, argv, "voredavodi-stamp");
    // With no arguments at all, the help is printed but the run exits as a bad request, since
    // nothing was asked for. A failed help write gives the failed exit instead.
    if (argc <= 1)
        return stamp_print_help(program) == 0 ? STAMP_EXIT_BAD_REQUEST : STAMP_EXIT_FAILED;

    int r = stamp_parse_options(argc, argv, &request);
    if (r == STAMP_OK && request.help)
        return stamp_print_help(program) == 0 ? STAMP_EXIT_OK : STAMP_EXIT_FAILED;
    // The sources are read in this order whatever order their options came in. A source's strength
    // comes from its slot in values, not from when it was read.
    if (r == STAMP_OK && request.raw_path)
        r = stamp_read_raw(&request.values[SOURCE_RAW], request.raw_path);
    if (r == STAMP_OK && request.from_git)
        r = stamp_git_facts(&request.values[SOURCE_GIT], ".");
    if (r == STAMP_OK && request.build_facts)
        r = stamp_build_facts(&request.values[SOURCE_FACTS], getenv("SOURCE_DATE_EPOCH"));

    VersionInfoBlock block;
    unsigned char bytes[BLOCK_RECORD_SIZE];
    // size stays 0 unless serialization runs, and it is used only in the same branch as
    // block_serialize.
    int size = 0;
    if (r == STAMP_OK)
        r = stamp_assemble(&request, &block);
    if (r == STAMP_OK) {
        // The assembled version is 1..4, so the block always fits.
        size = block_serialize(&block, request.order, bytes, sizeof bytes);
        r = stamp_write_outputs(&request, &block, bytes, size);
    }

    // I/O, git and memory failures map to the failed exit. Every other result, STAMP_BAD_OPTION
    // and value errors among them, maps to the bad-request exit.
    switch (r) {
    case STAMP_OK:
        return STAMP_EXIT_OK;
    case STAMP_IO_FAILED:
    case STAMP_GIT_FAILED:
    case STAMP_NO_MEMORY:
        return STAMP_EXIT_FAILED;
    default:
        return STAMP_EXIT_BAD_REQUEST;
    }
}
