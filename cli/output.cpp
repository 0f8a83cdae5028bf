// Everything a run of the tool prints but the summary: the banner, the help
// text, and for each input its separator, reports, verbose line and
// diagnostics, each with the complete text that it prints. The report modes
// are a table here: their renderers and how their diagnostics name a file.
#include "cli/cli_detail.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// One row of the renderer table: a report mode and the facts that go with it.
struct ReportModeInfo {
    Renderer render;
    Renderer render_path;    // the renderer for files named by their paths (--paths)
    bool separator;          // an empty line before every input but the first
    const char *name_prefix; // printf format of the file name before a diagnostic
    // The width of the name prefix's column, or 0 when it has none, and the
    // format for a name that fills the column, so that it is still followed
    // by a blank.
    size_t name_column;
    const char *long_name_prefix;
    // The renderer takes the file's name as it is and escapes it itself;
    // the others take it in its shown form (see InputEntry).
    bool escapes_name;
};

const ReportModeInfo report_modes[] = {
    { render_nice,       render_nice,       true,  "%s : ", 0,  "%s : ", false },  /* MODE_NICE */
    { render_compact,    render_compact,    false, "%-30s", 30, "%s ",   false },  /* MODE_COMPACT */
    { render_raw,        render_raw_path,   true,  "%s : ", 0,  "%s : ", true },   /* MODE_RAW */
    { render_sw_version, render_sw_version, false, "%s : ", 0,  "%s : ", false },  /* MODE_SW_VERSION */
};
static_assert(sizeof report_modes / sizeof report_modes[0] == MODE_UNSET);

// The file's name as the reports and the diagnostics show it: its base
// name, or with --paths its path as listed.
const char *shown_name(const ScanRun *run, const InputEntry *entry)
{
    return run->settings.paths ? entry->shown : base_name(entry->shown);
}

// Writes the name prefix of a diagnostic about a file's contents: the
// report mode's format ("%s : ", or "%-30s" in compact mode) with the name;
// a name that fills the compact mode's column is followed by one blank
// instead, so that it never runs into the message.
void report_name_prefix(const ScanRun *run, const InputEntry *entry)
{
    const ReportModeInfo *m = &report_modes[run->settings.mode];
    const char *name = shown_name(run, entry);
    const bool fills_column = m->name_column > 0 && strlen(name) >= m->name_column;
    // The formats come from the table of report modes, all complete literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    report_diagnostic(fills_column ? m->long_name_prefix : m->name_prefix, name);
#pragma GCC diagnostic pop
}

} // namespace

void print_banner(FILE *out)
{
    char version[32];
    VersionInfoBlock self;
    read_self_block(&self);
    fprintf(out, "This is vnxversion (%s)\n", format_sw_version(version, sizeof version, &self));
}

void print_help(const char *program)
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
    printf("                --help  show this help, as -h\n");
    printf("                --version  show the version line alone\n");
    printf("                -R, --recursive  read every file below a folder named or matched (and --paths)\n");
    printf("                --paths  name each file by its path as listed, not by its base name\n");
    printf("                --files0-from=F  read the input names, each ended by NUL, from file F (- for stdin)\n");
    printf("                --expect=[G:]V  the files of version group G (0) must all be of software version V\n");
    printf("                --json  one JSON document on standard output, in place of the reports\n");
}

void print_no_input()
{
    report_diagnostic("\nNo input files!\n");
}

int check_report_written(ScanRun *run, bool flush)
{
    if (run->write_failed)
        return -1;
    const bool flush_failed = flush && fflush(stdout) != 0;
    if (!flush_failed && !ferror(stdout))
        return 0;
    // A write that failed earlier is tried once more with what is still
    // held, so that the system's text is that of this stream's failure.
    if (!flush_failed)
        fflush(stdout);
    char *text = platform_error_message();
    run->write_failed = true;
    report_diagnostic("Can't write the report (%s)\n", text);
    platform_release_error_message(text);
    return -1;
}

void print_input_lost(unsigned long long size)
{
    report_diagnostic("Out of Memory: Can't allocate %llu bytes\n", size);
}

void print_matches_lost(const char *shown)
{
    report_diagnostic("Out of memory when searching for files matching %s\n", shown);
}

void print_separator(const ScanRun *run, int index)
{
    if (index > 0 && report_modes[run->settings.mode].separator && !run->settings.json)
        printf("\n");
}

FILE *verbose_stream(const ScanRun *run)
{
    return run->settings.json ? stderr : stdout;
}

