// The scan loop: every input is loaded, searched for blocks, reported with
// the renderer of the report mode, and its blocks are collected for the
// comparison. Problems with one file are reported and remembered as outcome
// bits; the loop always goes on with the next file.
#include "cli/cli.h"

#include <cstdio>
#include <cstring>

int info_list_append(InfoList *list, const VersionInfoBlock *b, const char *name)
{
    InfoNode *node = static_cast<InfoNode *>(tool_alloc(sizeof(InfoNode)));
    if (!node) {
        report_diagnostic("Out of memory when processing file %s\n", name);
        return 1;
    }
    node->next = nullptr;
    node->version_group = b->version_group;
    format_sw_version(node->sw_version, sizeof node->sw_version, b);
    node->processed = 0;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->count++;
    return 0;
}

// Writes the name prefix of a diagnostic about a file's contents: the
// report mode's format ("%s : ", or "%-30s" in compact mode) with the name;
// a name that fills the compact mode's column is followed by one blank
// instead, so that it never runs into the message.
static void report_name_prefix(const RunSettings *settings, const char *name)
{
    const ReportModeInfo *m = &report_modes[settings->mode];
    const bool fills_column = m->name_column > 0 && strlen(name) >= m->name_column;
    // The formats come from the table of report modes, all complete literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    report_diagnostic(fills_column ? m->long_name_prefix : m->name_prefix, name);
#pragma GCC diagnostic pop
}

// Scans the bytes_read bytes of one loaded file. Returns the outcome bits of
// the file. No marker occurrence begins in the first no_marker_before bytes.
// name is the file's base name as the diagnostics show it, report_name as
// the renderer takes it.
static int scan_file(const RunSettings *settings, const char *name, const char *report_name, uint32_t file_size,
                     const unsigned char *data, int64_t bytes_read, int64_t no_marker_before, InfoList *list)
{
    VersionInfoBlock block;
    int outcome = 0;
    int accepted = 0;
    bool first = true;

    // Offsets are 64-bit: a file may fill the whole 32-bit size range.
    for (int64_t offset = 0; offset < bytes_read;) {
        // The loader has searched the data as it arrived: the first search
        // starts where it found the marker.
        int64_t result = extract_block_from(data + offset, bytes_read - offset, first ? no_marker_before : 0, &block);
        if (result == SCAN_NO_MEMORY) {
            // Without the searcher this file cannot be searched; the next
            // file's extraction tries to build it again. The file is not
            // compared, which is what the status tells.
            if (settings->verbose && first)
                printf("\n");
            report_diagnostic("Out of memory when processing file %s\n", name);
            return outcome | OUTCOME_COMPARE_FAILED;
        }
        if (settings->verbose && first) {
            if (result != SCAN_NONE)
                printf(", Version string found");
            printf("\n");
        }
        first = false;
        if (result == SCAN_UNSUPPORTED) {
            report_name_prefix(settings, name);
            report_diagnostic("Version info is type v.%i but only up to v.%i is supported\n",
                              (int)block.info_vers, (int)block_max_version());
            outcome |= OUTCOME_UNSUPPORTED_INFO;
            break;
        }
        if (result < 0)
            break;
        accepted++;
        // Under -i, a block of a special tool ends the file silently; it
        // counts as accepted, so the file gets no no-info report either.
        if (settings->ignore_special && block.version_group != 0)
            break;
        report_modes[settings->mode].render(&block, report_name, file_size);
        if (info_list_append(list, &block, name))
            outcome |= OUTCOME_COMPARE_FAILED;
        if (!settings->all_blocks)
            break;
        offset += result;
    }
    if (accepted == 0) {
        report_name_prefix(settings, name);
        report_diagnostic("No version info found\n");
        outcome |= OUTCOME_NO_INFO;
    }
    return outcome;
}

// The file buffer serves every file and only grows. It is kept for the
// process's life, as the collected blocks are.
static unsigned char *buffer;
static uint64_t capacity;

void scan_release_buffer()
{
    tool_free(buffer);
    buffer = nullptr;
    capacity = 0;
}

// Loads, scans and reports one input, the one at index in the list.
// Returns the outcome bits of the input.
static int scan_entry(const RunSettings *settings, const InputEntry *entry, int index, InfoList *list)
{
    const ReportModeInfo *mode = &report_modes[settings->mode];
    uint32_t file_size = 0, bytes_read = 0;
    // The verbose line shows how many bytes were read: then they all are.
    LoadHints hints = { entry->size, !settings->all_blocks && !settings->verbose, 0 };

    if (index > 0 && mode->separator)
        printf("\n");
    // A pattern whose folder could not be searched is told in its turn,
    // like a file that cannot be opened.
    if (entry->search_error)
        report_diagnostic("%s : Can't search for files (%s)\n", entry->shown, entry->search_error);
    if (entry->search_error ||
        load_file(entry->path, entry->shown, &file_size, &buffer, &capacity, &bytes_read, &hints) != LOAD_OK) {
        if (settings->verbose)
            printf("Filepath:   %s, access failed\n", entry->shown);
        return OUTCOME_ACCESS_FAILED;
    }
    if (settings->verbose)
        printf("Filepath:   %s, size: %u Bytes, read %u Bytes", entry->shown, file_size, bytes_read);

    // Names are shown with their control bytes as "?", but for the raw
    // report, which escapes them itself; both forms have the same length.
    const char *name = base_name(entry->shown);
    const char *report_name = mode->escapes_name ? base_name(entry->path) : name;
    if (bytes_read < 1 && settings->verbose)
        printf("\n");
    return scan_file(settings, name, report_name, file_size, buffer, bytes_read, hints.no_marker_before, list);
}

int scan_inputs(const RunSettings *settings, const InputList *inputs, InfoList *list)
{
    int outcome = 0;
    for (int i = 0; i < inputs->count; i++) {
        outcome |= scan_entry(settings, &inputs->entries[i], i, list);
        // A report that cannot be written is no report: the run stops at the
        // file during which that became known.
        if (check_report_written(false) != 0)
            return outcome | OUTCOME_WRITE_FAILED;
    }
    return outcome;
}
