// The parts of the command-line driver, shared among its files and with the
// tests: the run record, the settings, the input list and its expansion,
// the loader, the scan loop, the collected blocks, the comparison and the
// output of a run. The files call one another in one direction only:
//   run.cpp     -> options.cpp, inputs.cpp, scan.cpp, compare.cpp, output.cpp
//   options.cpp -> (the expansion it is handed)
//   inputs.cpp  -> output.cpp
//   scan.cpp    -> load.cpp, output.cpp
//   compare.cpp, load.cpp, output.cpp -> other folders only
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/base.h"
#include "block/block.h"
#include "report/report.h"
#include "text/text.h"

// ---------------------------------------------------------------------------
// Settings (options.cpp).

// Report modes: the index into the renderer table of output.cpp.
enum ReportMode {
    MODE_NICE = 0,
    MODE_COMPACT = 1,
    MODE_RAW = 2,
    MODE_SW_VERSION = 3,
    MODE_UNSET = 4, // no mode letter given; settled by the number of inputs
};

// What the command line asks for. Fixed once the default mode is settled.
struct RunSettings {
    int mode = MODE_UNSET;
    bool verbose = false;        // -v
    bool all_blocks = false;     // -a
    bool ignore_special = false; // -i
    bool quiet = false;          // -q
    bool show_help = false;      // -h
};

// ---------------------------------------------------------------------------
// Inputs (inputs.cpp).

// One input of a run, as the expansion listed it: a file to load, or a
// pattern whose folder could not be searched, which the scan loop reports
// in its turn.
struct InputEntry {
    // The path as listed, or the pattern. Owned by the entry.
    char *path;
    // path as the terminal and the diagnostics show it: every byte below 32
    // and the byte 127 as "?". path itself when it holds no such byte, else
    // a copy owned by the entry.
    const char *shown;
    // For a pattern whose folder could not be searched, the system's text for
    // the failure, owned by the entry; null for a file.
    char *search_error;
    // The file's size as the expansion learned it (on Linux), or -1.
    int64_t size;
};

// The inputs of a run, in the order of the arguments and, within one
// pattern, of its matches: a growing array of count entries with room for
// capacity, and no limit but memory. Starts zeroed; input_list_release
// frees it.
struct InputList {
    InputEntry *entries;
    int count;
    int capacity;
};

// Losses of inputs: what an argument named but could not be listed.
enum InputLoss {
    INPUT_LOST_NO_MEMORY = 1, // an allocation failed; reported on the diagnostic channel
};

// Appends an entry for path (a text from tool_alloc, which the list takes
// over) with its shown form, search error and size. Makes the shown copy
// when path holds bytes that need it, and takes search_error (a text from
// tool_alloc, or null) over as well. Returns 0; or -1 when memory ran out
// for the shown copy or the list's growth: that is reported as
// "Out of Memory: Can't allocate %llu bytes" on the diagnostic channel,
// INPUT_LOST_NO_MEMORY is added to *lost, the texts are freed and the list
// is unchanged.
int input_list_append(InputList *list, char *path, char *search_error, int64_t size, int *lost);

// Frees every entry's texts and the array, and leaves the list empty.
void input_list_release(InputList *list);

// Turns one input argument into entries appended to list, and returns how
// many it appended.
// - An argument without "*" or "?" is a plain path. It is listed as written
//   unless it names a directory; a path whose attributes cannot be read is
//   listed too, so that loading it reports the problem.
// - Any other argument is a pattern: every match of the platform's directory
//   search that is not a directory is listed, in the order of the search, as
//   the pattern's directory part, PATH_JOIN_SEPARATOR and the found name. A
//   directory part that is a lone separator of the platform ("/", or also
//   "\\" on Windows) is followed by the name directly. A pattern that
//   matches nothing lists nothing. A pattern whose folder cannot be
//   searched (missing, not a folder, unreadable, a path too long) is listed
//   as one entry: the pattern, with the system's text for the failure taken
//   right after it.
// When an allocation fails, what it was for is dropped (the plain path, the
// whole pattern for the pattern's own texts or the platform's search, or
// one match); that is reported on the diagnostic channel and
// INPUT_LOST_NO_MEMORY is added to *lost (when lost is given). Nothing else
// is printed.
int expand_input(const char *arg, InputList *list, int *lost);

