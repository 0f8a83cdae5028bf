// The scan loop: every input is loaded, searched for blocks, reported, and
// its blocks are collected for the comparison. The scan of a file reads it
// window by window and decides when it has seen enough; what it finds is
// held until it is told, in the order of the inputs. Problems with one file
// are reported and remembered as outcome bits, and the loop always goes on
// with the next file.
#include "cli/cli_detail.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"

int info_list_append(InfoList *list, const VersionInfoBlock *b, uint32_t input)
{
    InfoNode *node = static_cast<InfoNode *>(tool_alloc(sizeof(InfoNode)));
    if (!node)
        return -1;
    node->next = nullptr;
    node->version_group = b->version_group;
    node->input = input;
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

// Extracts the next block of the file from *from on, reading windows of r
// as it needs them: the result of extract_block over the rest of the file
// from *from (up to r->end), with the block's place in the file in
// *block_at, and the place of the candidate that gave a block or
// SCAN_UNSUPPORTED in *taken_at. Consecutive windows overlap by a block's
// largest size, so that a block that straddles two is whole in the second.
// The extraction over a window gives what the extraction over the rest of
// the file would, unless the window ends before the file and either a
// candidate was passed over because the window's end cut its block off (the
// file may hold it whole, and then it comes first), or nothing was found (a
// marker may straddle the window's end): then the next window begins a
// largest block before the end of this one, where any such candidate lies,
// and every candidate before that place has been turned down on bytes that
// were all there. *from moves on with the windows, and past a block found.
static int64_t extract_next(FileReader *r, int64_t *from, LoadResult *loaded, VersionInfoBlock *out,
                            int64_t *block_at, int64_t *taken_at)
{
    for (;;) {
        if (*from >= r->end)
            return SCAN_NONE;
        if (*from < r->at || *from >= r->at + r->length) {
            if (reader_window(r, *from, loaded) != LOAD_OK)
                return SCAN_NONE;
        }
        const int64_t start = *from - r->at;
        bool cut_off = false;
        int64_t taken = 0;
        const int64_t result = extract_block_from(r->data + start, r->length - start, 0, out, &cut_off, &taken);
        if (result == SCAN_NO_MEMORY || r->last || (!cut_off && result != SCAN_NONE)) {
            *taken_at = *from + taken;
            if (result > 0) {
                *block_at = *from + result - block_size_for_version(out->info_vers);
                *from += result;
            }
            return result;
        }
        const int64_t next = r->at + r->length - BLOCK_RECORD_SIZE;
        if (next > *from)
            *from = next;
        if (reader_window(r, *from, loaded) != LOAD_OK)
            return SCAN_NONE;
    }
}

// Whether the block at offset of the window at hand was written in the
// host's byte order.
static bool written_in_host_order(const FileReader *r, int64_t offset)
{
    return load_u32(r->data + (offset - r->at)) == block_host_magic();
}

// Extracts blocks until SCAN_HELD_BLOCKS are held or the extraction ends;
// then, with -v, reads the rest of the file to learn how much of it arrives,
// and closes a file whose scan has ended.
static void scan_some(FileScan *s)
{
    s->held = 0;
    s->paused = false;
    FileReader *r = &s->reader;
    for (;;) {
        if (s->held == SCAN_HELD_BLOCKS) {
            s->paused = true;
            break;
        }
        FoundBlock *f = &s->blocks[s->held];
        int64_t taken_at = 0;
        const int64_t result = extract_next(r, &s->from, &s->loaded, &f->block, &f->offset, &taken_at);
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
        f->host_order = written_in_host_order(r, f->offset);
        s->held++;
        // The replay ends the file at the first block without -a, and under
        // -i at a block of a special tool: nothing after it is looked for.
        if (!s->all_blocks || (s->ignore_special && f->block.version_group != 0)) {
            s->end = SCAN_END_NONE;
            break;
        }
    }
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

// Opens the file of a scan and reads its first window, which tells a
// directory that has taken the file's place. Returns the load status; the
// file is closed again when it is not LOAD_OK.
static int scan_open(FileScan *s, FileBuffer *buffer, const InputEntry *entry, const RunSettings *settings)
{
    // Field by field: the held blocks, most of the record, are written
    // before they are read, and clearing them would cost a small file's
    // scan a tenth of its time.
    s->entry = entry;
    s->all_blocks = settings->all_blocks;
    s->verbose = settings->verbose;
    s->ignore_special = settings->ignore_special;
    s->status = LOAD_OK;
    s->loaded.size = 0;
    s->loaded.bytes_read = 0;
    s->loaded.reason[0] = '\0';
    s->reader = FileReader{};
    s->counted = false;
    s->from = 0;
    s->started = false;
    s->found = false;
    s->held = 0;
    s->paused = false;
    s->end = SCAN_END_NONE;
    s->info_vers = 0;
    if (entry->search_error)
        return LOAD_NOT_OPENED;
    s->status = reader_open(&s->reader, buffer, entry, &s->loaded);
    if (s->status == LOAD_OK && s->reader.end > 0) {
        s->status = reader_window(&s->reader, 0, &s->loaded);
        if (s->status != LOAD_OK)
            reader_close(&s->reader);
    }
    return s->status;
}

void scan_start(FileScan *s, FileBuffer *buffer, const InputEntry *entry, const RunSettings *settings)
{
    if (scan_open(s, buffer, entry, settings) == LOAD_OK)
        scan_some(s);
}

void scan_resume(FileScan *s, FileBuffer *buffer)
{
    FileReader *r = &s->reader;
    if (r->buffer != buffer) {
        r->buffer = buffer;
        r->data = buffer->bytes;
        r->at = 0;
        r->length = 0;
    }
    scan_some(s);
}

void scan_release(FileScan *s)
{
    reader_close(&s->reader);
}

// The search of one part of a file, from its first candidate on.
struct PartSearch {
    FileReader *reader;
    int64_t from;
    FoundBlock *found;
    int64_t taken_at;
    int64_t result;
};

static void search_part(void *argument)
{
    PartSearch *p = static_cast<PartSearch *>(argument);
    LoadResult loaded;
    p->result = extract_next(p->reader, &p->from, &loaded, &p->found->block, &p->found->offset, &p->taken_at);
    if (p->result > 0)
        p->found->host_order = written_in_host_order(p->reader, p->found->offset);
}

int64_t scan_part(const FileReader *whole, FileBuffer *buffer, int64_t start, int64_t stop, bool mapped,
                  FoundBlock *f)
{
    // The copy shares the file and never closes it. Every candidate before
    // stop is judged on its bytes up to a largest block after it.
    FileReader r = *whole;
    r.open = false;
    if (r.end > stop + BLOCK_RECORD_SIZE)
        r.end = stop + BLOCK_RECORD_SIZE;
    PartSearch search = { &r, start, f, 0, SCAN_NONE };
    const uint64_t granularity = platform_view_granularity();
    const int64_t view_at = static_cast<int64_t>(static_cast<uint64_t>(start) / granularity * granularity);
    PlatformView view;
    bool searched = false;
    if (mapped && r.end > start && platform_map_view(r.file, static_cast<uint64_t>(view_at),
                                           static_cast<size_t>(r.end - view_at), &view) == 0) {
        r.data = view.bytes + (start - view_at);
        r.at = start;
        r.length = r.end - start;
        r.last = true;
        searched = platform_run_guarded(search_part, &search) == 0;
        platform_unmap_view(&view);
    }
    if (!searched) {
        r.buffer = buffer;
        r.capacity = static_cast<int64_t>(buffer->capacity);
        r.data = buffer->bytes;
        r.at = 0;
        r.length = 0;
        search = PartSearch{ &r, start, f, 0, SCAN_NONE };
        search_part(&search);
    }
    if ((search.result > 0 || search.result == SCAN_UNSUPPORTED) && search.taken_at >= stop)
        return SCAN_NONE;
    return search.result;
}

namespace {

// Tells what the scan of the input at index found, after its separator:
// the failure to reach it, or the verbose line, each block's report
// (collecting the block), the end of its blocks and whether it had none. A
// paused scan is resumed here, as often as it pauses. Returns the outcome
// bits of the input.
int tell_file(ScanRun *run, int index, FileScan *s)
{
    const InputEntry *entry = &run->inputs.entries[index];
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
            print_block(run, entry, f, s->loaded.size);
            if (info_list_append(&run->collected, &f->block, static_cast<uint32_t>(index)) != 0) {
                print_out_of_memory(run, entry);
                outcome |= OUTCOME_NOT_COLLECTED;
            }
        }
        if (ended || !s->paused)
            break;
        scan_resume(s, &run->buffer);
    }
    scan_release(s);
    if (s->end == SCAN_END_NO_MEMORY) {
        // Without the searcher this file cannot be searched; the next
        // file's extraction tries to build it again.
        print_out_of_memory(run, entry);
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

// Tells what the scan of the input at index found, in the order a run tells
// it: the separator, then the file (tell_file); with --json, within the
// input's object. Returns the outcome bits of the input.
int tell_scan(ScanRun *run, int index, FileScan *s)
{
    // A directory among the plain names is no input: nothing is told.
    if (s->status == LOAD_DIRECTORY) {
        run->inputs.directories++;
        return 0;
    }
    print_separator(run, index);
    if (!run->settings.json)
        return tell_file(run, index, s);
    const bool read = !run->inputs.entries[index].search_error && s->status == LOAD_OK;
    json_file_begin(run, &run->inputs.entries[index], read ? int64_t{ s->loaded.size } : -1);
    const int outcome = tell_file(run, index, s);
    json_file_end(run);
    return outcome;
}

// After each input: a report that cannot be written is no report, and the
// run stops at the file during which that became known. Returns true when
// the run goes on.
bool still_writing(ScanRun *run)
{
    if (check_report_written(run, false) == 0)
        return true;
    run->outcome |= OUTCOME_WRITE_FAILED;
    return false;
}

// ---------------------------------------------------------------------------
// Scanning on several threads. Each input's scan runs on whichever thread
// takes it, into a slot of its own; the main thread tells the slots in the
// order of the inputs, through the same tell_scan, so that a run tells
// exactly what it tells on one thread. A file that is only searched for its
// first block, and large enough, is searched in parts by every thread at
// once; its first block is that of the first part that holds one.

// Files of SCAN_SPLIT_FROM bytes and more (and those whose size the
// expansion did not learn), when only their first block is wanted, are
// searched in parts: each thread maps a part at a time, all of them
// SCAN_MAPPED_BYTES at most between them, since mapped pages count in the
// resident memory.
constexpr int64_t SCAN_SPLIT_FROM = int64_t{ 8 } << 20;
constexpr int64_t SCAN_MAPPED_BYTES = int64_t{ 8 } << 20;

// The most threads a run starts, however many processors there are: the
// work is mostly the memory's and the system's, and each thread holds
// memory of its own.
constexpr int SCAN_MAX_THREADS = 4;

// How many inputs may be scanned ahead of the one being told. A slot holds
// what its scan found, not the file's bytes (each thread reads into a window
// buffer of its own), so many slots cost little memory; they let the
// workers run far ahead between two wake-ups. Each slot's record is
// written at its first use, and more slots than this cost more in touching
// fresh memory than they gain.
constexpr int SCAN_SLOTS = 32;

enum SlotState {
    SLOT_FREE, // for the next input whose scan may start
    SLOT_BUSY, // its input is being scanned
    SLOT_DONE, // its input is scanned (or paused) and waits to be told
};

// One input on its way from its scan to its telling.
struct Slot {
    int index;  // the input
    int state;  // SlotState
    FileScan scan;
    // A file searched in parts, which share its open reader: how many parts
    // it has, the next one to hand out, the first one known to hold the
    // result (parts while none does), how many are being searched, and the
    // result of found_part.
    bool split;
    int64_t parts;
    int64_t next_part;
    int64_t found_part;
    int running;
    int64_t part_result;
    FoundBlock part_block;
};

// How many inputs a thread takes at once when they are small: files whose
// size the expansion learnt and found below SCAN_SMALL_BYTES.
constexpr int SCAN_BATCH = 8;
constexpr int64_t SCAN_SMALL_BYTES = int64_t{ 64 } << 10;

bool small_input(const InputEntry *e)
{
    // A plain name that nobody has looked at yet is most likely small.
    if (e->unchecked)
        return true;
    return e->size >= 0 && e->size < SCAN_SMALL_BYTES;
}

// The threads of a run and what they share, guarded by lock.
struct Pool {
    ScanRun *run;
    int threads; // the main thread and the workers
    int64_t part_size; // of a file searched in parts
    Slot *slots;
    int slot_count;
    // One window buffer for each thread: the scan of a file and of a part
    // of one read into the buffer of the thread that does it.
    FileBuffer *buffers;
    PlatformThread *workers;
    int started;              // workers started
    std::mutex lock;
    // Waking a thread costs a system call on both sides, more than a small
    // file's whole scan: the main thread is woken only when the input it
    // waits for is ready, and the workers only when there is work for them
    // (half the slots free, or parts of a file to search).
    std::condition_variable main_wakes;
    std::condition_variable workers_wake;
    bool main_waits;
    int workers_waiting;
    int splitting;  // files whose parts are being searched
    int next_index; // the next input whose scan may start
    int told;       // how many inputs have been told
    bool stopping;  // the run is over: the workers end
};

// With the lock held: the slot of the input that the main thread tells
// next has become ready.
void slot_done(Pool *p, Slot *s)
{
    s->state = SLOT_DONE;
    if (p->main_waits && s->index == p->told)
        p->main_wakes.notify_one();
}

// Whether a run's first-block files may be searched in parts.
bool splits_files(const ScanRun *run)
{
    return !run->settings.all_blocks && !run->settings.verbose;
}

// Turns the first result of a file's parts (result, with the block in *f;
// SCAN_NONE when no part had one) into the file's scan, as one scan of the
// whole file gives it, and closes the file.
void finish_parts(FileScan *scan, int64_t result, const FoundBlock *f)
{
    scan->started = true;
    scan->found = result != SCAN_NONE;
    scan->end = SCAN_END_NONE;
    if (result > 0) {
        scan->blocks[0] = *f;
        scan->held = 1;
    } else if (result == SCAN_UNSUPPORTED) {
        scan->end = SCAN_END_UNSUPPORTED;
        scan->info_vers = f->block.info_vers;
    }
    reader_close(&scan->reader);
}

void finish_split(Slot *s)
{
    finish_parts(&s->scan, s->found_part < s->parts ? s->part_result : SCAN_NONE, &s->part_block);
}

// Starts the scan of the input in s on the given thread: scans it whole,
// or opens it for its parts. Returns true when its parts are to be
// searched. A scan that pauses goes on in the run's buffer when it is told.
bool start_input(Pool *p, Slot *s, int thread)
{
    const ScanRun *run = p->run;
    if (scan_open(&s->scan, &p->buffers[thread], &run->inputs.entries[s->index], &run->settings) != LOAD_OK)
        return false;
    if (splits_files(run) && s->scan.reader.size >= SCAN_SPLIT_FROM)
        return true;
    scan_some(&s->scan);
    return false;
}

// With the lock held, finds one piece of work for the calling thread and
// does it, with the lock released meanwhile: a part of a file that is
// searched in parts (the earliest file first), or the scan of the next
// input while a slot is free. Returns false when there is nothing to do.
bool work_once(Pool *p, std::unique_lock<std::mutex> &held, int thread)
{
    for (int k = p->told; p->splitting > 0 && k < p->next_index; k++) {
        Slot *s = &p->slots[k % p->slot_count];
        if (s->state != SLOT_BUSY || !s->split || s->next_part >= s->found_part)
            continue;
        const int64_t part = s->next_part++;
        s->running++;
        held.unlock();
        FoundBlock f;
        const int64_t start = part * p->part_size;
        const int64_t size = s->scan.reader.size;
        const int64_t stop = start + p->part_size < size ? start + p->part_size : size;
        const int64_t result = scan_part(&s->scan.reader, &p->buffers[thread], start, stop, true, &f);
        held.lock();
        s->running--;
        if (result != SCAN_NONE && part < s->found_part) {
            s->found_part = part;
            s->part_result = result;
            s->part_block = f;
        }
        if (s->running == 0 && s->next_part >= s->found_part) {
            p->splitting--;
            finish_split(s);
            slot_done(p, s);
        }
        return true;
    }
    if (p->stopping || p->next_index >= p->run->inputs.count || p->next_index >= p->told + p->slot_count)
        return false;
    // Small files are taken a few at a time, each into its slot: their
    // scans are short, and taking the lock for each would cost as much.
    const InputEntry *entries = p->run->inputs.entries;
    const int first = p->next_index;
    const int room = std::min(p->run->inputs.count, p->told + p->slot_count) - first;
    int taken = 1;
    while (taken < room && taken < SCAN_BATCH && small_input(&entries[first + taken - 1]) &&
           small_input(&entries[first + taken]))
        taken++;
    p->next_index += taken;
    for (int k = 0; k < taken; k++) {
        Slot *s = &p->slots[(first + k) % p->slot_count];
        s->index = first + k;
        s->state = SLOT_BUSY;
        s->split = false;
    }
    held.unlock();
    bool split[SCAN_BATCH];
    for (int k = 0; k < taken; k++)
        split[k] = start_input(p, &p->slots[(first + k) % p->slot_count], thread);
    held.lock();
    for (int k = 0; k < taken; k++) {
        Slot *s = &p->slots[(first + k) % p->slot_count];
        if (split[k]) {
            s->split = true;
            p->splitting++;
            s->parts = (s->scan.reader.size + p->part_size - 1) / p->part_size;
            s->next_part = 0;
            s->found_part = s->parts;
            s->running = 0;
            if (p->workers_waiting)
                p->workers_wake.notify_all();
        } else {
            slot_done(p, s);
        }
    }
    return true;
}

// A worker: works while there is work, and waits for more until the run
// is over.
struct WorkerStart {
    Pool *pool;
    int thread;
};

void worker_main(void *argument)
{
    const WorkerStart *start = static_cast<const WorkerStart *>(argument);
    Pool *p = start->pool;
    std::unique_lock<std::mutex> held(p->lock);
    while (!p->stopping) {
        if (!work_once(p, held, start->thread)) {
            p->workers_waiting++;
            p->workers_wake.wait(held);
            p->workers_waiting--;
        }
    }
}

// How many threads the run may use (run_threads), and no more than there
// is work for: one thread for a single input that is not searched in parts.
int threads_for(const ScanRun *run)
{
    const int threads = run_threads();
    if (run->inputs.count < 2) {
        const InputEntry *only = run->inputs.count ? &run->inputs.entries[0] : nullptr;
        if (!only || !splits_files(run) || (only->size >= 0 && only->size < SCAN_SPLIT_FROM))
            return 1;
    }
    return threads;
}

// Frees what pool_prepare took.
void pool_release(Pool *p)
{
    if (p->buffers) {
        for (int t = 0; t < p->threads; t++)
            tool_free(p->buffers[t].bytes);
    }
    tool_free(p->slots);
    tool_free(p->buffers);
    tool_free(p->workers);
    p->slots = nullptr;
    p->buffers = nullptr;
    p->workers = nullptr;
}

// Allocates a buffer of size bytes that never grows. Returns false when
// it cannot be had.
bool fixed_buffer(FileBuffer *b, uint32_t size)
{
    *b = FileBuffer{};
    if (size == 0)
        return true;
    b->bytes = static_cast<unsigned char *>(tool_alloc(size));
    b->capacity = b->bytes ? size : 0;
    b->window = size;
    return b->bytes != nullptr;
}

// Takes everything the threads will need, on the main thread, so that no
// worker allocates: the slots, a window buffer for each thread as large as
// the largest input needs (a whole window when a size is not known, or
// when parts of files are searched), the run's buffer as large when scans
// may pause (they go on in it), and the shared searcher. Returns false when
// something cannot be had (nothing is kept but the run's buffer).
bool pool_prepare(Pool *p)
{
    ScanRun *run = p->run;
    int64_t largest = 0;
    for (int i = 0; i < run->inputs.count && largest < LOAD_WINDOW; i++) {
        const int64_t size = run->inputs.entries[i].size;
        largest = size < 0 ? LOAD_WINDOW : std::max(largest, size);
    }
    const uint32_t window = largest < LOAD_WINDOW ? static_cast<uint32_t>(largest) : LOAD_WINDOW;
    p->slot_count = SCAN_SLOTS;
    p->slots = static_cast<Slot *>(tool_alloc(sizeof(Slot) * static_cast<size_t>(p->slot_count)));
    p->workers = static_cast<PlatformThread *>(tool_alloc(sizeof(PlatformThread) * static_cast<size_t>(p->threads)));
    p->buffers = static_cast<FileBuffer *>(tool_alloc(sizeof(FileBuffer) * static_cast<size_t>(p->threads)));
    bool ok = p->slots && p->workers && p->buffers && marker_searcher();
    // Field by field: a slot's scan record is written before it is read,
    // and clearing them all would touch every page of the array.
    for (int k = 0; p->slots && k < p->slot_count; k++) {
        p->slots[k].index = -1;
        p->slots[k].state = SLOT_FREE;
        p->slots[k].split = false;
    }
    for (int t = 0; p->buffers && t < p->threads; t++)
        ok = fixed_buffer(&p->buffers[t], ok ? window : 0) && ok;
    if (ok && run->settings.all_blocks && run->buffer.capacity < window) {
        tool_free(run->buffer.bytes);
        ok = fixed_buffer(&run->buffer, window);
    }
    if (!ok)
        pool_release(p);
    return ok;
}

// The scan loop on several threads. Returns false, having done nothing,
// when the threads cannot be had; the run is then scanned on one thread.
bool scan_on_threads(ScanRun *run, int threads)
{
    Pool p;
    p.run = run;
    p.threads = threads;
    p.part_size = SCAN_MAPPED_BYTES / threads;
    p.slots = nullptr;
    p.buffers = nullptr;
    p.workers = nullptr;
    p.started = 0;
    p.main_waits = false;
    p.workers_waiting = 0;
    p.splitting = 0;
    p.next_index = 0;
    p.told = 0;
    p.stopping = false;
    if (!pool_prepare(&p))
        return false;
    WorkerStart starts[SCAN_MAX_THREADS];
    for (int t = 1; t < threads; t++) {
        starts[t] = WorkerStart{ &p, t };
        if (platform_thread_start(&p.workers[p.started], worker_main, &starts[t]) != 0)
            break;
        p.started++;
    }
    // The main thread tells the inputs in order, and works while the next
    // one to tell is not ready.
    // It tells every input that is ready in a row before it takes the lock
    // again to free their slots.
    for (int i = 0; i < run->inputs.count;) {
        int ready = 1;
        {
            std::unique_lock<std::mutex> held(p.lock);
            const Slot *s = &p.slots[i % p.slot_count];
            while (s->state != SLOT_DONE || s->index != i) {
                if (!work_once(&p, held, 0)) {
                    p.main_waits = true;
                    p.main_wakes.wait(held);
                    p.main_waits = false;
                }
            }
            while (i + ready < p.next_index && ready < p.slot_count) {
                const Slot *next = &p.slots[(i + ready) % p.slot_count];
                if (next->state != SLOT_DONE || next->index != i + ready)
                    break;
                ready++;
            }
        }
        int told = 0;
        bool writing = true;
        while (told < ready && writing) {
            run->outcome |= tell_scan(run, i + told, &p.slots[(i + told) % p.slot_count].scan);
            told++;
            writing = still_writing(run);
        }
        {
            std::lock_guard<std::mutex> held(p.lock);
            for (int k = 0; k < told; k++)
                p.slots[(i + k) % p.slot_count].state = SLOT_FREE;
            p.told = i + told;
            const int free_slots = p.told + p.slot_count - p.next_index;
            if (p.workers_waiting && p.next_index < run->inputs.count && free_slots * 2 >= p.slot_count)
                p.workers_wake.notify_all();
        }
        if (!writing)
            break;
        i += told;
    }
    {
        std::lock_guard<std::mutex> held(p.lock);
        p.stopping = true;
        p.workers_wake.notify_all();
    }
    for (int t = 0; t < p.started; t++)
        platform_thread_join(&p.workers[t]);
    // After a stop, scans that were done but not told may hold their files.
    for (int k = 0; k < p.slot_count; k++) {
        if (p.slots[k].state != SLOT_FREE)
            scan_release(&p.slots[k].scan);
    }
    pool_release(&p);
    return true;
}

} // namespace

void scan_inputs(ScanRun *run)
{
    const int threads = threads_for(run);
    if (threads > 1 && scan_on_threads(run, threads))
        return;
    FileScan scan;
    for (int i = 0; i < run->inputs.count; i++) {
        // A large file searched for its first block alone is searched in
        // parts here too, one after another: each part is mapped, which
        // spares the copy of every byte.
        if (scan_open(&scan, &run->buffer, &run->inputs.entries[i], &run->settings) == LOAD_OK) {
            if (splits_files(run) && scan.reader.size >= SCAN_SPLIT_FROM) {
                FoundBlock f;
                int64_t result = SCAN_NONE;
                for (int64_t start = 0; start < scan.reader.size && result == SCAN_NONE; start += SCAN_MAPPED_BYTES) {
                    const int64_t stop = scan.reader.size - start > SCAN_MAPPED_BYTES ? start + SCAN_MAPPED_BYTES
                                                                                       : scan.reader.size;
                    result = scan_part(&scan.reader, &run->buffer, start, stop, true, &f);
                }
                finish_parts(&scan, result, &f);
            } else {
                scan_some(&scan);
            }
        }
        run->outcome |= tell_scan(run, i, &scan);
        if (!still_writing(run))
            break;
    }
}

int run_threads()
{
    int threads = platform_processor_count();
    if (threads > SCAN_MAX_THREADS)
        threads = SCAN_MAX_THREADS;
    if (const char *wanted = getenv("VOREDAVODI_THREADS")) {
        char *end = nullptr;
        const long n = strtol(wanted, &end, 10);
        if (end != wanted && *end == '\0' && n >= 1 && n < threads)
            threads = static_cast<int>(n);
    }
    return threads;
}
