// The benchmark harness: runs a set of commands interleaved, round after
// round, and prints the median of the per-round ratios between them, so that
// a slow moment of the machine weighs on both sides of a ratio alike. Bare
// times are never the result.
//
// usage: bench_harness [-r ROUNDS] [-C DIR] [-o OUTDIR] PLAN
//
// The plan holds one statement a line (words split at blanks; "..." keeps
// blanks; # starts a comment line):
//   cmd NAME REPEAT PROGRAM ARG...   a command, run REPEAT times in a row per
//                                    round; its time is the mean of those.
//                                    An argument %FILE stands for the lines of
//                                    FILE (relative to DIR), one argument each.
//   ratio GROUP LABEL NUM DEN MAX    a row: median over the rounds of
//                                    time(NUM) / time(DEN), with MAX its
//                                    ceiling ("-" for none; "<1" for a bound
//                                    the ratio must stay below)
//   growth GROUP LABEL A B C D MAX   a row: median over the rounds of
//                                    (time(A) / time(B)) / (time(C) / time(D)):
//                                    how much more A grows from B than C
//                                    from D, with MAX as for ratio
//   memory GROUP LABEL NAME BYTES [-]  a row: peak memory of NAME (largest
//                                    over the rounds) / BYTES, at most 1 (with
//                                    "-": shown without a ceiling)
// Every command runs in DIR with standard output and error going to files in
// OUTDIR (out.NAME, err.NAME; a file rather than /dev/null, which some
// programs notice and take as leave to stop early). Each round runs the
// commands in an order of its own, drawn from a fixed seed. A command that exits
// with a status other than 0 is named at the end, and the exit status is 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tokenize.h"

extern char **environ;

