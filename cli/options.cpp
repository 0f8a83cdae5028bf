// Start-up of a run: the option walk, the banner and help text, the default
// report mode and the hand-over to the scan loop and the comparison.
#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "text/text.h"

const ReportModeInfo report_modes[4] = {
    { render_nice,       true,  "%s : ", 0,  "%s : ", false },  /* MODE_NICE */
    { render_compact,    false, "%-30s", 30, "%s ",   false },  /* MODE_COMPACT */
    { render_raw,        true,  "%s : ", 0,  "%s : ", true },   /* MODE_RAW */
    { render_sw_version, false, "%s : ", 0,  "%s : ", false },  /* MODE_SW_VERSION */
};
static_assert(sizeof report_modes / sizeof report_modes[0] == MODE_UNSET);

// The input list and the collected blocks of the run. They live in static
// storage because their texts and nodes live until the process ends.
static InputList inputs;
static InfoList collected;

// Writing to standard output has failed during this run, and it was said.
static bool write_failed;

int check_report_written(bool flush)
{
    if (write_failed)
        return -1;
    const bool flush_failed = flush && fflush(stdout) != 0;
    if (!flush_failed && !ferror(stdout))
        return 0;
    // A write that failed earlier is tried once more with what is still
    // held, so that the system's text is that of this stream's failure.
    if (!flush_failed)
        fflush(stdout);
    char *text = system_error_text();
    write_failed = true;
    report_diagnostic("Can't write the report (%s)\n", text);
    release_system_error_text(text);
    return -1;
}

// Applies the option letters of one argument (the text after its "-").
// Letters outside the table are skipped without a word.
static void apply_option_letters(RunSettings *settings, const char *letters)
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
        default: break;
        }
    }
}

void walk_arguments(int argc, char **argv, RunSettings *settings, InputList *list, InputExpander expand,
                    int *lost)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            apply_option_letters(settings, arg + 1);
            continue;
        }
        expand(arg, list, lost);
    }
}

static void print_banner()
{
    char version[32];
    printf("This is vnxversion (%s)\n", format_sw_version(version, sizeof version, &self_block));
}

static void print_help(const char *program)
{
    printf("usage: %s [options] <filepath>\n", program);
    printf("       Options: -n  nice info (default for single file)\n");
    printf("                -c  compact info (default for multiple files)\n");
    printf("                -r  raw info\n");
    printf("                -s  software version only\n");
    printf("                -q  quiet: don't show summary\n");
    printf("                -v  verbose\n");
    printf("                -h  show this help\n");
    printf("                -a  try to find ALL version information blocks\n");
    printf("                -i  ignore special tools\n");
    printf("       Return Values: 0  all fine\n");
    printf("                      1  different software versions\n");
    printf("                      2  no version info in a file\n");
    printf("                      3  incompatible version info in a file\n");
    printf("                      4  failed to access a file\n");
    printf("       Example: %s vnx*.exe qln*.vnx\n", program);
}

// The tool itself keeps all of it to the end.
void cli_release_run()
{
    input_list_release(&inputs);
    while (InfoNode *n = collected.head) {
        collected.head = n->next;
        tool_free(n);
    }
    collected.tail = nullptr;
    collected.count = 0;
    scan_release_buffer();
}

int cli_run(int argc, char **argv)
{
    RunSettings settings;
    int lost = 0; // InputLoss bits: inputs named but not listed

    cli_release_run();
    write_failed = false;
    walk_arguments(argc, argv, &settings, &inputs, expand_input, &lost);

    // Whatever goes to standard output, the banner and the help text
    // included, must arrive: a run whose output is lost ends with 4.
    if (inputs.count == 0 || settings.show_help || settings.verbose)
        print_banner();
    if (inputs.count == 0 || settings.show_help) {
        print_help(program_name(argc, argv, ""));
        if (check_report_written(true) != 0)
            return 4;
        if (settings.show_help)
            return 0;
        report_diagnostic("\nNo input files!\n");
        return -4;
    }

    // A file that was named but is never checked must not let the run end as
    // if all were fine: it counts as a file that could not be accessed. (The
    // failed allocation has been reported where it happened.)
    int outcome = 0;
    if (lost)
        outcome |= OUTCOME_ACCESS_FAILED;
    if (settings.mode == MODE_UNSET)
        settings.mode = inputs.count > 1 ? MODE_COMPACT : MODE_NICE;
    outcome |= scan_inputs(&settings, &inputs, &collected);
    // The whole report has reached standard output before the summary
    // speaks of it, and nothing goes there after.
    if ((outcome & OUTCOME_WRITE_FAILED) || check_report_written(true) != 0)
        return 4;
    return compare_versions(&settings, inputs.count, &collected, outcome);
}