// The way the argument walk expands an input: expand_input, or a stand-in
// in tests that walk arguments without touching files.
using InputExpander = int (*)(const char *arg, InputList *list, int *lost);

// Walks the arguments after argv[0] in order. An argument that begins with
// "-" applies its option letters to *settings (letters outside the table
// are skipped); any other argument, the empty one included, is an input,
// expanded with expand into list. expand adds its losses to *lost.
// settings and list keep what they held before.
void walk_arguments(int argc, char **argv, RunSettings *settings, InputList *list, InputExpander expand,
                    int *lost);

// ---------------------------------------------------------------------------
// Loading (load.cpp): the bytes of one file into the run's reused buffer,
// handed piece by piece to whoever reads them. The loader prints nothing
// and knows nothing of blocks.

// The file buffer of a run: it serves every file and only grows. Starts
// null with capacity 0.
struct FileBuffer {
    unsigned char *bytes;
    uint64_t capacity;
};

// Results of load_file.
enum LoadStatus {
    LOAD_OK = 0,
    LOAD_NO_ATTRIBUTES = -1, // the file's attributes cannot be read (missing, no access)
    LOAD_NOT_OPENED = -2,    // the file cannot be opened for reading, or is a directory
    LOAD_TOO_BIG = -3,       // the file has 4 GiB or more
    LOAD_NO_MEMORY = -4,     // a buffer of the file's size cannot be allocated
};

// The most load_file reads at once: small enough that a piece just read is
// still in the processor's cache when it is searched, and that a read that
// its reader ends early does not read far past what decided it.
constexpr uint32_t LOAD_PIECE = 1u << 18;

// What a reader of the file is handed each time bytes have arrived: the
// bytes at data are those of the file from offset at on, length of them,
// and those from data + fresh on arrived with this piece (the ones before
// were handed over before). last tells that no more bytes follow: the end
// of the file, or a read that fell short.
// Reading gives every piece the whole buffer so far (at 0, the data growing
// with each piece); a loader that maps the file would hand it over as one
// piece, and one that reads into a small window would move at forward,
// with the bytes the reader needs again at the window's start.
struct LoadPiece {
    const unsigned char *data;
    int64_t at;
    int64_t length;
    int64_t fresh;
    bool last;
};

// What a reader returns for a piece.
enum LoadVerdict {
    LOAD_MORE = 0,   // hand over the next piece
    LOAD_ENOUGH = 1, // the reader has what it needs: stop reading
};

// The reader of a load: take is called with context and each piece, in
// order, and returns a LoadVerdict.
struct LoadSink {
    int (*take)(void *context, const LoadPiece *piece);
    void *context;
};

// What load_file learned of a file.
struct LoadResult {
    // The file's size (LOAD_OK, LOAD_NO_MEMORY).
    uint32_t size;
    // LOAD_OK: how many bytes arrived (fewer than size when a read fell
    // short or the reader had enough), and where they are: the start of the
    // run's buffer (null for an empty file that met no buffer yet).
    uint32_t bytes_read;
    const unsigned char *data;
    // LOAD_NO_ATTRIBUTES and LOAD_NOT_OPENED: the system's text for the
    // failure, to be released with load_result_release once it is told;
    // else null.
    char *reason;
};

