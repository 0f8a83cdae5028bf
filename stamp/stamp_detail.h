// The parts of the stamper, shared among its files and with the tests: the
// request and its field values, value parsing (values.cpp), the sources and
// the assembly of the block (sources.cpp), the outputs and the blocks
// already in a file (output.cpp), and the command line (options.cpp). The
// layout comes from block_fields and block_serialize alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/base.h"
#include "block/block.h"
#include "stamp/stamp.h"

// Results of the stamper's functions: 0, or one of these.
enum StampResult {
    STAMP_OK = 0,
    // The value of a field does not fit it.
    STAMP_NOT_A_NUMBER = -1,    // neither decimal nor 0x hexadecimal
    STAMP_NEGATIVE = -2,        // a negative number for a field shown unsigned
    STAMP_OUT_OF_RANGE = -3,    // beyond 32 bits
    STAMP_NOT_A_CHARACTER = -4, // rel_type neither one character nor \x and hex digits
    STAMP_TEXT_TOO_LONG = -5,   // more than the field's size - 1 characters
    STAMP_BAD_VERSION = -6,     // info_vers outside 1..4
    // The request does not fit.
    STAMP_UNKNOWN_KEY = -7,
    STAMP_NOT_A_LINE = -8,      // a raw report line without key, TAB and value
    STAMP_REPEATED_KEY = -9,    // a raw report with a field twice (several blocks)
    STAMP_NOT_IN_VERSION = -10, // a value for a field that the format version lacks
    STAMP_BAD_OPTION = -11,     // an option that does not fit, already reported
    STAMP_BAD_EPOCH = -12,      // SOURCE_DATE_EPOCH is no number of seconds
    // Something outside the request failed.
    STAMP_IO_FAILED = -13,      // a file could not be read or written
    STAMP_GIT_FAILED = -14,
    STAMP_NO_MEMORY = -15,
    // The request does not fit (continued).
    STAMP_NOT_IN_RANGE = -16,   // --set: a value that the reader would show broken or clamped
    STAMP_BAD_TARGET = -17,     // an output that the stamper will not write, already reported
};

// The sources of field values, weakest first: a field takes its value from
// the last source in this order that gives one.
enum StampSourceKind {
    SOURCE_RAW = 0,   // --from-raw
    SOURCE_GIT = 1,   // --from-git
    SOURCE_FACTS = 2, // --build-facts
    SOURCE_SET = 3,   // --set and --format
    SOURCE_COUNT = 4,
};

// The field values that one source gives: held at their places in a record,
// and for each row of block_fields where the value came from: 0 when the
// source does not give the field, else the raw report's line number or the
// argument's index (facts of the machine use 1).
struct StampValues {
    VersionInfoBlock block;
    int origin[BLOCK_FIELD_COUNT];
    const char *name; // the raw report's path as given, for messages
};

// Everything the command line asks for.
struct StampRequest {
    StampValues values[SOURCE_COUNT]; // indexed by StampSourceKind
    const char *raw_path;             // --from-raw, or null
    bool from_git;                    // --from-git
    bool build_facts;                 // --build-facts
    BlockByteOrder order;             // --big-endian
    const char *output;               // --output, or null
    const char *append;               // --append, or null
    const char *emit_cpp;             // --emit-cpp, or null
    const char *symbol;               // --symbol, or null
    bool replace;                     // --replace
    bool help;                        // --help
};

// Messages quote a value whole up to this many characters; of a longer one
// the first this many, followed by "...".
constexpr int STAMP_QUOTE_LIMIT = 160;

// The number of characters of text that a message quotes, and what follows
// them: "..." when text is longer, else "". Used as
// "\"%.*s%s\"", stamp_quote_length(t), t, stamp_quote_tail(t).
int stamp_quote_length(const char *text);
const char *stamp_quote_tail(const char *text);

// ---------------------------------------------------------------------------
// Values (values.cpp).

// Sets the field f of b from its text as the raw report shows it:
//   numbers: decimal or 0x hexadecimal, 0 to 4294967295; a field shown
//            signed also takes -2147483648 to -1;
//   info_vers: a number from 1 to 4;
//   rel_type: one character (its code), or \x and 1 to 8 hexadecimal digits;
//   texts: at most f->size - 1 characters, stored with the rest of the
//          field zeroed.
// Returns STAMP_OK, or STAMP_NOT_A_NUMBER, STAMP_NEGATIVE,
// STAMP_OUT_OF_RANGE, STAMP_NOT_A_CHARACTER, STAMP_TEXT_TOO_LONG or
// STAMP_BAD_VERSION with b unchanged.
int stamp_parse_value(VersionInfoBlock *b, const BlockField *f, const char *text);

