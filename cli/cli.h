// The command-line driver of voredavodi. Exports cli_run, the entry that
// main() calls. The driver's parts, which its files share with each other
// and with the tests, are declared in cli/cli_detail.h.
#pragma once

// Runs the tool on its arguments (argv[0] is the program's path) and
// returns the exit status: 0..4 or 6 from the scan and comparison, -4 when
// there is no input, -5 when option -i dropped every input; 4 as soon as
// writing to standard output has failed. Everything the run allocated is
// released before it returns (the marker searcher, which lives until the
// process ends, aside).
int cli_run(int argc, char **argv);