// Reads the file of entry (entry->path) into buffer in reads of LOAD_PIECE
// bytes, until the size is read, a read falls short or sink's reader has
// enough, handing each piece to sink as it arrives (sink may be null).
// The size is entry->size when the expansion learned it, else looked up
// without opening the file; 4 GiB or more is refused before the file is
// opened. A size learned by the expansion spares the look-up and the check
// for a directory before reading; when the open then fails the attributes
// are read again, so that a file gone since is told as such, and a
// directory that has taken the path's place is told at its first read.
// The buffer is replaced by one of exactly the file's size when the file
// does not fit (the old contents are not kept), and never shrinks; after a
// failed allocation it is null with capacity 0. A smaller file leaves older
// bytes behind its own. Returns LOAD_OK, LOAD_NO_ATTRIBUTES,
// LOAD_NOT_OPENED, LOAD_TOO_BIG or LOAD_NO_MEMORY, with *result filled as
// LoadResult says. The file is closed again in every case.
int load_file(FileBuffer *buffer, const InputEntry *entry, const LoadSink *sink, LoadResult *result);

// Releases the system's text that a failed load_file left in result.
void load_result_release(LoadResult *result);

// ---------------------------------------------------------------------------
// The collected blocks (scan.cpp).

// One collected block of the InfoList: what the comparison reads of it,
// rather than the whole block. A run keeps a node for every block it
// reports, a thousand for a thousand files and one per block with -a: at
// 40 bytes instead of the block's 640, the nodes cost little memory and few
// of the page faults that fresh memory brings, which a run over many small
// files otherwise spends a tenth of its time on.
struct InfoNode {
    InfoNode *next;
    uint32_t version_group;               // the block's version_group
    char sw_version[SW_VERSION_MIN_SIZE]; // format_sw_version of the block
    unsigned char processed;              // set by the comparison
};

// The blocks collected by the scan loop, in the order they were reported.
// The tail is kept so that appending does not walk the list, and the count
// so that the comparison need not walk it to size its arrays.
struct InfoList {
    InfoNode *head;
    InfoNode *tail;
    size_t count;
};

// Appends a node for b (its version group and software version string).
// Returns 0, or -1 when memory ran out (the list is unchanged; nothing is
// printed).
int info_list_append(InfoList *list, const VersionInfoBlock *b);

// Frees every node and leaves the list empty.
void info_list_release(InfoList *list);

// ---------------------------------------------------------------------------
// The scan's reader of a load (scan.cpp): what the scan learns of a file
// while it arrives. It looks for the first marker occurrence in each piece
// as soon as the piece has arrived, so that the extraction can start there,
// and, when only the first block is wanted, ends the read once the bytes so
// far decide the first extraction.

struct MarkerWatch {
    bool first_block_only;          // nothing needs more than the first extraction
    bool started;                   // the first piece has come
    const MarkerSearcher *searcher; // the shared searcher; null when it could not be built
    int64_t found;                  // the first occurrence, once found; else -1
    int64_t searched_to;            // every occurrence beginning before this is known
    bool tried;                     // the early extraction has been tried
};

// Prepares w for a new file. With first_block_only, the read may stop as
// soon as the bytes that have arrived decide the first extraction (a block
// taken, or one of an unsupported format); extract_block over the bytes
// read then gives what it gives over the whole file.
void marker_watch_start(MarkerWatch *w, bool first_block_only);

// The LoadSink reader, with a MarkerWatch as its context: takes the shared
// searcher with the first piece, searches each piece and returns LOAD_MORE
// or LOAD_ENOUGH.
int marker_watch_take(void *watch, const LoadPiece *piece);

// After a load of bytes_read bytes: where the first marker occurrence
// begins, or bytes_read when there is none (0 when the searcher could not
// be built): the place from which extract_block_from may start.
int64_t marker_watch_clear_before(const MarkerWatch *w, uint32_t bytes_read);

// ---------------------------------------------------------------------------
// The run.

// Outcome bits of a run: what went wrong with its inputs. Each is told on
// the diagnostic channel where it happens; the comparison turns them into
// the summary's last lines and the exit status.
enum Outcome {
    OUTCOME_NOT_COLLECTED = 1,    // a reported block could not be kept for the comparison (no memory)
    OUTCOME_NO_INFO = 2,          // a file holds no block
    OUTCOME_UNSUPPORTED_INFO = 4, // a file's first block is of a format above the highest supported
    OUTCOME_ACCESS_FAILED = 8,    // a file could not be read, or a pattern's folder searched
    OUTCOME_WRITE_FAILED = 16,    // writing to standard output failed, which has been told; the run stops
    OUTCOME_NOT_SEARCHED = 32,    // a file could not be searched: the searcher's memory could not be had
};

