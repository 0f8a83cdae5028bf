// The scan loop: every input is loaded, searched for blocks, reported, and
// its blocks are collected for the comparison. The scan of a file reads it
// window by window and decides when it has seen enough; what it finds is
// held until it is told, in the order of the inputs. Problems with one file
// are reported and remembered as outcome bits, and the loop always goes on
// with the next file.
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

// Extracts the next block of the file from s->from on, reading windows as
// it needs them: the result of extract_block over the rest of the file from
// s->from, with the block's place in the file in *block_at. Consecutive
// windows overlap by a block's largest size, so that a block that straddles
// two is whole in the second. The extraction over a window gives what the
// extraction over the rest of the file would, unless the window ends before
// the file and either a candidate was passed over because the window's end
// cut its block off (the file may hold it whole, and then it comes first),
// or nothing was found (a marker may straddle the window's end): then the
// next window begins a largest block before the end of this one, where any
// such candidate lies, and every candidate before that place has been
// turned down on bytes that were all there.
static int64_t extract_next(FileScan *s, VersionInfoBlock *out, int64_t *block_at)
{
    FileReader *r = &s->reader;
    for (;;) {
        if (s->from >= r->end)
            return SCAN_NONE;
        if (s->from < r->at || s->from >= r->at + r->length) {
            if (reader_window(r, s->from, &s->loaded) != LOAD_OK)
                return SCAN_NONE;
        }
        const int64_t start = s->from - r->at;
        bool cut_off = false;
        const int64_t result = extract_block_from(r->data + start, r->length - start, 0, out, &cut_off);
        if (result == SCAN_NO_MEMORY || r->last || (!cut_off && result != SCAN_NONE)) {
            if (result > 0) {
                *block_at = s->from + result - block_size_for_version(out->info_vers);
                s->from += result;
            }
            return result;
        }
        const int64_t next = r->at + r->length - BLOCK_RECORD_SIZE;
        if (next > s->from)
            s->from = next;
        if (reader_window(r, s->from, &s->loaded) != LOAD_OK)
            return SCAN_NONE;
    }
}

// Extracts blocks until SCAN_HELD_BLOCKS are held or the extraction ends;
// then, with -v, reads the rest of the file to learn how much of it arrives,
// and closes a file whose scan has ended.
static void scan_some(FileScan *s)
{
    s->held = 0;
    s->paused = false;
    for (;;) {
        if (s->held == SCAN_HELD_BLOCKS) {
            s->paused = true;
            break;
        }
        FoundBlock *f = &s->blocks[s->held];
        const int64_t result = extract_next(s, &f->block, &f->offset);
        if (!s->started) {
            s->started = true;
            s->found = result >= 0 || result == SCAN_UNSUPPORTED;
        }
        if (result == SCAN_NO_MEMORY) {
            s->end = SCAN_END_NO_MEMORY;
            break;
        }
        if (result == SCAN_UNSUPPORTED) {
            s->end = SCAN_END_UNSUPPORTED;
            s->info_vers = f->block.info_vers;
            break;
        }
        if (result < 0) {
            s->end = SCAN_END_NONE;
            break;
        }
        const FileReader *r = &s->reader;
        f->host_order = load_u32(r->data + (f->offset - r->at)) == block_host_magic();
        s->held++;
        // The replay ends the file at the first block without -a, and under
        // -i at a block of a special tool: nothing after it is looked for.
        if (!s->all_blocks || (s->ignore_special && f->block.version_group != 0)) {
            s->end = SCAN_END_NONE;
            break;
        }
    }
    FileReader *r = &s->reader;
    // The verbose line tells how many bytes of the file arrived, before the
    // first block is told: the whole file is read for it first. A paused
    // scan reads its next windows again.
    if (s->verbose && !s->counted) {
        s->counted = true;
        while (!r->last) {
            if (reader_window(r, r->at + r->length, &s->loaded) != LOAD_OK)
                break;
        }
        s->loaded.bytes_read = static_cast<uint32_t>(r->end);
    } else if (r->reached > s->loaded.bytes_read) {
        s->loaded.bytes_read = static_cast<uint32_t>(r->reached);
    }
    if (!s->paused)
        reader_close(r);
}

