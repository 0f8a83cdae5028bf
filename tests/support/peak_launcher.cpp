// The small launcher: runs a program, writes its peak resident memory in
// KiB to a file, and ends as the program ended (by the same signal when one
// ended it). A child counts in its peak the pages that it shares with its
// parent at the fork, so a program whose memory is measured is started from
// this small process rather than from a test runner, which may have held a
// case's inputs in its memory.
//
// usage: peak_launcher PEAK_FILE PROGRAM ARG...
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: peak_launcher PEAK_FILE PROGRAM ARG...\n");
        return 126;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return 126;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 126;
    FILE *f = fopen(argv[1], "w");
    if (f) {
        fprintf(f, "%ld\n", usage.ru_maxrss);
        fclose(f);
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
