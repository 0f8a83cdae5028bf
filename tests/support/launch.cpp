// Starting programs under test: one fork and exec per run, the streams set
// up in the child, a wait with a time limit in the parent.
#include "tests/support/launch.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/files.h"

#ifndef VV_PEAK_LAUNCHER
#error "VV_PEAK_LAUNCHER names the small launcher's executable"
#endif

namespace {

// The command line that runs l.argv as l asks.
std::vector<std::string> command_of(const Launch &l)
{
    std::vector<std::string> c;
    if (!l.peak_file.empty())
        c.insert(c.end(), { VV_PEAK_LAUNCHER, l.peak_file });
    if (!l.valgrind.empty()) {
        // Blocks that a program keeps to its end on purpose are still
        // reachable; only a definitely lost one is a leak.
        c.insert(c.end(), { l.valgrind, "-q", "--error-exitcode=97", "--leak-check=full",
                            "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                            "--log-file=" + l.valgrind_log });
    }
    if (!l.wine.empty())
        c.push_back(l.wine);
    c.insert(c.end(), l.argv.begin(), l.argv.end());
    return c;
}

// Replaces the calling process, a fresh child, with command. Never returns.
[[noreturn]] void exec_command(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    setenv("WINEDEBUG", "-all", 1);
    // One locale for every run: under wine it decides the code page in
    // which a Windows program gets and prints names.
    setenv("LC_ALL", "C.UTF-8", 1);
    execv(argv[0], argv.data());
    _exit(127);
}

// Makes fd the descriptor target and closes fd, unless it is one of the
// standard three (which another target may still need).
bool move_to(int fd, int target)
{
    if (fd < 0 || dup2(fd, target) < 0)
        return false;
    if (fd > 2)
        close(fd);
    return true;
}

// The child's part of launch: streams, user and folder, then the program.
[[noreturn]] void start_child(const Launch &l, const std::vector<std::string> &command)
{
    // A group of its own, so that a run out of time is killed with every
    // process it started (wine starts several).
    setpgid(0, 0);
    const int in = open(l.stdin_path.c_str(), O_RDONLY);
    const int out = open(l.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = l.stderr_path.empty() ? dup(out) : open(l.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!move_to(in, 0) || !move_to(out, 1) || !move_to(err, 2))
        _exit(126);
    if (l.stdout_closed_pipe) {
        int ends[2];
        if (pipe(ends) != 0)
            _exit(126);
        close(ends[0]);
        if (!move_to(ends[1], 1))
            _exit(126);
    }
    signal(SIGPIPE, SIG_DFL);
    if (l.run_as >= 0) {
        const uid_t id = static_cast<uid_t>(l.run_as);
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
            _exit(126);
    }
    if (chdir(l.dir.c_str()) != 0)
        _exit(125);
    exec_command(command);
}

} // namespace

bool launch(const Launch &l, LaunchResult *r, std::string *error)
{
    *r = LaunchResult();
    const std::vector<std::string> command = command_of(l);
    if (!l.peak_file.empty())
        unlink(l.peak_file.c_str());
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork failed: ") + strerror(errno);
        return false;
    }
    if (pid == 0)
        start_child(l, command);

    int status = 0;
    bool ended = false;
    for (long waited = 0; !ended && waited < l.timeout_seconds * 100L; waited++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(10000);
    }
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        r->status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r->status = 128 + WTERMSIG(status);
    }
    std::string text;
    if (!l.peak_file.empty() && read_whole(l.peak_file, &text))
        r->peak_bytes = strtoull(text.c_str(), nullptr, 10) * 1024;
    if (!l.valgrind.empty())
        read_whole(l.valgrind_log, &r->valgrind_says);
    return true;
}

bool start_holder(const std::string &wine, const std::string &holder, const std::string &dir,
                  const std::vector<std::string> &files, Holder *h, std::string *error)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        *error = std::string("pipe failed: ") + strerror(errno);
        return false;
    }
    fflush(nullptr);
    h->pid = fork();
    if (h->pid < 0) {
        *error = std::string("fork failed: ") + strerror(errno);
        return false;
    }
    if (h->pid == 0) {
        close(in[1]);
        close(out[0]);
        if (!move_to(in[0], 0) || !move_to(out[1], 1) || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<std::string> command = { wine, holder };
        command.insert(command.end(), files.begin(), files.end());
        exec_command(command);
    }
    close(in[0]);
    close(out[1]);
    h->input = in[1];
    // Its first line tells that the files are held; an end without it,
    // that it could not hold them.
    std::string said;
    char c;
    struct pollfd p = { out[0], POLLIN, 0 };
    while (said.find('\n') == std::string::npos && poll(&p, 1, 120 * 1000) > 0 && read(out[0], &c, 1) == 1)
        said += c;
    close(out[0]);
    if (said != "held\n" && said != "held\r\n") {
        stop_holder(h);
        *error = "the holder did not hold the files: " + said;
        return false;
    }
    return true;
}

void stop_holder(Holder *h)
{
    if (h->pid < 0)
        return;
    close(h->input);
    int status;
    waitpid(h->pid, &status, 0);
    h->pid = -1;
}

std::string crlf_to_lf(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}
