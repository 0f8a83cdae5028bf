// The parts of the command-line driver, shared among its files and with the
// tests: the run record, the settings, the input list and its expansion,
// the loader, the scan loop, the collected blocks, the comparison and the
// output of a run. The files call one another in one direction only:
//   run.cpp     -> options.cpp, inputs.cpp, scan.cpp, compare.cpp, output.cpp
//   options.cpp -> inputs.cpp (lists of names), and the expansion it is handed
//   inputs.cpp  -> output.cpp
//   scan.cpp    -> load.cpp, output.cpp
//   output.cpp  -> json_report.cpp
//   compare.cpp, load.cpp, json_report.cpp -> other folders only
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/base.h"
#include "block/block.h"
#include "platform/platform.h"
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

// One --expect: the files of version group group must all carry the
// software version string version (a text of the arguments, 1 to
// SW_VERSION_MIN_SIZE - 1 bytes).
struct Expectation {
    uint32_t group;
    const char *version;
};

// What the command line asks for. Fixed once the default mode is settled.
// The array of expectations is the run's; scan_run_release frees it.
struct RunSettings {
    int mode = MODE_UNSET;
    bool verbose = false;        // -v
    bool all_blocks = false;     // -a
    bool ignore_special = false; // -i
    bool quiet = false;          // -q
    bool show_help = false;      // -h, --help
    bool show_version = false;   // --version
    bool recursive = false;      // -R, --recursive: folders are walked
    bool paths = false;          // --paths (and -R): files are named by their paths as listed
    Expectation *expects = nullptr; // --expect, in the order given
    int expect_count = 0;
    bool json = false;           // --json: the JSON document on standard output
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
    // For an input that could not be listed (failure), the text that tells
    // why, owned by the entry; null for a file.
    char *search_error;
    // The file's size as the expansion learned it (on Linux), or -1.
    int64_t size;
    // What could not be listed: 0 for a file, else an InputFailure.
    int failure = 0;
    // A plain name that the expansion listed without looking at it (see
    // expand_input): whether it is a file, and its size, are learnt when it
    // is opened; a directory is then no input, as if it had not been
    // listed.
    bool unchecked = false;
};

// Inputs that are listed to be told in their turn rather than read: path
// names what failed, search_error the reason.
enum InputFailure {
    INPUT_SEARCH_FAILED = 1,   // a pattern's folder, or a folder under -R, cannot be searched; the system's text
    INPUT_LIST_UNREADABLE = 2, // a list of names (--files0-from) cannot be read; the reason
    INPUT_LIST_EMPTY_NAME = 3, // a list of names holds an empty name; its number in the list, from 1
};

// The inputs of a run, in the order of the arguments and, within one
// pattern, of its matches: a growing array of count entries with room for
// capacity, and no limit but memory. Starts zeroed; input_list_release
// frees it.
struct InputList {
    InputEntry *entries;
    int count;
    int capacity;
    struct AttributesAhead *ahead; // plain names' attributes read ahead, or null
    // Unchecked entries that the scan found to be directories: no inputs,
    // and told as nothing.
    int directories;
};

// The attributes and sizes of the plain names among a run's arguments (those
// that are neither options nor patterns), read before the argument walk by
// several threads at once, in the order the walk reaches them, where the
// walk looks at plain names (under -R, and on Windows). The walk's
// expansion of a plain name takes its attributes from here when they were
// read (next is its place), and reads them itself otherwise.
struct AttributesAhead {
    const char **names;
    uint32_t *attributes;
    PlatformSize *sizes;
    int count;
    int next;
};

// Fills *ahead for the plain names among argv[1] to argv[argc - 1], read by
// up to threads threads, when there are enough of them for threads to pay;
// otherwise, or when memory or threads cannot be had, leaves it empty (the
// walk then reads every name itself). attributes_ahead_release frees it.
void attributes_ahead_read(int argc, char **argv, int threads, AttributesAhead *ahead);
void attributes_ahead_release(AttributesAhead *ahead);

