// One run of the tool, start to end: the run record, the argument walk, the
// banner and help text, the default report mode, the scan loop and the
// comparison, and the release of everything the run held.
#include "cli/cli.h"
#include "cli/cli_detail.h"

#include "platform/platform.h"

void scan_run_release(ScanRun *run)
{
    input_list_release(&run->inputs);
    tool_free(run->settings.expects);
    run->settings.expects = nullptr;
    run->settings.expect_count = 0;
    info_list_release(&run->collected);
    tool_free(run->buffer.bytes);
    run->buffer = FileBuffer{};
}

// The run itself, on a run record that cli_run releases.
static int run_tool(ScanRun *run, int argc, char **argv)
{
    // A refused option ends the run before any input is looked at.
    if (read_options(argc, argv, &run->settings) != 0)
        return -4;
    const RunSettings *settings = &run->settings;

    // --version: the banner alone, whatever else the arguments ask for.
    if (settings->show_version) {
        print_banner(stdout);
        return check_report_written(run, true) != 0 ? 4 : 0;
    }
    // The help text reads no input, and so no list of names either, which
    // might wait for its writer.
    if (!settings->show_help) {
        // Plain names are checked ahead only where the walk looks at them
        // (see expand_input).
        AttributesAhead ahead = {};
        if (settings->recursive || !PLATFORM_CHECKS_AT_OPEN)
            attributes_ahead_read(argc, argv, run_threads(), &ahead);
        run->inputs.ahead = &ahead;
        walk_inputs(argc, argv, settings, &run->inputs, expand_input, &run->lost);
        run->inputs.ahead = nullptr;
        attributes_ahead_release(&ahead);
        // The first two inputs decide the help for none and the mode for
        // more than one: they are checked now.
        input_list_settle(&run->inputs, 2);
    }

    // Whatever goes to standard output, the banner and the help text
    // included, must arrive: a run whose output is lost ends with 4.
    // With --json, standard output holds the document alone: a run without
    // input gives one that says so, and the banner of -v goes to standard
    // error.
    if (settings->json && !settings->show_help) {
        if (settings->verbose)
            print_banner(verbose_stream(run));
        if (run->inputs.count == 0) {
            json_document_begin(run);
            print_no_input();
            json_document_end(run, -4);
            return check_report_written(run, true) != 0 ? 4 : -4;
        }
    } else if (run->inputs.count == 0 || settings->show_help || settings->verbose) {
        print_banner(stdout);
    }
    if (run->inputs.count == 0 || settings->show_help) {
        print_help(program_name(argc, argv, ""));
        if (check_report_written(run, true) != 0)
            return 4;
        if (settings->show_help)
            return 0;
        print_no_input();
        return -4;
    }

    // A file that was named but is never checked must not let the run end as
    // if all were fine: it counts as a file that could not be accessed. (The
    // failed allocation has been reported where it happened.)
    if (run->lost)
        run->outcome |= OUTCOME_ACCESS_FAILED;
    if (run->settings.mode == MODE_UNSET)
        run->settings.mode = run->inputs.count > 1 ? MODE_COMPACT : MODE_NICE;
    if (settings->json)
        json_document_begin(run);
    scan_inputs(run);
    // The whole report has reached standard output before the summary
    // speaks of it, and nothing goes there after but the end of the JSON
    // document, which must arrive as well.
    if ((run->outcome & OUTCOME_WRITE_FAILED) || check_report_written(run, true) != 0)
        return 4;
    const int status = compare_versions(settings, run->inputs.count - run->inputs.directories, &run->collected,
                                        run->outcome);
    if (settings->json) {
        json_document_end(run, status);
        if (check_report_written(run, true) != 0)
            return 4;
    }
    return status;
}

int cli_run(int argc, char **argv)
{
    ScanRun run = {};
    const int status = run_tool(&run, argc, argv);
    scan_run_release(&run);
    return status;
}
