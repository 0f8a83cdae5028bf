// End-to-end case runner: builds one case's input files in a scratch folder,
// runs the stamper and then the tool there (natively, or Windows builds under
// wine), and compares standard output, standard error and the exit status
// with the case's golden files byte for byte. Building the files and
// starting the programs are left to tests/support (case_files, launch).
//
// usage: cli_runner CASE_DIR SCRATCH_DIR TOOL [--stamper STAMPER] [--wine WINE]
//                   [--holder HOLDER] [--valgrind VALGRIND] [--update]
//
// A case folder holds:
//   args             one argument per line, verbatim; a line "@seq FMT A B"
//                    stands for the arguments printf(FMT, i) for i in A..B-1,
//                    and a line "@esc "..."" for the one argument that the
//                    quoted text gives with its escapes (those of inputs.txt),
//                    such as a name that holds a line end
//   inputs.txt       the files to build, optional: one verb and its words a
//                    line (a word may be quoted as "...", with the escapes
//                    \" \\ \t \n \r \0 and \xNN), # starts a comment line.
//                    The lines from a "file" line to the next line of
//                    another verb describe one file.
//     file NAME [SIZE [FILL]]        a new file of SIZE bytes of FILL (0)
//     block AT [le|be] [key=value]   a block at offset AT of the current
//                                    file: the sample block with the values
//                                    given; "cut=N" drops its last N bytes
//     repeat N AT STEP [le|be] [...] N such blocks from AT, STEP bytes apart
//     bytes AT HH HH ...             raw bytes at offset AT
//     repeat-bytes N AT STEP HH ...  the raw bytes N times, from AT, STEP
//                                    bytes apart
//     text AT "..."                  raw text at offset AT
//     files FMT A B [...]            files printf(FMT, i) for i in A..B-1,
//                                    each holding one sample block with the
//                                    values given (or nothing with "empty")
//     sparse NAME SIZE               a file of SIZE bytes that takes no room
//     sparse-block NAME SIZE AT [...] the same with a block at AT
//     dir NAME   fifo NAME   socket NAME   symlink NAME TARGET
//     chmod MODE NAME                the permission bits of NAME (octal)
//     hold NAME                      NAME is held open by another process
//                                    while the tool runs (with --holder)
//                    Sizes and offsets may end in K, M or G. The sample
//                    block is of format version 4, little-endian unless
//                    "be" is given; a key is a key of the raw report, and
//                    an info_vers outside 1..4 is written into a version-4
//                    layout.
//   expected.stdout  expected.stderr  expected.status (as the tool returns
//                    it, e.g. -4; compared as the low 8 bits the parent sees)
//   expected.stdout.times (or .stderr.times) in place of a large expected
//                    file that repeats one text: a first line with the count
//                    N, then the text, which the output must hold N times
//   merge            present: standard error goes into standard output, and
//                    expected.stdout holds both in the order they were written
//   *.windows        variants of the expected files for the Windows build,
//                    used where the platforms differ on purpose
//   platforms        optional: "linux" or "windows" to run on one only
//   memory           optional: a size (K, M or G) that the tool's peak
//                    resident memory must stay below
//   labels           optional: CTest labels of the case, such as "slow"
//   unprivileged     present: the case needs a user whom permissions stop,
//                    and is skipped when the runner runs as root
//   stdout           optional: where the tool's standard output goes instead
//                    of a file: "full" (/dev/full, where every write fails)
//                    or "closed-pipe" (a pipe whose reading end is closed,
//                    with SIGPIPE at its default); expected.stdout is empty
// and, for a case of the stamper, which runs before the tool:
//   stamp.args       the stamper's arguments, one per line (as args)
//   stamp.stdin      its standard input (else it reads /dev/null)
//   expected.stamp.out     its standard output and error, in order
//   expected.stamp.status  its exit status
//   unchanged        present: the stamper must leave the scratch folder as
//                    inputs.txt built it, every name and every byte
// A case with stamp.args may lack args; then the tool does not run. Without
// --stamper, cases with stamp.args are skipped.
// The Windows build's output is compared with CR LF taken as LF.
// With --holder (a Windows program, run under wine, that opens the files
// named on its command line alone and holds them until its standard input
// ends), the files of the "hold" lines of inputs.txt are held while the
// tool runs; a case with such lines is skipped without it.
// With --valgrind, the tool and the stamper run under valgrind's memcheck,
// and any error or definitely lost block it reports fails the case.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/case_files.h"
#include "tests/support/files.h"
#include "tests/support/launch.h"