// How many threads a run may use: the processors this process may run on,
// at most 4, or fewer when the environment variable VOREDAVODI_THREADS gives
// a smaller positive number (1: the main thread alone).
int run_threads();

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

// Checks unchecked entries from the list's start until wanted entries are
// known to be inputs (or the list ends): a directory among them is removed
// from the list, as if it had not been listed, and every other one is
// listed as the expansion lists a checked path. What a run does before it
// tells its first input (help for no input, the report's mode for one or
// more) then holds whatever the unchecked rest turns out to be.
void input_list_settle(InputList *list, int wanted);

// Appends an entry for an input that could not be listed, told in its turn
// as failure (an InputFailure) says: copies of path and reason. Returns 0,
// or -1 when memory ran out (reported as input_list_append reports it).
int input_list_append_failure(InputList *list, const char *path, const char *reason, int failure, int *lost);

// How expand_input takes an argument (bits).
enum ExpandFlags {
    EXPAND_RECURSIVE = 1, // -R: a folder is walked
    EXPAND_PLAIN = 2,     // a name from a list: a path, whatever it holds
};

// Turns one input argument into entries appended to list, and returns how
// many it appended.
// - An argument without "*" or "?", or any argument with EXPAND_PLAIN, is
//   a plain path. It is listed as written unless it names a directory; a
//   path whose attributes cannot be read is listed too, so that loading it
//   reports the problem. Without EXPAND_RECURSIVE, where the platform
//   checks a file best when it opens it (PLATFORM_CHECKS_AT_OPEN), the path
//   is listed unchecked, and the scan leaves it out if it is a directory;
//   input_list_settle checks the first ones at once.
// - Any other argument is a pattern: every match of the platform's directory
//   search that is not a directory is listed, in the order of the search, as
//   the pattern's directory part, PATH_JOIN_SEPARATOR and the found name. A
//   directory part that is a lone separator of the platform ("/", or also
//   "\\" on Windows) is followed by the name directly. A pattern that
//   matches nothing lists nothing. A pattern whose folder cannot be
//   searched (missing, not a folder, unreadable, a path too long) is listed
//   as one entry: the pattern, with the system's text for the failure taken
//   right after it.
// - With EXPAND_RECURSIVE, a directory that is named, or that a pattern
//   matches, is walked instead of left out (walk_folder).
// When an allocation fails, what it was for is dropped (the plain path, the
// whole pattern for the pattern's own texts or the platform's search, or
// one match); that is reported on the diagnostic channel and
// INPUT_LOST_NO_MEMORY is added to *lost (when lost is given). Nothing else
// is printed.
int expand_input(const char *arg, int flags, InputList *list, int *lost);

// Lists every file below the folder dir, in name order (byte order) at every
// level, each as the folder's path, PATH_JOIN_SEPARATOR (unless dir ends in
// a separator) and its name: a folder found inside is walked at its place
// in the order, a symbolic link to a folder (a reparse point on Windows) is
// left out, anything else (a link to a file, a FIFO, a device) is listed as
// a file. A folder that cannot be searched, dir itself included, is listed
// as one entry with the system's text (INPUT_SEARCH_FAILED), at its place.
// Memory that runs out loses what it was for, as expand_input says.
// Returns how many entries it listed.
int walk_folder(const char *dir, InputList *list, int *lost);

// The way the argument walk expands an input: expand_input, or a stand-in
// in tests that walk arguments without touching files.
using InputExpander = int (*)(const char *arg, int flags, InputList *list, int *lost);

// Reads the list of names at path ("-": standard input), each ended by a NUL
// (the last one may end with the list), as a stream, and hands each name
// to expand with flags | EXPAND_PLAIN, in the order of the list. An empty
// name is listed as an entry of the list's path (INPUT_LIST_EMPTY_NAME, with
// its number); a list that cannot be opened or read, or a folder, as one
// entry (INPUT_LIST_UNREADABLE) where the reading stopped. Returns how many
// entries it listed.
int expand_name_list(const char *path, int flags, InputList *list, InputExpander expand, int *lost);