void scan_start(FileScan *s, FileBuffer *buffer, const InputEntry *entry, const RunSettings *settings)
{
    *s = FileScan{};
    s->entry = entry;
    s->all_blocks = settings->all_blocks;
    s->verbose = settings->verbose;
    s->ignore_special = settings->ignore_special;
    if (entry->search_error)
        return;
    s->status = reader_open(&s->reader, buffer, entry, &s->loaded);
    if (s->status != LOAD_OK)
        return;
    // The first read tells a directory that has taken the file's place.
    if (s->reader.end > 0) {
        s->status = reader_window(&s->reader, 0, &s->loaded);
        if (s->status != LOAD_OK) {
            reader_close(&s->reader);
            return;
        }
    }
    scan_some(s);
}

void scan_resume(FileScan *s)
{
    scan_some(s);
}

void scan_release(FileScan *s)
{
    reader_close(&s->reader);
}

namespace {

// Tells what the scan of the input at index found, in the order a run tells
// it: the separator, the failure to reach it, or the verbose line, each
// block's report (collecting the block), the end of its blocks and whether
// it had none. A paused scan is resumed here, as often as it pauses.
// Returns the outcome bits of the input.
int tell_scan(ScanRun *run, int index, FileScan *s)
{
    const InputEntry *entry = &run->inputs.entries[index];
    print_separator(run, index);
    // A pattern whose folder could not be searched is told in its turn,
    // like a file that cannot be opened.
    if (entry->search_error) {
        print_access_failure(run, entry, LOAD_OK, nullptr);
        return OUTCOME_ACCESS_FAILED;
    }
    if (s->status != LOAD_OK) {
        print_access_failure(run, entry, s->status, &s->loaded);
        return OUTCOME_ACCESS_FAILED;
    }
    // The verbose line tells what the first search found, so it comes
    // after that search and before anything it leads to.
    print_file_read(run, entry, &s->loaded, s->found);
    int outcome = 0;
    int accepted = 0;
    for (bool ended = false; !ended;) {
        for (int k = 0; k < s->held && !ended; k++) {
            const FoundBlock *f = &s->blocks[k];
            accepted++;
            // Under -i, a block of a special tool ends the file silently; it
            // counts as accepted, so the file gets no no-info report either.
            if (run->settings.ignore_special && f->block.version_group != 0) {
                ended = true;
                break;
            }
            print_block(run, entry, &f->block, s->loaded.size);
            if (info_list_append(&run->collected, &f->block) != 0) {
                print_out_of_memory(entry);
                outcome |= OUTCOME_NOT_COLLECTED;
            }
        }
        if (ended || !s->paused)
            break;
        scan_resume(s);
    }
    scan_release(s);
    if (s->end == SCAN_END_NO_MEMORY) {
        // Without the searcher this file cannot be searched; the next
        // file's extraction tries to build it again.
        print_out_of_memory(entry);
        return outcome | OUTCOME_NOT_SEARCHED;
    }
    if (s->end == SCAN_END_UNSUPPORTED) {
        print_unsupported(run, entry, s->info_vers);
        outcome |= OUTCOME_UNSUPPORTED_INFO;
    }
    if (accepted == 0) {
        print_no_info(run, entry);
        outcome |= OUTCOME_NO_INFO;
    }
    return outcome;
}

} // namespace

void scan_inputs(ScanRun *run)
{
    FileScan scan;
    for (int i = 0; i < run->inputs.count; i++) {
        scan_start(&scan, &run->buffer, &run->inputs.entries[i], &run->settings);
        run->outcome |= tell_scan(run, i, &scan);
        // A report that cannot be written is no report: the run stops at the
        // file during which that became known.
        if (check_report_written(run, false) != 0) {
            run->outcome |= OUTCOME_WRITE_FAILED;
            break;
        }
    }
}