namespace {

struct Options {
    std::string case_dir, scratch, tool, stamper, wine, holder, valgrind;
    bool update = false;
};

// One run of a program of the case: the expected files it is checked
// against, and what it gave.
struct Step {
    const char *out_name, *err_name, *status_name; // err_name null: merged
    std::string out, err;
    int status;
};

[[noreturn]] void fail_setup(const std::string &what)
{
    fprintf(stderr, "cli_runner: %s\n", what.c_str());
    exit(2);
}

// True when anything has the name path, a dangling link included.
bool name_taken(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The word that the case file name holds, without the blanks and line
// ends around it; empty when the case has no such file.
std::string case_word(const Options &o, const char *name)
{
    std::string text;
    if (!read_whole(o.case_dir + "/" + name, &text))
        return "";
    const size_t first = text.find_first_not_of(" \n"), last = text.find_last_not_of(" \n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The expected file name, or its ".windows" variant when the Windows
// build runs and the case has one.
std::string expected_path(const Options &o, const std::string &name, bool windows)
{
    const std::string base = o.case_dir + "/" + name;
    return windows && name_taken(base + ".windows") ? base + ".windows" : base;
}

// Reads the expected text of name: the file itself, or its ".times" form.
// Returns false when neither exists.
bool read_expected(const Options &o, const std::string &name, bool windows, std::string *out)
{
    if (read_whole(expected_path(o, name, windows), out))
        return true;
    std::string compact;
    if (!read_whole(expected_path(o, name + ".times", windows), &compact))
        return false;
    const size_t nl = compact.find('\n');
    if (nl == std::string::npos)
        fail_setup("no count in " + name + ".times");
    const unsigned long count = strtoul(compact.c_str(), nullptr, 10);
    out->clear();
    for (unsigned long i = 0; i < count; i++)
        out->append(compact, nl + 1);
    return true;
}

// Rewrites the expected file name with actual (--update): nothing for the
// Windows build where actual is what Linux expects (its variants go), the
// ".times" form where the case has it and actual still repeats one text as
// often, else the whole text.
void update_expected(const Options &o, const std::string &name, const std::string &actual)
{
    const bool windows = !o.wine.empty();
    const std::string suffix = windows ? ".windows" : "";
    std::string generic, compact;
    if (windows && read_expected(o, name, false, &generic) && generic == actual) {
        unlink((o.case_dir + "/" + name + ".windows").c_str());
        unlink((o.case_dir + "/" + name + ".times.windows").c_str());
        return;
    }
    if (!name_taken(o.case_dir + "/" + name) && read_whole(expected_path(o, name + ".times", windows), &compact)) {
        const unsigned long count = strtoul(compact.c_str(), nullptr, 10);
        const std::string text = count ? actual.substr(0, actual.size() / count) : "";
        std::string again;
        for (unsigned long i = 0; i < count; i++)
            again += text;
        if (count > 0 && again == actual) {
            write_whole(o.case_dir + "/" + name + ".times" + suffix, std::to_string(count) + "\n" + text);
            return;
        }
    }
    write_whole(o.case_dir + "/" + name + suffix, actual);
}

// Shows a text with its control bytes visible, one output line per line.
std::string visible(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        if (c == '\n') out += "$\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 32 || c >= 127) out += hex;
        else out += (char)c;
    }
    return out;
}

// Prints where two texts first differ and both texts (up to a limit), with
// control bytes made visible.
void show_difference(const char *what, const std::string &expected, const std::string &actual)
{
    size_t line = 1, i = 0;
    for (; i < expected.size() && i < actual.size() && expected[i] == actual[i]; i++)
        line += expected[i] == '\n';
    fprintf(stderr, "--- %s differs, first at line %zu (byte %zu)\n", what, line, i);
    const size_t limit = 6000;
    fprintf(stderr, "--- expected (%zu bytes):\n%s\n", expected.size(), visible(expected.substr(0, limit)).c_str());
    fprintf(stderr, "--- actual (%zu bytes):\n%s\n", actual.size(), visible(actual.substr(0, limit)).c_str());
}

// Compares a step's output with its expected files, or rewrites them with
// --update. Returns true when they match.
bool check_step(const Options &o, const Step &step)
{
    const bool windows = !o.wine.empty();
    const int status = step.status > 127 ? step.status - 256 : step.status;
    if (o.update) {
        update_expected(o, step.out_name, step.out);
        if (step.err_name)
            update_expected(o, step.err_name, step.err);
        update_expected(o, step.status_name, std::to_string(status) + "\n");
        return true;
    }
    bool ok = true;
    const char *names[] = { step.out_name, step.err_name };
    const std::string *actual[] = { &step.out, &step.err };
    for (int k = 0; k < 2 && names[k]; k++) {
        std::string expected;
        read_expected(o, names[k], windows, &expected);
        if (expected != *actual[k]) {
            show_difference(names[k], expected, *actual[k]);
            ok = false;
        }
    }
    std::string want;
    if (!read_whole(expected_path(o, step.status_name, windows), &want))
        fail_setup(std::string("no ") + step.status_name + " in " + o.case_dir);
    if ((atoi(want.c_str()) & 0xFF) != step.status) {
        fprintf(stderr, "--- %s: expected %d (%s), got %d\n", step.status_name, atoi(want.c_str()) & 0xFF,
                want.substr(0, want.find('\n')).c_str(), step.status);
        ok = false;
    }
    return ok;
}

// Runs program with the arguments of the case file args_name in the
// scratch folder and collects what it wrote. Returns false when it did not
// finish, stayed above the case's memory bound, or valgrind found a fault.
bool run_step(const Options &o, const std::string &program, const char *args_name, const std::string &in_path,
              bool merge, const std::string &stdout_to, Step *step)
{
    Launch l;
    std::string error;
    l.argv = { program };
    if (!read_case_args(o.case_dir + "/" + args_name, &l.argv, &error))
        fail_setup(error);
    l.dir = o.scratch;
    l.wine = o.wine;
    l.valgrind = o.valgrind;
    l.valgrind_log = o.scratch + ".valgrind";
    l.peak_file = o.scratch + ".peak";
    l.stdin_path = in_path;
    l.stdout_path = stdout_to == "full" ? "/dev/full" : o.scratch + ".stdout";
    l.stdout_closed_pipe = stdout_to == "closed-pipe";
    l.stderr_path = merge ? "" : o.scratch + ".stderr";
    LaunchResult r;
    if (!launch(l, &r, &error))
        fail_setup(error);
    if (r.status < 0) {
        fprintf(stderr, "%s did not finish within %d seconds\n", program.c_str(), l.timeout_seconds);
        return false;
    }
    if (!r.valgrind_says.empty()) {
        fprintf(stderr, "--- valgrind reports on %s:\n%s\n", program.c_str(), r.valgrind_says.c_str());
        return false;
    }
    printf("%s: peak resident memory %llu KiB\n", program.c_str(), (unsigned long long)(r.peak_bytes / 1024));
    const std::string bound = case_word(o, "memory");
    uint64_t limit;
    if (o.valgrind.empty() && !bound.empty()) {
        if (!parse_size(bound, &limit))
            fail_setup("bad size " + bound);
        if (r.peak_bytes >= limit) {
            fprintf(stderr, "--- %s took %llu bytes of memory at its peak; the case allows less than %s\n",
                    program.c_str(), (unsigned long long)r.peak_bytes, bound.c_str());
            return false;
        }
    }
    step->status = r.status;
    step->out.clear();
    step->err.clear();
    if (stdout_to.empty())
        read_whole(l.stdout_path, &step->out);
    if (!merge)
        read_whole(l.stderr_path, &step->err);
    if (!o.wine.empty()) {
        step->out = crlf_to_lf(step->out);
        step->err = crlf_to_lf(step->err);
    }
    return true;
}

// Every file below dir with its bytes, by path relative to dir.
void snapshot(const std::string &dir, const std::string &prefix, std::map<std::string, std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        fail_setup("cannot list " + dir);
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name, path = dir + "/" + name;
        struct stat st;
        if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0)
            continue;
        std::string &data = (*out)[prefix + name + (S_ISDIR(st.st_mode) ? "/" : "")];
        if (S_ISDIR(st.st_mode))
            snapshot(path, prefix + name + "/", out);
        else if (S_ISREG(st.st_mode))
            read_whole(path, &data);
    }
    closedir(d);
}

void show_snapshot(const char *when, const std::map<std::string, std::string> &files)
{
    fprintf(stderr, "--- %s:\n", when);
    for (const auto &f : files)
        fprintf(stderr, "    %s (%zu bytes)\n", f.first.c_str(), f.second.size());
}

void remove_tree(const std::string &path)
{
    // A folder that a case made unreadable is opened up first.
    const std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0)
        fail_setup("cannot clear " + path);
}