// Reads the options of the arguments after argv[0], in order, into
// *settings, before any input is looked at:
// - an argument that begins with "--" and holds more is a long option,
//   "--name" or "--name=value", looked up in the table of long options;
// - any other argument that begins with "-" applies its option letters
//   (letters outside the table are skipped, and "-" and "--" alone do
//   nothing).
// Options take effect wherever they stand. Returns 0; or -1 at the first
// long option that is unknown, lacks its value, has a value it does not
// take or a value it refuses, after telling which on the diagnostic
// channel ("Unknown option %s (%s -h lists the options)" with the argument
// as given and the program's name as the help text shows it, or a message
// naming the bad value). settings may then hold what earlier arguments set.
int read_options(int argc, char **argv, RunSettings *settings);

// Expands every argument after argv[0] that does not begin with "-" (the
// empty one included) with expand into list, and the names of every list
// that an argument "--files0-from=FILE" names (expand_name_list), in the
// order of the arguments, with EXPAND_RECURSIVE under settings->recursive.
// expand adds its losses to *lost.
void walk_inputs(int argc, char **argv, const RunSettings *settings, InputList *list, InputExpander expand,
                 int *lost);

// ---------------------------------------------------------------------------
// Loading (load.cpp): a file is read window by window, each window a part of
// the file of bounded size that begins where its reader asks, so that a file
// of any size is read in the same small memory. The loader prints nothing
// and knows nothing of blocks.

// The buffer that windows are read into: it serves one file after another
// and only grows, up to the window size. Starts null with capacity 0.
struct FileBuffer {
    unsigned char *bytes;
    uint64_t capacity;
    // The most bytes a window holds: 0 for LOAD_WINDOW. Tests choose
    // smaller ones (more than BLOCK_RECORD_SIZE), to put many window edges
    // into small files.
    uint32_t window;
};

// The most bytes of a file that a window holds: small enough that a window
// just read is still in the processor's cache when it is searched, so that
// the data travels from memory once, and large enough that the bytes a
// window carries over from the one before it are a small share.
constexpr uint32_t LOAD_WINDOW = 1u << 18;

// Results of reader_open and reader_window.
enum LoadStatus {
    LOAD_OK = 0,
    LOAD_NO_ATTRIBUTES = -1, // the file's attributes cannot be read (missing, no access)
    LOAD_NOT_OPENED = -2,    // the file cannot be opened for reading, or is a directory
    LOAD_TOO_BIG = -3,       // the file has 4 GiB or more
    LOAD_NO_MEMORY = -4,     // a window buffer cannot be allocated
    LOAD_DIRECTORY = -5,     // an unchecked entry is a directory: no input, nothing to tell
};

// Room for the system's text of a failure, with its NUL; a longer text is
// cut.
constexpr int LOAD_REASON_SIZE = 512;

// What loading learned of a file.
struct LoadResult {
    // The file's size (LOAD_OK); for LOAD_NO_MEMORY, the size of the
    // window buffer that could not be allocated.
    uint32_t size;
    // LOAD_OK: how far into the file its reads have reached: all the bytes
    // that arrived, once the file has been read to its end (fewer than size
    // when a read fell short).
    uint32_t bytes_read;
    // LOAD_NO_ATTRIBUTES and LOAD_NOT_OPENED: the system's text for the
    // failure, taken right after the failing call; else empty.
    char reason[LOAD_REASON_SIZE];
};

// A file open for reading in windows, and the window at hand: the length
// bytes at data are those of the file from offset at on. The reader reads
// no further than the file's size as measured before it was opened.
struct FileReader {
    PlatformFile file;
    bool open;
    FileBuffer *buffer;
    int64_t capacity; // the most bytes a window holds
    // The file's size; then where its bytes end as far as is known: the
    // size, or less once a read has fallen short.
    int64_t size;
    int64_t end;
    // The furthest offset that a read has reached.
    int64_t reached;
    // The window: [at, at + length) of the file; last tells that it reaches
    // end, so that no byte of the file follows it.
    const unsigned char *data;
    int64_t at;
    int64_t length;
    bool last;
};