namespace {

struct Command {
    std::string name;
    int repeat;
    std::vector<std::string> args;
    std::vector<double> seconds; // per round, the mean of the repeats
    long max_rss_kib = 0;
    int bad_status = 0;
};

struct Row {
    bool memory;
    std::string group, label, a, b;
    std::string c, d; // a growth row's second pair; empty for the others
    double limit;    // ceiling of the ratio, or the bytes of a memory row
    bool strict;     // the ratio must stay below the ceiling
    bool shown_only; // no ceiling to meet
};

bool read_lines(const std::string &path, std::vector<std::string> *lines)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines->push_back(line);
    return true;
}

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs c once; returns its wall time in seconds, or a negative value when
// it could not be started.
double run_once(Command *c, const std::string &dir, const std::string &outdir)
{
    std::vector<char *> argv;
    for (std::string &a : c->args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = outdir + "/out." + c->name, err = outdir + "/err." + c->name;
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid;
    double start = now();
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        fprintf(stderr, "cannot start %s: %s\n", argv[0], strerror(rc));
        return -1;
    }
    int status = 0;
    rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    double t = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        c->bad_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    c->max_rss_kib = std::max(c->max_rss_kib, ru.ru_maxrss);
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Command *find(std::vector<Command> &cmds, const std::string &name)
{
    for (Command &c : cmds)
        if (c.name == name)
            return &c;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 15;
    std::string dir = ".", outdir = ".", plan;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-r" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (a == "-C" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "-o" && i + 1 < argc)
            outdir = argv[++i];
        else
            plan = a;
    }
    std::vector<std::string> lines;
    if (plan.empty() || rounds < 1 || !read_lines(plan, &lines)) {
        fprintf(stderr, "usage: bench_harness [-r ROUNDS] [-C DIR] [-o OUTDIR] PLAN\n");
        return 2;
    }

    std::vector<Command> cmds;
    std::vector<Row> rows;
    for (const std::string &line : lines) {
        std::vector<std::string> w = tokenize(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w[0] == "cmd" && w.size() >= 4) {
            Command c;
            c.name = w[1];
            c.repeat = std::max(1, atoi(w[2].c_str()));
            for (size_t k = 3; k < w.size(); k++) {
                if (w[k].size() > 1 && w[k][0] == '%') {
                    if (!read_lines(dir + "/" + w[k].substr(1), &c.args)) {
                        fprintf(stderr, "cannot read %s\n", w[k].c_str() + 1);
                        return 2;
                    }
                } else {
                    c.args.push_back(w[k]);
                }
            }
            cmds.push_back(c);
        } else if ((w[0] == "ratio" && w.size() == 6) || (w[0] == "growth" && w.size() == 8) ||
                   (w[0] == "memory" && (w.size() == 5 || w.size() == 6))) {
            Row r;
            r.memory = w[0] == "memory";
            r.group = w[1];
            r.label = w[2];
            r.a = w[3];
            r.b = r.memory ? "" : w[4];
            if (w[0] == "growth") {
                r.c = w[5];
                r.d = w[6];
            }
            const std::string limit = r.memory ? w[4] : w.back();
            r.strict = limit[0] == '<';
            r.limit = limit == "-" ? -1 : atof(limit.c_str() + (r.strict ? 1 : 0));
            r.shown_only = !r.memory ? r.limit < 0 : w.size() == 6 && w[5] == "-";
            rows.push_back(r);
        } else {
            fprintf(stderr, "bad plan line: %s\n", line.c_str());
            return 2;
        }
    }
    for (const Row &r : rows) {
        if (!find(cmds, r.a) || (!r.memory && !find(cmds, r.b)) ||
            (!r.c.empty() && (!find(cmds, r.c) || !find(cmds, r.d)))) {
            fprintf(stderr, "row %s %s names an unknown command\n", r.group.c_str(), r.label.c_str());
            return 2;
        }
    }

    // Each round runs the commands in an order of its own, drawn from a fixed
    // seed: what runs just before a command sways its time by a few percent
    // (a heavy run of wine leaves the machine busier, or warmer, for a
    // moment), and in a fixed order the same neighbour would sway the same
    // side of a ratio in every round.
    std::mt19937 draw(20261213);
    std::vector<size_t> order(cmds.size());
    for (size_t k = 0; k < order.size(); k++)
        order[k] = k;
    for (int round = 0; round < rounds; round++) {
        fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        std::shuffle(order.begin(), order.end(), draw);
        for (size_t k = 0; k < cmds.size(); k++) {
            Command &c = cmds[order[k]];
            double total = 0;
            for (int r = 0; r < c.repeat; r++) {
                double t = run_once(&c, dir, outdir);
                if (t < 0)
                    return 1;
                total += t;
            }
            c.seconds.push_back(total / c.repeat);
        }
    }

    printf("| %-26s | %-28s | %8s | %8s | %s |\n", "workload", "ratio", "median", "target", "met");
    printf("|%s|%s|%s|%s|%s|\n", std::string(28, '-').c_str(), std::string(30, '-').c_str(),
           std::string(10, '-').c_str(), std::string(10, '-').c_str(), "-----");
    bool all_met = true;
    for (const Row &r : rows) {
        Command *a = find(cmds, r.a);
        double value;
        if (r.memory) {
            value = a->max_rss_kib * 1024.0 / r.limit;
        } else {
            Command *b = find(cmds, r.b);
            Command *c = r.c.empty() ? nullptr : find(cmds, r.c);
            Command *d = r.c.empty() ? nullptr : find(cmds, r.d);
            std::vector<double> ratios;
            for (int k = 0; k < rounds; k++) {
                double ratio = a->seconds[k] / b->seconds[k];
                if (c)
                    ratio /= c->seconds[k] / d->seconds[k];
                ratios.push_back(ratio);
            }
            value = median(ratios);
        }
        double ceiling = r.memory ? 1.0 : r.limit;
        char target[16] = "";
        const char *met = "";
        if (!r.shown_only) {
            bool ok = r.strict ? value < ceiling : value <= ceiling;
            snprintf(target, sizeof target, "%s %.2f", r.strict ? "<" : "<=", ceiling);
            met = ok ? "yes" : "NO";
            all_met = all_met && ok;
        }
        printf("| %-26s | %-28s | %8.3f | %8s | %-3s |\n", r.group.c_str(), r.label.c_str(), value, target, met);
    }
    // Linux counts in a command's peak the memory of the harness at the
    // moment it starts the command (the two share it until the exec): no
    // peak reads below the harness's own.
    rusage self;
    getrusage(RUSAGE_SELF, &self);
    printf("(peak memory is getrusage's ru_maxrss; the harness's own, which no figure reads below: %ld KiB)\n",
           self.ru_maxrss);
    fflush(stdout);

    int status = 0;
    for (const Command &c : cmds) {
        if (c.bad_status) {
            fprintf(stderr, "%s exited with status %d\n", c.name.c_str(), c.bad_status);
            status = 1;
        }
    }
    if (!all_met)
        fprintf(stderr, "some targets are not met\n");
    return status;
}