void print_access_failure(ScanRun *run, const InputEntry *entry, int status, const LoadResult *loaded)
{
    // The document's message is the diagnostic without the name before it,
    // which its object holds.
    const bool json = run->settings.json;
    if (entry->search_error) {
        switch (entry->failure) {
        case INPUT_SEARCH_FAILED:
            report_diagnostic("%s : Can't search for files (%s)\n", entry->shown, entry->search_error);
            if (json)
                json_file_error(run, FILE_ERROR_ACCESS, "Can't search for files (%s)\n", entry->search_error);
            break;
        case INPUT_LIST_UNREADABLE:
            report_diagnostic("%s : Can't read the list of files (%s)\n", entry->shown, entry->search_error);
            if (json)
                json_file_error(run, FILE_ERROR_ACCESS, "Can't read the list of files (%s)\n", entry->search_error);
            break;
        case INPUT_LIST_EMPTY_NAME:
            report_diagnostic("%s : Name %s of the list of files is empty\n", entry->shown, entry->search_error);
            if (json)
                json_file_error(run, FILE_ERROR_ACCESS, "Name %s of the list of files is empty\n", entry->search_error);
            break;
        }
    } else {
        switch (status) {
        case LOAD_NO_ATTRIBUTES:
            report_diagnostic("%s : Can't open file (%s)\n", entry->shown, loaded->reason);
            if (json)
                json_file_error(run, FILE_ERROR_ACCESS, "Can't open file (%s)\n", loaded->reason);
            break;
        case LOAD_NOT_OPENED:
            report_diagnostic("%s : Can't read from file (%s)\n", entry->shown, loaded->reason);
            if (json)
                json_file_error(run, FILE_ERROR_ACCESS, "Can't read from file (%s)\n", loaded->reason);
            break;
        case LOAD_TOO_BIG:
            report_diagnostic("%s : File too big\n", entry->shown);
            if (json)
                json_file_error(run, FILE_ERROR_ACCESS, "File too big\n");
            break;
        case LOAD_NO_MEMORY:
            report_diagnostic("Out of Memory: Can't allocate %u bytes\n", loaded->size);
            if (json)
                json_file_error(run, FILE_ERROR_OUT_OF_MEMORY, "Out of Memory: Can't allocate %u bytes\n", loaded->size);
            break;
        }
    }
    if (run->settings.verbose)
        fprintf(verbose_stream(run), "Filepath:   %s, access failed\n", entry->shown);
}

void print_file_read(const ScanRun *run, const InputEntry *entry, const LoadResult *loaded, bool found)
{
    if (!run->settings.verbose)
        return;
    if (found)
        fprintf(verbose_stream(run), "Filepath:   %s, size: %u Bytes, read %u Bytes, Version string found\n",
                entry->shown, loaded->size, loaded->bytes_read);
    else
        fprintf(verbose_stream(run), "Filepath:   %s, size: %u Bytes, read %u Bytes\n", entry->shown, loaded->size,
                loaded->bytes_read);
}

void print_block(ScanRun *run, const InputEntry *entry, const FoundBlock *f, uint32_t size)
{
    if (run->settings.json) {
        json_file_block(run, f);
        return;
    }
    // Names are shown with their control bytes as "?", but for the raw
    // report, which escapes them itself; both forms have the same length.
    const ReportModeInfo *m = &report_modes[run->settings.mode];
    const char *name = m->escapes_name ? entry->path : entry->shown;
    if (run->settings.paths)
        m->render_path(&f->block, name, size);
    else
        m->render(&f->block, base_name(name), size);
}

void print_unsupported(ScanRun *run, const InputEntry *entry, uint32_t info_vers)
{
    report_name_prefix(run, entry);
    report_diagnostic("Version info is type v.%i but only up to v.%i is supported\n", (int)info_vers,
                      (int)block_max_version());
    if (run->settings.json)
        json_file_error(run, FILE_ERROR_UNSUPPORTED, "Version info is type v.%i but only up to v.%i is supported\n",
                        (int)info_vers, (int)block_max_version());
}

void print_no_info(ScanRun *run, const InputEntry *entry)
{
    report_name_prefix(run, entry);
    report_diagnostic("No version info found\n");
    if (run->settings.json)
        json_file_error(run, FILE_ERROR_NO_INFO, "No version info found\n");
}

void print_out_of_memory(ScanRun *run, const InputEntry *entry)
{
    report_diagnostic("Out of memory when processing file %s\n", shown_name(run, entry));
    if (run->settings.json)
        json_file_error(run, FILE_ERROR_OUT_OF_MEMORY, "Out of memory when processing file %s\n",
                        base_name(entry->path));
}