// Opens the file of entry (entry->path) for reading in windows into buffer.
// The size is entry->size when the expansion learned it, else looked up
// without opening the file; 4 GiB or more is refused before the file is
// opened. A size learned by the expansion spares the look-up and the check
// for a directory before reading; when the open then fails the attributes
// are read again, so that a file gone since is told as such, and a
// directory that has taken the path's place is told at its first read
// (reader_window). An unchecked entry is opened first, and the open tells
// its size (4 GiB or more: refused and closed again, nothing read) or that
// it is a directory (LOAD_DIRECTORY); a failed open is told by the path's
// attributes, as for a checked one. The buffer is replaced by one of the
// file's size, or of LOAD_WINDOW bytes for a larger file, when it is
// smaller than that (the old contents are not kept), and never shrinks;
// after a failed allocation it is null with capacity 0 and the file is
// closed. Returns LOAD_OK with the reader open and no window yet, or
// LOAD_NO_ATTRIBUTES, LOAD_NOT_OPENED, LOAD_TOO_BIG, LOAD_DIRECTORY or
// LOAD_NO_MEMORY with the reader closed; result is filled as LoadResult
// says.
int reader_open(FileReader *r, FileBuffer *buffer, const InputEntry *entry, LoadResult *result);

// Moves the window of an open reader to begin at from (0 to r->end) and
// fills it with as many bytes as the buffer holds, up to the end: bytes of
// the window at hand from from on are moved, not read again. A read that
// falls short sets r->end where it stopped; from r->end on the window is
// empty and last. Returns LOAD_OK, or LOAD_NOT_OPENED with result->reason
// when the first read finds a directory (the reader stays open).
int reader_window(FileReader *r, int64_t from, LoadResult *result);

// Closes the reader's file, if open.
void reader_close(FileReader *r);

// ---------------------------------------------------------------------------
// The collected blocks (scan.cpp).

