// The command-line driver: settings, the input list, the diagnostic channel,
// input expansion, file loading, the scan loop and the comparison. Exports
// cli_run, the entry that main() calls, and the pieces that tests drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/base.h"
#include "block/block.h"
#include "report/report.h"
#include "text/text.h"

// Report modes: the index into the renderer table.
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

// One row of the renderer table: a report mode and the facts that go with it.
struct ReportModeInfo {
    Renderer render;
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

// Indexed by ReportMode (MODE_NICE .. MODE_SW_VERSION).
extern const ReportModeInfo report_modes[4];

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
// "Out of Memory: Can't allocate %u bytes" on the diagnostic channel,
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
//   the pattern's directory part, PATH_JOIN_SEPARATOR and the found
//   name. A directory part that is a lone separator of the platform ("/",
//   or also "\\" on Windows) is followed by the name directly. A pattern
//   that matches nothing lists nothing. A pattern whose folder cannot be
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

// Outcome bits of the scan loop.
enum Outcome {
    OUTCOME_COMPARE_FAILED = 1,
    OUTCOME_NO_INFO = 2,
    OUTCOME_UNSUPPORTED_INFO = 4,
    OUTCOME_ACCESS_FAILED = 8,
    // Writing to standard output failed, which has been reported; the run
    // stops there.
    OUTCOME_WRITE_FAILED = 16,
};

// Runs the tool on its arguments (argv[0] is the program's path) and
// returns the exit status: 0..4 or 6 from the scan and comparison, -4 when
// there is no input, -5 when option -i dropped every input; 4 as soon as
// writing to standard output has failed (see check_report_written).
int cli_run(int argc, char **argv);

// Tells whether everything written to standard output so far has reached
// it. With flush, what is still held is written first; without, only what
// has already been written out is looked at, so that the check costs no
// write of its own. On the first failure of a run, writes
// "Can't write the report (%s)" with the system's text to the diagnostic
// channel; every later call returns -1 without a word. Returns 0, or -1
// after a failure.
int check_report_written(bool flush);

// Results of load_file.
enum LoadStatus {
    LOAD_OK = 0,
    LOAD_UNREACHABLE = -4, // attributes unreadable, or the file cannot be opened
    LOAD_TOO_BIG = -8,     // 4 GiB or more, or the buffer cannot be allocated
};

// The most load_file reads at once: small enough that a piece just read is
// still in the processor's cache when it is searched, and that a read that
// may stop early (see LoadHints) does not read far past the first block.
constexpr uint32_t LOAD_PIECE = 1u << 18;

// What the scan loop tells load_file beyond the path, and learns back.
struct LoadHints {
    // In: the file's size as expanding the input found it a moment ago, or
    // -1. When known, the loader takes it as the size, and neither looks the
    // path up again nor checks it for a directory before reading: a run over
    // many small files spends much of its time in such calls. The messages
    // stay those above: the attributes are looked up again when the open
    // fails, and a directory that has taken the path's place since is told
    // at its first read.
    int64_t known_size;
    // In: only the first block of the file is wanted and nothing needs the
    // count of all its bytes. The read may then stop as soon as the bytes
    // that have arrived decide the first extraction (a block taken, or one
    // of an unsupported format); the bytes read are then fewer than the
    // size, and extract_block over them gives what it gives over the whole.
    bool first_block_only;
    // Out, after LOAD_OK: where the first marker occurrence begins in the
    // bytes read, or the number of bytes read when there is none (0 when the
    // marker searcher could not be built): the place from which
    // extract_block_from may start.
    int64_t no_marker_before;
};

// Reads the file at path whole into the reused file buffer (*buffer holding
// *capacity bytes; both start as null and 0), in reads of LOAD_PIECE bytes
// until the size is read or a read falls short.
// The size is tested before the file is opened: 4 GiB or more is refused.
// The buffer is replaced by one of exactly the file's size when the file
// does not fit (the old contents are not kept), and never shrinks; after a
// failed allocation it is null with capacity 0. A smaller file leaves older
// bytes behind its own. Stores the file's size and the number of bytes the
// read delivered where the caller gives places for them; a read that
// delivers less than the size is not a failure. Every failure is reported
// on the diagnostic channel, naming the file by shown (path as the
// diagnostics show it, see InputEntry). Returns LOAD_OK; LOAD_UNREACHABLE
// when the attributes cannot be read or the file cannot be opened;
// LOAD_TOO_BIG when the file is too big or the buffer cannot be allocated.
// With hints (see LoadHints), the size query may be left out, the data is
// searched for the marker while it is read, and the read may stop early.
int load_file(const char *path, const char *shown, uint32_t *file_size, unsigned char **buffer,
              uint64_t *capacity, uint32_t *bytes_read, LoadHints *hints = nullptr);

// Returns the system's text for the most recent failure of a platform call,
// trimmed by trim_system_text; an empty text when the system has none.
// Call it directly after the failing call, before anything else can replace
// the last-error code. Never null; release it with release_system_error_text.
char *system_error_text();

// Releases a text from system_error_text.
void release_system_error_text(char *text);

// Cuts the end of text in place: while it is not empty and its last byte,
// read as a signed 8-bit value, is below the space (32), that byte becomes
// the NUL. This removes the CR LF that ends system texts; bytes of 128 and
// above read as negative and go as well when they end the text, and a
// trailing space stops the cut. Returns the new length.
int trim_system_text(char *text);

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
// Returns 0, or 1 when memory ran out (then a message naming the file's base
// name name has been written and the list is unchanged).
int info_list_append(InfoList *list, const VersionInfoBlock *b, const char *name);

// Visits every input in order: loads it, extracts and reports its blocks
// with the renderer of settings->mode and collects them into list. Returns
// the outcome bits. A file whose search cannot start for want of memory is
// reported and counts as OUTCOME_COMPARE_FAILED; the next file tries again.
// After each input the report's writing is checked (check_report_written):
// once it has failed, the visit stops with OUTCOME_WRITE_FAILED.
int scan_inputs(const RunSettings *settings, const InputList *inputs, InfoList *list);

// Releases the file buffer that scan_inputs keeps between runs; the next
// run allocates a new one. Only tests run the driver more than once.
void scan_release_buffer();

// Releases what the last cli_run listed, collected and kept: the InputList
// texts, the InfoList nodes and the file buffer (the shared searcher stays;
// see extract_forget_searcher). Only tests run the driver more than once.
void cli_release_run();

// Compares the software versions of the collected blocks group by group,
// prints the summary (unless quiet, or fewer than two inputs) and returns
// the exit status computed from the comparison and the outcome bits.
int compare_versions(const RunSettings *settings, int input_count, InfoList *list, int outcome);
