// The stamper, voredavodi-stamp: builds one version-information block from
// field values (the command line, a raw report, the git work tree, the build
// machine) and writes it out, whole or not at all. Exports stamp_run, the
// entry that main() calls, and its exit statuses. The stamper's parts,
// which its files share with each other and with the tests, are declared
// in stamp/stamp_detail.h.
#pragma once

// Exit statuses of the stamper.
constexpr int STAMP_EXIT_OK = 0;
constexpr int STAMP_EXIT_BAD_REQUEST = 1; // nothing was written
constexpr int STAMP_EXIT_FAILED = 2;      // nothing was written

// Runs the stamper on its arguments (argv[0] is the program's path) and
// returns the exit status: STAMP_EXIT_OK when every output was written (or
// the help shown), STAMP_EXIT_BAD_REQUEST when the request does not fit (a
// target refused included) and STAMP_EXIT_FAILED when a source or an output
// failed (the help that cannot be written included); in both cases after a
// message on standard error and with no file written or changed, but for a
// move into place that fails after others were made, which the message
// then tells.
int stamp_run(int argc, char **argv);