std::string absolute(const std::string &path)
{
    char cwd[4096];
    if (path.empty() || path[0] == '/')
        return path;
    if (!getcwd(cwd, sizeof cwd))
        fail_setup("getcwd failed");
    return std::string(cwd) + "/" + path;
}

// Why the case does not run here, or null when it does.
const char *reason_to_skip(const Options &o, const std::vector<std::string> &held)
{
    const bool windows = !o.wine.empty();
    const std::string platforms = case_word(o, "platforms");
    if (!platforms.empty() && platforms.find(windows ? "windows" : "linux") == std::string::npos)
        return "skipped on this platform";
    if (name_taken(o.case_dir + "/unprivileged") && geteuid() == 0)
        return "skipped: root is not stopped by permissions";
    if (name_taken(o.case_dir + "/stamp.args") && o.stamper.empty())
        return "skipped: no stamper given";
    // Only a Windows program can hold a file so that the Windows tool
    // cannot open it.
    if (!held.empty() && (!windows || o.holder.empty()))
        return "skipped: no holder for the files it holds";
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--wine" && i + 1 < argc) o.wine = argv[++i];
        else if (a == "--stamper" && i + 1 < argc) o.stamper = absolute(argv[++i]);
        else if (a == "--holder" && i + 1 < argc) o.holder = absolute(argv[++i]);
        else if (a == "--valgrind" && i + 1 < argc) o.valgrind = argv[++i];
        else if (a == "--update") o.update = true;
        else pos.push_back(a);
    }
    if (pos.size() != 3) {
        fprintf(stderr, "usage: cli_runner CASE_DIR SCRATCH_DIR TOOL [--stamper STAMPER] [--wine WINE]\n"
                        "                  [--holder HOLDER] [--valgrind VALGRIND] [--update]\n");
        return 2;
    }
    o.case_dir = absolute(pos[0]);
    o.scratch = absolute(pos[1]);
    o.tool = absolute(pos[2]);

    remove_tree(o.scratch);
    if (mkdir(o.scratch.c_str(), 0777) != 0 || chdir(o.scratch.c_str()) != 0)
        fail_setup("cannot make and enter " + o.scratch);
    std::vector<std::string> held;
    std::string error;
    // A case that is skipped builds its files all the same, so that a
    // broken inputs.txt shows on every platform.
    if (!build_case_inputs(o.case_dir + "/inputs.txt", &held, &error))
        fail_setup(error);
    if (const char *why = reason_to_skip(o, held)) {
        printf("%s\n", why);
        remove_tree(o.scratch);
        return 0;
    }

    bool ok = true;
    if (name_taken(o.case_dir + "/stamp.args")) {
        std::map<std::string, std::string> before, after;
        snapshot(o.scratch, "", &before);
        std::string in_path = o.case_dir + "/stamp.stdin";
        if (!name_taken(in_path))
            in_path = "/dev/null";
        Step step = { "expected.stamp.out", nullptr, "expected.stamp.status", "", "", 0 };
        if (!run_step(o, o.stamper, "stamp.args", in_path, true, "", &step))
            return 1;
        ok = check_step(o, step) && ok;
        snapshot(o.scratch, "", &after);
        if (name_taken(o.case_dir + "/unchanged") && before != after) {
            fprintf(stderr, "--- the stamper changed the scratch folder\n");
            show_snapshot("before", before);
            show_snapshot("after", after);
            ok = false;
        }
    }
    if (name_taken(o.case_dir + "/args")) {
        const bool merge = name_taken(o.case_dir + "/merge");
        const std::string stdout_to = case_word(o, "stdout");
        if (!stdout_to.empty() && stdout_to != "full" && stdout_to != "closed-pipe")
            fail_setup("unknown stdout in " + o.case_dir + ": " + stdout_to);
        Step step = { "expected.stdout", merge ? nullptr : "expected.stderr", "expected.status", "", "", 0 };
        Holder holder;
        if (!held.empty() && !start_holder(o.wine, o.holder, o.scratch, held, &holder, &error))
            fail_setup(error);
        const bool ran = run_step(o, o.tool, "args", "/dev/null", merge, stdout_to, &step);
        stop_holder(&holder);
        if (!ran)
            return 1;
        ok = check_step(o, step) && ok;
    }
    if (o.update) {
        printf("updated\n");
        return 0;
    }
    if (ok)
        remove_tree(o.scratch);
    return ok ? 0 : 1;
}
