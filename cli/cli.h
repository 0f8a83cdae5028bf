// The command-line driver: settings, the input list, the diagnostic channel,
// input expansion, file loading, the scan loop and the comparison. Exports
// cli_run, the entry that main() calls, and the pieces that tests drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block.h"
#include "report/report.h"

#if defined(__MINGW32__)
#define VV_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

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
};

// Indexed by ReportMode (MODE_NICE .. MODE_SW_VERSION).
extern const ReportModeInfo report_modes[4];

constexpr int INPUT_LIST_SLOTS = 1024;

// The files to scan, in order: owned path texts, never freed.
struct InputList {
    char *paths[INPUT_LIST_SLOTS];
    int count;
};

// Outcome bits of the scan loop.
enum Outcome {
    OUTCOME_COMPARE_FAILED = 1,
    OUTCOME_NO_INFO = 2,
    OUTCOME_UNSUPPORTED_INFO = 4,
    OUTCOME_ACCESS_FAILED = 8,
};

// Runs the tool on its arguments (argv[0] is the program's path) and
// returns the exit status: 0..4 or 6 from the scan and comparison, -4 when
// there is no input, -5 when option -i dropped every input.
int cli_run(int argc, char **argv);

// Writes one formatted diagnostic: flushes standard output, writes the text
// to standard error, flushes standard error, so that both streams stay in
// order on one console.
void report_diagnostic(const char *format, ...) VV_PRINTF_FORMAT(1, 2);

// Returns a pointer into path (no copy) to the text after its last slash;
// when path holds no slash, after its last backslash; otherwise path itself.
const char *base_name(const char *path);

// Turns one input argument into InputList entries written from slots[0] on,
// at most room of them, and returns how many it wrote (0 to room).
int expand_input(const char *arg, char **slots, int room);