// Everything one run of the tool holds, from the argument walk to the exit
// status. cli_run owns it; scan_run_release frees what it holds. Starts
// zeroed but for the settings' defaults (ScanRun run = {}).
struct ScanRun {
    RunSettings settings;
    InputList inputs;
    int lost;            // InputLoss bits: inputs named but not listed
    FileBuffer buffer;   // the file buffer of the scan loop
    InfoList collected;  // the InfoList
    int outcome;         // Outcome bits
    bool write_failed;   // writing to standard output has failed, and it was said
};

// Frees the run's input list, file buffer and collected blocks, and leaves
// them empty.
void scan_run_release(ScanRun *run);

// Visits every input of run in order: loads it, extracts and reports its
// blocks with the renderer of the run's mode and collects them. Adds the
// outcome bits of the inputs to run->outcome. A file whose search cannot
// start for want of memory is reported and counts as OUTCOME_NOT_SEARCHED;
// the next file tries again. After each input the report's writing is
// checked (check_report_written): once it has failed, the visit stops with
// OUTCOME_WRITE_FAILED.
void scan_inputs(ScanRun *run);

// Compares the software versions of the collected blocks group by group,
// prints the summary (unless quiet, or fewer than two inputs) and returns
// the exit status computed from the comparison and the outcome bits.
int compare_versions(const RunSettings *settings, int input_count, InfoList *list, int outcome);

// ---------------------------------------------------------------------------
// Output (output.cpp): everything a run prints but the summary, which
// compare_versions prints: the banner, the help text, and for each input,
// in the order of the inputs, its separator, reports, verbose line and
// diagnostics. Each function prints at once, in the order it is called.

// The banner: "This is vnxversion (%s)" with the self block's software
// version string.
void print_banner();

// The help text, with program as the program's name.
void print_help(const char *program);

// The message of a run without input, after the help text.
void print_no_input();

// Tells whether everything written to standard output so far has reached
// it. With flush, what is still held is written first; without, only what
// has already been written out is looked at, so that the check costs no
// write of its own. On the first failure of a run, writes
// "Can't write the report (%s)" with the system's text to the diagnostic
// channel and sets run->write_failed; every later call returns -1 without a
// word. Returns 0, or -1 after a failure.
int check_report_written(ScanRun *run, bool flush);

// An input that the expansion loses for want of memory: an allocation of
// size bytes failed.
void print_input_lost(unsigned long long size);

// A pattern whose matches cannot be held for want of memory; shown is the
// pattern as the diagnostics show it.
void print_matches_lost(const char *shown);

// The separator of the run's mode, before every input but the first
// (index 0).
void print_separator(const ScanRun *run, int index);

// An input that cannot be read: the message of the failure on the
// diagnostic channel, then with -v the verbose line that tells it. For a
// pattern whose folder could not be searched (entry->search_error) status
// is ignored; else status and loaded are what load_file gave.
void print_access_failure(const ScanRun *run, const InputEntry *entry, int status, const LoadResult *loaded);

// With -v, the verbose line of a file that was read: its size, the bytes
// that arrived, and whether the first search of them found a block (of a
// supported format or not).
void print_file_read(const ScanRun *run, const InputEntry *entry, const LoadResult *loaded, bool found);

// The report of one accepted block of the file of entry (size bytes), with
// the renderer of the run's mode.
void print_block(const ScanRun *run, const InputEntry *entry, const VersionInfoBlock *b, uint32_t size);

// The file's first block is of format version info_vers, above the highest
// supported: told with the mode's name prefix.
void print_unsupported(const ScanRun *run, const InputEntry *entry, uint32_t info_vers);

// The file holds no block: told with the mode's name prefix.
void print_no_info(const ScanRun *run, const InputEntry *entry);

// Memory ran out while the file was processed (its search could not
// start, or a block could not be collected).
void print_out_of_memory(const InputEntry *entry);