// One collected block of the InfoList: what the comparison reads of it,
// rather than the whole block. A run keeps a node for every block it
// reports, a thousand for a thousand files and one per block with -a: at
// 48 bytes instead of the block's 640, the nodes cost little memory and few
// of the page faults that fresh memory brings, which a run over many small
// files otherwise spends a tenth of its time on.
struct InfoNode {
    InfoNode *next;
    uint32_t version_group;               // the block's version_group
    uint32_t input;                       // the index of its input in the InputList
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

// Appends a node for b (its version group and software version string),
// found in the input of index input. Returns 0, or -1 when memory ran out
// (the list is unchanged; nothing is printed).
int info_list_append(InfoList *list, const VersionInfoBlock *b, uint32_t input = 0);

// Frees every node and leaves the list empty.
void info_list_release(InfoList *list);

// ---------------------------------------------------------------------------
// The scan of one file (scan.cpp): what it finds, held for the replay that
// tells it. A scan prints nothing, so that it may run on any thread; the
// replay prints, on the main thread, in the order of the inputs.

// One accepted block of a file.
struct FoundBlock {
    int64_t offset;         // where the block begins in the file
    bool host_order;        // it was written in the host's byte order
    VersionInfoBlock block; // as the extraction gave it (host order, sanitised texts)
};

// The most blocks a scan holds before it pauses for them to be told, so
// that a file of any number of blocks is scanned in bounded memory.
constexpr int SCAN_HELD_BLOCKS = 8;

// How the extraction of a file ended (FileScan.end).
enum ScanEnd {
    SCAN_END_NONE = 0,    // no further block: the end of the range, or only one was wanted
    SCAN_END_UNSUPPORTED, // a block of a format above the highest supported (info_vers)
    SCAN_END_NO_MEMORY,   // the shared searcher could not be built
};

// The scan of one input, from its load to its last block.
struct FileScan {
    const InputEntry *entry;
    bool all_blocks;     // -a: every block, not the first alone
    bool verbose;        // -v: the whole file is read, for its count of bytes
    bool ignore_special; // -i: a block of a special tool ends the file
    // The load: LOAD_OK, or the failure with what result says of it.
    int status;
    LoadResult loaded;
    FileReader reader;
    bool counted;        // -v: the file has been read to its end
    // The extraction: where the next one's range begins, whether the first
    // has been made and found a block (of a supported format or not).
    int64_t from;
    bool started;
    bool found;
    // What was found and not yet told, and whether more may follow
    // (paused) or how the extraction ended.
    int held;
    FoundBlock blocks[SCAN_HELD_BLOCKS];
    bool paused;
    int end;            // ScanEnd, once not paused
    uint32_t info_vers; // SCAN_END_UNSUPPORTED: the block's format version
};

// Starts the scan of entry with the run's settings: loads the file through
// buffer and extracts its blocks until SCAN_HELD_BLOCKS are held or the
// extraction ends. With -v the file is then read to its end, so that
// s->loaded.bytes_read is all that arrived. A file that is not paused is
// closed. For an entry whose pattern could not be searched, nothing is
// done.
void scan_start(FileScan *s, FileBuffer *buffer, const InputEntry *entry, const RunSettings *settings);

// Goes on with a paused scan after its held blocks were told: drops them
// and extracts the next ones, as scan_start does, reading its windows into
// buffer from here on. A scan started with another buffer, which may have
// served other files since, reads its window at hand again; buffer then
// holds a window of that scan (its capacity is the caller's to ensure).
void scan_resume(FileScan *s, FileBuffer *buffer);

// Closes the scan's file, if it is still open.
void scan_release(FileScan *s);

// Searches the part of the file of whole (an open reader, which the search
// shares but does not move) that holds the candidates from start to before
// stop for the first block or unsupported one; the first block of the file
// is the first result of its parts in order. With mapped, the part is
// mapped and searched in place; where it cannot be mapped, or the file
// shrinks below its view while it is searched, and without mapped, it is
// read through buffer instead, as far as the file's bytes arrive. Returns
// the extraction's result over the rest of the file from start, with the
// block in *f, when it comes from a candidate before stop; else SCAN_NONE.
// Threads may search parts of one file at once, each through a buffer of
// its own.
int64_t scan_part(const FileReader *whole, FileBuffer *buffer, int64_t start, int64_t stop, bool mapped,
                  FoundBlock *f);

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

// What went wrong with one file, as the JSON document names it, in the
// order of rank of the statuses they lead to: a file keeps the
// highest-ranked problem it met.
enum FileError {
    FILE_ERROR_NONE = 0,
    FILE_ERROR_NO_INFO,       // "no_info"
    FILE_ERROR_UNSUPPORTED,   // "unsupported"
    FILE_ERROR_ACCESS,        // "access"
    FILE_ERROR_OUT_OF_MEMORY, // "out_of_memory"
};

// Room for the message of a file's problem in the JSON document: the
// system's text of a failure and the words around it.
constexpr int JSON_MESSAGE_SIZE = LOAD_REASON_SIZE + 128;

// The JSON document of a run, while it is written (json_report.cpp): the
// writer, and for the file being told whether its blocks have begun and the
// problem to tell after them.
struct JsonRun {
    JsonWriter writer;
    bool blocks_open;
    int error;          // FileError
    char message[JSON_MESSAGE_SIZE];
};

// Everything one run of the tool holds, from the argument walk to the exit
// status. cli_run owns it; scan_run_release frees what it holds. Starts
// zeroed but for the settings' defaults (ScanRun run = {}).
struct ScanRun {
    RunSettings settings;
    InputList inputs;
    int lost;            // InputLoss bits: inputs named but not listed
    FileBuffer buffer;   // the window buffer of the scan loop
    InfoList collected;  // the InfoList
    int outcome;         // Outcome bits
    bool write_failed;   // writing to standard output has failed, and it was said
    JsonRun json;        // with --json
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
// the exit status computed from the comparison and the outcome bits. Each
// expectation of settings (--expect) that fails is told after the groups'
// lines, unless quiet, whatever the number of inputs: "Group #%u (%s) is
// not %s" when a block of the group carries another software version,
// "Group #%u (%s) is not %s: it has no file" when the group has no block;
// it takes the "All fine!" line away and makes the comparison's result 1.
int compare_versions(const RunSettings *settings, int input_count, InfoList *list, int outcome);

// How an expectation of --expect fares against the collected blocks.
enum ExpectationResult {
    EXPECT_MET = 0,
    EXPECT_OTHER_VERSION = 1, // a block of the group carries another software version
    EXPECT_NO_FILE = 2,       // no block of the group was collected
};

// Returns how e fares against the blocks of list: an ExpectationResult.
int check_expectation(const Expectation *e, const InfoList *list);

// ---------------------------------------------------------------------------
// Output (output.cpp): everything a run prints but the summary, which
// compare_versions prints: the banner, the help text, and for each input,
// in the order of the inputs, its separator, reports, verbose line and
// diagnostics. Each function prints at once, in the order it is called.

// The banner: "This is vnxversion (%s)" with the self block's software
// version string, on out.
void print_banner(FILE *out);

// The help text, with program as the program's name: the lines of the
// option letters and the exit statuses, then one line for each long option.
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
// (index 0); none with --json.
void print_separator(const ScanRun *run, int index);

// Where the lines of -v go: standard output, or standard error with --json,
// so that standard output holds the document alone.
FILE *verbose_stream(const ScanRun *run);

// An input that cannot be read: the message of the failure on the
// diagnostic channel, then with -v the verbose line that tells it; with
// --json, the problem is noted for the input's object as well. For an
// input that could not be listed (entry->search_error: a folder that cannot
// be searched, a list of names that cannot be read or holds an empty name)
// status is ignored; else status and loaded are what reader_open or reader_window
// gave.
void print_access_failure(ScanRun *run, const InputEntry *entry, int status, const LoadResult *loaded);

// With -v, the verbose line of a file that was read: its size, the bytes
// that arrived, and whether the first search of them found a block (of a
// supported format or not).
void print_file_read(const ScanRun *run, const InputEntry *entry, const LoadResult *loaded, bool found);

// The report of one accepted block of the file of entry (size bytes), with
// the renderer of the run's mode; with --json, its object.
void print_block(ScanRun *run, const InputEntry *entry, const FoundBlock *f, uint32_t size);

// The file's first block is of format version info_vers, above the highest
// supported: told with the mode's name prefix. With --json, each of these
// three notes the problem for the input's object as well.
void print_unsupported(ScanRun *run, const InputEntry *entry, uint32_t info_vers);

// The file holds no block: told with the mode's name prefix.
void print_no_info(ScanRun *run, const InputEntry *entry);

// Memory ran out while the file was processed (its search could not
// start, or a block could not be collected).
void print_out_of_memory(ScanRun *run, const InputEntry *entry);

// ---------------------------------------------------------------------------
// The JSON document (json_report.cpp), written as the run goes: opened
// before the first input, one object per input as it is told, and closed
// after the comparison with the groups and the exit status. Its layout is
// described in the man page and in report/voredavodi-report.schema.json.

// Opens the document and its list of files.
void json_document_begin(ScanRun *run);

// Opens the object of an input: its path, name and size (-1 when unknown:
// the file was not read).
void json_file_begin(ScanRun *run, const InputEntry *entry, int64_t size);

// One accepted block of the open input.
void json_file_block(ScanRun *run, const FoundBlock *f);

// Notes a problem of the open input, with its message (a printf format
// whose text may end with a line end, which is left out); a problem of
// lower rank than one noted before is dropped.
void json_file_error(ScanRun *run, int error, const char *format, ...) VV_PRINTF_FORMAT(3, 4);

// Closes the object of the open input: its blocks (an empty list when it
// was read and had neither a block nor a problem), then its problem.
void json_file_end(ScanRun *run);

// Closes the list of files and the document: the version groups of the
// collected blocks in the order of the comparison, each with its software
// versions and the files that carry them, then with --expect how each
// expectation fared, then the exit status. Memory for
// ordering the blocks is taken for the while; without it they are walked
// once per version, which gives the same document.
void json_document_end(ScanRun *run, int status);