// Sets one field of v from "key=value" (the text of a --set) and records
// origin for it. Besides what stamp_parse_value refuses, dates and times
// must be what the reader shows as they are: years 0 to 9999, months 0 to
// 12, days 0 to 31, build_sec 0 to 86399 (0 stands for none). Returns
// STAMP_OK, STAMP_UNKNOWN_KEY (also for a text without "="),
// STAMP_NOT_IN_RANGE, or a result of stamp_parse_value; a failure has been
// reported on standard error, naming the assignment.
int stamp_set_assignment(StampValues *v, const char *assignment, int origin);

// Reports a failure of stamp_parse_value, or STAMP_UNKNOWN_KEY, for the
// value text of key, at where (such as "--set" or "raw.txt:4"), on
// standard error.
void stamp_report_value_error(int result, const char *where, const char *key, const char *text);

// ---------------------------------------------------------------------------
// Sources (sources.cpp). Each fills a StampValues that the caller has
// cleared with stamp_clear_values.

// Clears v: no field given, every value zero.
void stamp_clear_values(StampValues *v, const char *name);

// Reads the raw report in the length bytes at text (a whole report of
// voredavodi -r, or any part of one) into v. Lines are a key, a TAB and a
// value; empty lines are skipped and a CR before a line end is dropped. The
// lines filename, filesize and info_endian are ignored. A "%20" in repo_url
// and repo_root becomes a space; a "_" in the other texts stays, since it
// cannot be told from a space. Returns STAMP_OK, or at the first line that
// does not fit STAMP_UNKNOWN_KEY, STAMP_NOT_A_LINE, STAMP_REPEATED_KEY, a
// result of stamp_parse_value or STAMP_NO_MEMORY, after a message that names
// v->name and the line; STAMP_NOT_A_LINE also, after a message, for a
// report that gives no field of the block.
int stamp_parse_raw(StampValues *v, const char *text, size_t length);

// The largest raw report that stamp_read_raw takes, in bytes.
constexpr size_t STAMP_RAW_LIMIT = 65536;

// Reads the raw report at path ("-": standard input) with stamp_parse_raw.
// Returns its result, or STAMP_IO_FAILED when the file cannot be read or
// holds more than STAMP_RAW_LIMIT bytes, after a message.
int stamp_read_raw(StampValues *v, const char *path);

// Removes the user and password of a URL of the form scheme://authority...,
// in place: everything of the authority (the text up to the first "/", "?"
// or "#") up to its last "@" and that "@". Any other text, such as an ssh
// address git@host:path, stays as it is. Returns 1 when something was
// removed, else 0.
int stamp_strip_credentials(char *url);

// Fills v from the git work tree at dir (a path free of characters that the
// command interpreter treats specially): revision (the text) and
// last_changed_rev (the number) from the commit count of HEAD, with a
// warning when the clone is shallow and so does not hold the full history;
// the last-change date from HEAD's commit time in UTC; local_modifications
// 1 when tracked files differ from HEAD, else 0; repo_root from the remote
// "origin" without credentials (else "file://" and the work tree's top
// folder) and repo_url from repo_root, "/" and the branch. A text that does
// not fit its field is cut, with a warning. Returns STAMP_OK, or
// STAMP_GIT_FAILED after a message when git cannot tell the commit count
// or time.
int stamp_git_facts(StampValues *v, const char *dir);

// Fills v with the facts of the build machine: build_user, build_host (cut
// to their fields, with a warning), the build date and build_sec. The time
// is source_date_epoch, seconds since 1970-01-01 00:00:00 UTC, in UTC, when
// it is neither null nor empty, else the clock in local time. Returns
// STAMP_OK, or STAMP_BAD_EPOCH after a message when source_date_epoch is
// not a decimal number of seconds before the year 10000.
int stamp_build_facts(StampValues *v, const char *source_date_epoch);

// Splits seconds since 1970-01-01 00:00:00 UTC (0 or more) into the UTC
// date and the seconds since midnight.
void stamp_utc_date(int64_t seconds, int *year, int *month, int *day, int *second_of_day);

// Builds the block of a request into out (host order, magic and marker
// set): the format version from the strongest source that gives info_vers
// (4 when none does), then every field that the version holds, each from the
// strongest source that gives it. Returns STAMP_OK, or STAMP_NOT_IN_VERSION
// after a message when the raw report or --set gives a field that the
// version lacks. Fields that --from-git and --build-facts give and the
// version lacks are left out.
int stamp_assemble(const StampRequest *request, VersionInfoBlock *out);

