// Starting a program under test and waiting for it: natively, under wine or
// under valgrind's memcheck, in a folder of its choice, with its standard
// streams redirected, as another user, within a time limit, and with its
// peak memory measured by the small launcher (peak_launcher.cpp). Also the
// holder process, a Windows program that holds files open while others
// run. POSIX only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// How to run one program. Every path but those of argv is absolute, or
// relative to the caller's folder.
struct Launch {
    std::vector<std::string> argv;    // the program and its arguments
    std::string dir;                  // the folder it runs in
    std::string wine;                 // when given, runs the program under wine
    std::string valgrind;             // when given, runs it under valgrind's memcheck ...
    std::string valgrind_log;         // ... which writes what it finds here
    std::string peak_file;            // when given, runs it under the small launcher, which writes
                                      // its peak memory here
    std::string stdin_path = "/dev/null";
    std::string stdout_path;          // created or emptied ("/dev/full" and "/dev/null" will do)
    std::string stderr_path;          // likewise; empty: where standard output goes
    bool stdout_closed_pipe = false;  // standard output a pipe with its reading end closed instead
    long run_as = -1;                 // a user (and group) id to run as, for a caller that is root
    int timeout_seconds = 120;
};

// What became of a run.
struct LaunchResult {
    int status = -1;           // the exit status, 128 plus the signal's number when one
                               // ended it, or -1 when it ran out of time and was killed
    uint64_t peak_bytes = 0;   // its peak resident memory, with a peak_file
    std::string valgrind_says; // what valgrind wrote: empty when it found nothing
};

// Runs the program that l describes and waits for it, killing it with all
// the processes it started once l.timeout_seconds have passed. The program
// gets WINEDEBUG=-all and LC_ALL=C.UTF-8 and SIGPIPE at its default. A
// child that cannot set itself up ends with 126 (a stream or the user
// cannot be had), 125 (l.dir cannot be entered) or 127 (the program cannot
// be started). Returns true, or false with *error when no child could be
// started at all.
bool launch(const Launch &l, LaunchResult *r, std::string *error);

// A Windows program running under wine that holds files open.
struct Holder {
    pid_t pid = -1;
    int input = -1; // its standard input: closing it lets it go
};

// Starts the program holder under wine in dir on files, which it opens
// alone and holds until its standard input ends, and waits until it says
// "held" on a line of its own. Returns true, or false with *error when it
// could not be started or did not say so within 120 seconds.
bool start_holder(const std::string &wine, const std::string &holder, const std::string &dir,
                  const std::vector<std::string> &files, Holder *h, std::string *error);

// Lets a started holder go and waits for it to end; does nothing for one
// that was not started.
void stop_holder(Holder *h);

// text with each CR LF taken as LF: a Windows program's text streams.
std::string crlf_to_lf(const std::string &text);
