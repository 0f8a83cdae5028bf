// The scan loop: every input is loaded, searched for blocks, reported, and
// its blocks are collected for the comparison. The scan reads each file as
// the loader hands it over and decides when it has seen enough; problems
// with one file are reported and remembered as outcome bits, and the loop
// always goes on with the next file.
#include "cli/cli_detail.h"

int info_list_append(InfoList *list, const VersionInfoBlock *b)
{
    InfoNode *node = static_cast<InfoNode *>(tool_alloc(sizeof(InfoNode)));
    if (!node)
        return -1;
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

void info_list_release(InfoList *list)
{
    while (InfoNode *n = list->head) {
        list->head = n->next;
        tool_free(n);
    }
    *list = InfoList{};
}

void marker_watch_start(MarkerWatch *w, bool first_block_only)
{
    *w = MarkerWatch{ first_block_only, false, nullptr, -1, 0, false };
}

int marker_watch_take(void *context, const LoadPiece *piece)
{
    MarkerWatch *w = static_cast<MarkerWatch *>(context);
    if (!w->started) {
        w->started = true;
        w->searcher = marker_searcher();
    }
    // Without the searcher the file is read whole; its extraction then
    // tries to build the searcher again.
    if (!w->searcher)
        return LOAD_MORE;
    const unsigned char *data = piece->data;
    const int64_t done = piece->length;
    if (w->found < 0) {
        // An occurrence may begin in the last 15 bytes of what has arrived
        // and end in the next piece: those bytes are searched again with it.
        int64_t at = searcher_find(w->searcher, data + w->searched_to, done - w->searched_to);
        if (at >= 0)
            w->found = w->searched_to + at;
        else if (done >= BLOCK_MARKER_SIZE)
            w->searched_to = done - (BLOCK_MARKER_SIZE - 1);
    }
    // When only the first block is wanted, the rest of the file cannot
    // change it once it has arrived whole: a block taken from the bytes so
    // far, or an unsupported one, is what the whole file gives, as long as
    // every earlier candidate was turned down on bytes that are here. A
    // candidate passed over because its block runs past what has arrived
    // may be whole in the file, and then it is the first block: that needs
    // more, as does no block yet. One try, once a whole block fits behind
    // the marker and some of the file is still to come; if it needs more,
    // the rest is read.
    if (w->first_block_only && w->found >= 0 && !w->tried && !piece->last &&
        done >= w->found - BLOCK_MARKER_OFFSET + BLOCK_RECORD_SIZE) {
        w->tried = true;
        VersionInfoBlock block;
        bool cut_off = false;
        int64_t result = extract_block_from(data, done, w->found, &block, &cut_off);
        if ((result > 0 || result == SCAN_UNSUPPORTED) && !cut_off)
            return LOAD_ENOUGH;
    }
    return LOAD_MORE;
}

int64_t marker_watch_clear_before(const MarkerWatch *w, uint32_t bytes_read)
{
    // No marker begins in data that was searched in vain.
    if (!w->searcher)
        return 0;
    return w->found >= 0 ? w->found : bytes_read;
}

namespace {

// Extracts, reports and collects the blocks of one loaded file, whose first
// marker occurrence begins no earlier than no_marker_before. Returns the
// outcome bits of the file.
int scan_file(ScanRun *run, const InputEntry *entry, const LoadResult *loaded, int64_t no_marker_before)
{
    const RunSettings *settings = &run->settings;
    const unsigned char *data = loaded->data;
    const int64_t length = loaded->bytes_read;
    VersionInfoBlock block;
    int outcome = 0;
    int accepted = 0;

    // The verbose line tells what the first search found, so it comes
    // after that search and before anything it leads to.
    int64_t result = length > 0 ? extract_block_from(data, length, no_marker_before, &block) : SCAN_NONE;
    print_file_read(run, entry, loaded, result >= 0 || result == SCAN_UNSUPPORTED);
    // Offsets are 64-bit: a file may fill the whole 32-bit size range.
    for (int64_t offset = 0;;) {
        if (result == SCAN_NO_MEMORY) {
            // Without the searcher this file cannot be searched; the next
            // file's extraction tries to build it again.
            print_out_of_memory(entry);
            return outcome | OUTCOME_NOT_SEARCHED;
        }
        if (result == SCAN_UNSUPPORTED) {
            print_unsupported(run, entry, block.info_vers);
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
        print_block(run, entry, &block, loaded->size);
        if (info_list_append(&run->collected, &block) != 0) {
            print_out_of_memory(entry);
            outcome |= OUTCOME_NOT_COLLECTED;
        }
        if (!settings->all_blocks)
            break;
        offset += result;
        if (offset >= length)
            break;
        result = extract_block_from(data + offset, length - offset, 0, &block);
    }
    if (accepted == 0) {
        print_no_info(run, entry);
        outcome |= OUTCOME_NO_INFO;
    }
    return outcome;
}

// Loads, scans and reports the input at index. Returns its outcome bits.
int scan_entry(ScanRun *run, int index)
{
    const InputEntry *entry = &run->inputs.entries[index];
    print_separator(run, index);
    // A pattern whose folder could not be searched is told in its turn,
    // like a file that cannot be opened.
    if (entry->search_error) {
        print_access_failure(run, entry, LOAD_OK, nullptr);
        return OUTCOME_ACCESS_FAILED;
    }
    // The verbose line shows how many bytes were read: then they all are.
    MarkerWatch watch;
    marker_watch_start(&watch, !run->settings.all_blocks && !run->settings.verbose);
    const LoadSink sink = { marker_watch_take, &watch };
    LoadResult loaded;
    const int status = load_file(&run->buffer, entry, &sink, &loaded);
    if (status != LOAD_OK) {
        print_access_failure(run, entry, status, &loaded);
        load_result_release(&loaded);
        return OUTCOME_ACCESS_FAILED;
    }
    return scan_file(run, entry, &loaded, marker_watch_clear_before(&watch, loaded.bytes_read));
}

} // namespace

void scan_inputs(ScanRun *run)
{
    for (int i = 0; i < run->inputs.count; i++) {
        run->outcome |= scan_entry(run, i);
        // A report that cannot be written is no report: the run stops at the
        // file during which that became known.
        if (check_report_written(run, false) != 0) {
            run->outcome |= OUTCOME_WRITE_FAILED;
            return;
        }
    }
}