// ---------------------------------------------------------------------------
// Outputs (output.cpp).

// The size of a buffer that holds the C++ source of a block of size bytes
// under symbol, whatever the block.
size_t stamp_cpp_size(int size, const char *symbol);

// Writes the C++ source that defines the size bytes of a block as
// extern "C" const unsigned char symbol[size], marked to be kept by the
// compiler and the linker, into out (out_size bytes, NUL-terminated). b is
// the block in host order, for the comment. Returns the length of the text,
// or -1 when it does not fit (out then holds a part).
int stamp_format_cpp(char *out, size_t out_size, const VersionInfoBlock *b, BlockByteOrder order,
                     const unsigned char *bytes, int size, const char *symbol);

// The blocks of a file as the reader finds them when it reads every block:
// each one from the end of the one before. A file is scanned in windows,
// one after another, so that it need not be held whole.
struct StampBlockScan {
    int count;                    // complete blocks of a supported format version
    int64_t last_at;              // the offset of the last of them; -1 when there is none
    int last_size;                // its size in bytes
    VersionInfoBlock last;        // it, decoded (host order)
    unsigned char last_bytes[BLOCK_RECORD_SIZE]; // it, as the file holds it
    int64_t unsupported_at;       // the offset of a block of a format version above the
                                  // highest, where the reader stops; else -1
    uint32_t unsupported_version;
    int64_t cut_at;               // the offset of the first block that the end of the
                                  // file cuts off; else -1
    int64_t next;                 // where the next block may start: the end of the last
};

// Prepares scan for the first window of a file.
void stamp_scan_start(StampBlockScan *scan);

// Scans the have bytes at window, the bytes of a file from offset base on,
// for the blocks that start in the window's first part: all of it when
// at_end (the window reaches the end of the file), else all but its last
// BLOCK_RECORD_SIZE - 1 bytes, which the next window must start with.
// Windows follow one another without a gap. Returns the number of bytes
// scanned (0 when have is too small to scan any without at_end), or
// STAMP_NO_MEMORY when the reader's searcher cannot be built. Once a block
// of an unknown format version is found, nothing more is scanned.
int64_t stamp_scan_window(StampBlockScan *scan, const unsigned char *window, int64_t base, int64_t have,
                          bool at_end);

// Scans the size bytes at data, a whole file, for blocks into *scan.
// Returns STAMP_OK, or STAMP_NO_MEMORY when the reader's searcher cannot be
// built.
int stamp_scan_blocks(const unsigned char *data, int64_t size, StampBlockScan *scan);

// The largest file that the stamper writes: the largest that the reader reads.
constexpr uint64_t STAMP_FILE_LIMIT = 4294967295u;

// Writes the outputs of the request: the size bytes of the block to
// request->output, added to the file request->append, and as C++ source to
// request->emit_cpp. First every target is checked, before anything is
// written: a symbolic link is followed to the file it names, which is the
// one replaced; a target must be a regular file or (but for --append) a
// new name in an existing folder; a file with several hard links is
// refused, as are two outputs, or an output and the raw report at
// request->raw_path, that name one file. --append refuses a file that
// holds a block, unless request->replace, which overwrites the last block
// in place when it has the new one's format version (and refuses it when
// not), and a file that ends with a cut-off block; the file is read twice,
// to look for blocks and to copy it, a part at a time. Then each output is
// written whole to a new temporary file beside its target, with the
// target's permissions, owner and group where they can be kept; only when
// all of them are written are they moved into place, after a last check
// that no target has changed meanwhile; a target that already holds the
// same bytes is left as it is. Returns STAMP_OK; STAMP_BAD_TARGET when a
// target is refused; STAMP_IO_FAILED or STAMP_NO_MEMORY when something
// failed; every failure after a message, with no target changed, but for a
// move that fails after others were made: the message then names the
// targets that were replaced and those that were not.
int stamp_write_outputs(const StampRequest *request, const VersionInfoBlock *b, const unsigned char *bytes,
                        int size);

// ---------------------------------------------------------------------------
// The command line (options.cpp).

// Reads the arguments into request (cleared first). Values of --set and
// --format are parsed at once into request->values[SOURCE_SET]. Returns
// STAMP_OK, or a failure after a message: STAMP_BAD_OPTION, or a result of
// stamp_set_assignment.
int stamp_parse_options(int argc, char **argv, StampRequest *request);

// Prints the help text, which names every option and every key, on
// standard output, and flushes it. Returns 0, or -1 after a message when
// standard output cannot be written.
int stamp_print_help(const char *program);
