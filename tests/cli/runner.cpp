// End-to-end case runner: builds one case's input files in a scratch folder,
// runs the stamper and then the tool there (natively, or Windows builds under
// wine), and compares standard output, standard error and the exit status
// with the case's golden files byte for byte.
//
// usage: cli_runner CASE_DIR SCRATCH_DIR TOOL [--stamper STAMPER] [--wine WINE]
//                   [--holder HOLDER] [--valgrind VALGRIND] [--update]
//
// A case folder holds:
//   args             one argument per line, verbatim; a line "@seq FMT A B"
//                    stands for the arguments printf(FMT, i) for i in A..B-1,
//                    and a line "@esc "..."" for the one argument that the
//                    quoted text gives with its escapes (see tokenize), such
//                    as a name that holds a line end
//   inputs.txt       the files to build (see build_inputs), optional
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
//   stamp.args       the stamper's arguments, one per line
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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/block_writer.h"
#include "tests/support/files.h"
#include "tests/support/tokenize.h"

namespace {

constexpr int TIMEOUT_SECONDS = 120;

struct Options {
    std::string case_dir, scratch, tool, stamper, wine, holder, valgrind;
    bool update = false;
};

// The files that inputs.txt asks to be held open while the tool runs.
std::vector<std::string> held_files;

// True when anything has the name path, a dangling link included.
bool name_taken(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void fail_setup(const std::string &what)
{
    fprintf(stderr, "cli_runner: %s\n", what.c_str());
    exit(2);
}

// Formats one index with a printf format taken from a case file (one %d
// conversion, such as "f%04d.bin").
std::string format_index(const std::string &format, long i)
{
    char out[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, sizeof out, format.c_str(), (int)i);
#pragma GCC diagnostic pop
    return out;
}

uint64_t parse_size(const std::string &s)
{
    char *end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    std::string unit = end;
    if (unit == "K") v <<= 10;
    else if (unit == "M") v <<= 20;
    else if (unit == "G") v <<= 30;
    else if (!unit.empty()) fail_setup("bad size " + s);
    return v;
}

// The file being described, written out when the next file starts.
struct PendingFile {
    std::string name;
    std::vector<unsigned char> data;
    bool active = false;
};

void place(PendingFile *f, uint64_t at, const std::vector<unsigned char> &bytes)
{
    if (f->data.size() < at + bytes.size())
        f->data.resize(at + bytes.size(), 0);
    memcpy(f->data.data() + at, bytes.data(), bytes.size());
}

void flush_file(PendingFile *f)
{
    if (!f->active)
        return;
    std::string data(f->data.begin(), f->data.end());
    if (!write_whole(f->name, data))
        fail_setup("cannot write " + f->name);
    f->active = false;
}

// Builds the files that inputs.txt describes, in the current folder. Lines:
//   file NAME [SIZE [FILL]]        a new file of SIZE bytes of FILL (0)
//   block AT [le|be] [key=value]   a block at offset AT of the current file:
//                                  the sample block with the values given;
//                                  "cut=N" drops its last N bytes
//   bytes AT HH HH ...             raw bytes at offset AT
//   text AT "..."                  raw text at offset AT
//   repeat N AT STEP [le|be] [...] N blocks from AT, STEP bytes apart
//   files FMT A B [block ...]      files printf(FMT, i) for i in A..B-1,
//                                  each holding one sample block (or none
//                                  with "empty")
//   dir NAME   fifo NAME   socket NAME   symlink NAME TARGET
//   chmod MODE NAME                the permission bits of NAME (octal)
//   sparse NAME SIZE               a file of SIZE bytes that takes no room
//   sparse-block NAME SIZE AT [...] the same with a block at AT
//   repeat-bytes N AT STEP HH ...  the raw bytes N times, from AT, STEP
//                                  bytes apart
//   hold NAME                      NAME is held open by another process
//                                  while the tool runs (with --holder)
// Sizes may end in K, M or G.
void build_inputs(const std::string &spec_path)
{
    std::ifstream in(spec_path);
    if (!in)
        return;
    PendingFile cur;
    std::string line;
    int lineno = 0;
    auto make_block = [&](const std::vector<std::string> &t, size_t from, BlockByteOrder *order,
                          size_t *cut) {
        VersionInfoBlock b = sample_block();
        *order = BLOCK_LITTLE_ENDIAN;
        *cut = 0;
        for (size_t i = from; i < t.size(); i++) {
            if (t[i] == "le") { *order = BLOCK_LITTLE_ENDIAN; continue; }
            if (t[i] == "be") { *order = BLOCK_BIG_ENDIAN; continue; }
            size_t eq = t[i].find('=');
            if (eq == std::string::npos)
                fail_setup(spec_path + ":" + std::to_string(lineno) + ": expected key=value: " + t[i]);
            std::string key = t[i].substr(0, eq), value = t[i].substr(eq + 1);
            if (key == "cut") { *cut = parse_size(value); continue; }
            if (!set_block_field(&b, key, value))
                fail_setup(spec_path + ":" + std::to_string(lineno) + ": bad field " + t[i]);
        }
        return b;
    };
    auto block_bytes = [&](const VersionInfoBlock &b, BlockByteOrder order, size_t cut) {
        // A format version outside 1..4 is written as a version-4 layout
        // with the odd number in its info_vers word.
        VersionInfoBlock w = b;
        if (block_size_for_version(w.info_vers) < 0)
            w.info_vers = 4;
        std::vector<unsigned char> bytes = write_block(w, order);
        if (w.info_vers != b.info_vers) {
            uint32_t v = b.info_vers;
            unsigned char *p = bytes.data() + 4;
            if (order == BLOCK_LITTLE_ENDIAN) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
            else { p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v; }
        }
        bytes.resize(bytes.size() > cut ? bytes.size() - cut : 0);
        return bytes;
    };
    while (std::getline(in, line)) {
        lineno++;
        std::vector<std::string> t = tokenize(line);
        if (t.empty() || t[0][0] == '#')
            continue;
        const std::string &cmd = t[0];
        auto need = [&](size_t n) {
            if (t.size() < n)
                fail_setup(spec_path + ":" + std::to_string(lineno) + ": too few words");
        };
        if (cmd == "file") {
            need(2);
            flush_file(&cur);
            cur.name = t[1];
            cur.data.assign(t.size() > 2 ? parse_size(t[2]) : 0,
                            t.size() > 3 ? (unsigned char)strtoul(t[3].c_str(), nullptr, 0) : 0);
            cur.active = true;
        } else if (cmd == "block" || cmd == "repeat") {
            if (!cur.active)
                fail_setup(spec_path + ": " + cmd + " before any file");
            // block AT ...; repeat N AT STEP ...
            size_t arg = cmd == "block" ? 1 : 3;
            need(arg + 1);
            uint64_t count = cmd == "block" ? 1 : parse_size(t[1]);
            uint64_t at = parse_size(t[arg == 1 ? 1 : 2]);
            uint64_t step = cmd == "block" ? 0 : parse_size(t[3]);
            BlockByteOrder order;
            size_t cut;
            VersionInfoBlock b = make_block(t, arg + 1, &order, &cut);
            std::vector<unsigned char> bytes = block_bytes(b, order, cut);
            cur.data.reserve(at + step * count + bytes.size());
            for (uint64_t i = 0; i < count; i++)
                place(&cur, at + i * step, bytes);
        } else if (cmd == "bytes") {
            need(2);
            std::vector<unsigned char> bytes;
            for (size_t i = 2; i < t.size(); i++)
                bytes.push_back((unsigned char)strtoul(t[i].c_str(), nullptr, 16));
            place(&cur, parse_size(t[1]), bytes);
        } else if (cmd == "repeat-bytes") {
            need(5);
            if (!cur.active)
                fail_setup(spec_path + ": repeat-bytes before any file");
            uint64_t count = parse_size(t[1]), at = parse_size(t[2]), step = parse_size(t[3]);
            std::vector<unsigned char> bytes;
            for (size_t i = 4; i < t.size(); i++)
                bytes.push_back((unsigned char)strtoul(t[i].c_str(), nullptr, 16));
            cur.data.reserve(at + step * count + bytes.size());
            for (uint64_t i = 0; i < count; i++)
                place(&cur, at + i * step, bytes);
        } else if (cmd == "hold") {
            need(2);
            held_files.push_back(t[1]);
        } else if (cmd == "text") {
            need(3);
            place(&cur, parse_size(t[1]), std::vector<unsigned char>(t[2].begin(), t[2].end()));
        } else if (cmd == "files") {
            need(4);
            flush_file(&cur);
            bool empty = t.size() > 4 && t[4] == "empty";
            BlockByteOrder order;
            size_t cut;
            std::vector<unsigned char> bytes;
            if (!empty) {
                VersionInfoBlock b = make_block(t, 4, &order, &cut);
                bytes = block_bytes(b, order, cut);
            }
            for (long i = strtol(t[2].c_str(), nullptr, 0); i < strtol(t[3].c_str(), nullptr, 0); i++) {
                std::string name = format_index(t[1], i);
                if (!write_whole(name, std::string(bytes.begin(), bytes.end())))
                    fail_setup("cannot write " + name);
            }
        } else if (cmd == "dir") {
            need(2);
            flush_file(&cur);
            if (mkdir(t[1].c_str(), 0777) != 0 && errno != EEXIST)
                fail_setup("cannot make folder " + t[1]);
        } else if (cmd == "chmod") {
            need(3);
            flush_file(&cur);
            if (chmod(t[2].c_str(), static_cast<mode_t>(strtoul(t[1].c_str(), nullptr, 8))) != 0)
                fail_setup("cannot change the mode of " + t[2]);
        } else if (cmd == "fifo") {
            need(2);
            flush_file(&cur);
            if (mkfifo(t[1].c_str(), 0666) != 0)
                fail_setup("cannot make fifo " + t[1]);
        } else if (cmd == "socket") {
            need(2);
            flush_file(&cur);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un addr;
            memset(&addr, 0, sizeof addr);
            addr.sun_family = AF_UNIX;
            strncpy(addr.sun_path, t[1].c_str(), sizeof addr.sun_path - 1);
            if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0)
                fail_setup("cannot make socket " + t[1]);
            close(fd);
        } else if (cmd == "symlink") {
            need(3);
            flush_file(&cur);
            if (symlink(t[2].c_str(), t[1].c_str()) != 0)
                fail_setup("cannot make symlink " + t[1]);
        } else if (cmd == "sparse" || cmd == "sparse-block") {
            need(3);
            flush_file(&cur);
            int fd = open(t[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || ftruncate(fd, (off_t)parse_size(t[2])) != 0)
                fail_setup("cannot make sparse file " + t[1]);
            if (cmd == "sparse-block") {
                need(4);
                BlockByteOrder order;
                size_t cut;
                VersionInfoBlock b = make_block(t, 4, &order, &cut);
                std::vector<unsigned char> bytes = block_bytes(b, order, cut);
                if (pwrite(fd, bytes.data(), bytes.size(), (off_t)parse_size(t[3])) != (ssize_t)bytes.size())
                    fail_setup("cannot write block into " + t[1]);
            }
            close(fd);
        } else {
            fail_setup(spec_path + ":" + std::to_string(lineno) + ": unknown line " + cmd);
        }
    }
    flush_file(&cur);
}

std::vector<std::string> read_args(const std::string &path)
{
    std::vector<std::string> args;
    std::string text;
    if (!read_whole(path, &text))
        return args;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@esc ", 0) == 0) {
            std::vector<std::string> t = tokenize(line);
            if (t.size() != 2)
                fail_setup("bad @esc line in " + path);
            args.push_back(t[1]);
            continue;
        }
        if (line.rfind("@seq ", 0) == 0) {
            std::vector<std::string> t = tokenize(line);
            if (t.size() != 4)
                fail_setup("bad @seq line in " + path);
            for (long i = strtol(t[2].c_str(), nullptr, 0); i < strtol(t[3].c_str(), nullptr, 0); i++) {
                args.push_back(format_index(t[1], i));
            }
            continue;
        }
        args.push_back(line);
    }
    return args;
}

void remove_tree(const std::string &path)
{
    // A folder that a case made unreadable is opened up first.
    std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0)
        fail_setup("cannot clear " + path);
}

std::string crlf_to_lf(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        out += s[i];
    }
    return out;
}

// Shows a text with its control bytes visible, one output line per line.
std::string visible(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') out += "$\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 32 || c >= 127) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += (char)c;
    }
    return out;
}

// Prints the first differing line of two texts and both texts in full (up
// to a limit), with control bytes made visible.
void show_difference(const char *what, const std::string &expected, const std::string &actual)
{
    size_t line = 1, i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
        if (expected[i] == '\n')
            line++;
        i++;
    }
    fprintf(stderr, "--- %s differs, first at line %zu (byte %zu)\n", what, line, i);
    const size_t limit = 6000;
    fprintf(stderr, "--- expected (%zu bytes):\n%s\n", expected.size(),
            visible(expected.substr(0, limit)).c_str());
    fprintf(stderr, "--- actual (%zu bytes):\n%s\n", actual.size(), visible(actual.substr(0, limit)).c_str());
}

// The runner started again as "cli_runner --launch PEAK_FILE PROGRAM
// ARGS...": runs the program and writes its peak resident memory in KiB to
// PEAK_FILE, then ends as the program ended. A child counts the pages it
// shares with its parent at the fork in its peak, so the tool is started
// from this small process rather than from the runner, which may hold the
// case's inputs in its memory.
int launch(char **argv)
{
    pid_t pid = fork();
    if (pid < 0)
        return 126;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 126;
    FILE *f = fopen(argv[0], "w");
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

// Runs argv in dir with standard input from in_path and the two output
// streams into files (standard output to where stdout_to says instead, when
// it is "full" or "closed-pipe"; see the case files). Returns the exit
// status as the parent sees it, 128 plus the signal's number when a signal
// ended the child, or -1 when the runner killed it for taking too long,
// and stores the child's peak resident memory in bytes.
int run_tool(const std::vector<std::string> &argv, const std::string &dir, const std::string &in_path,
             const std::string &out_path, const std::string &err_path, bool merge, const std::string &stdout_to,
             bool *timed_out, uint64_t *peak_memory)
{
    *timed_out = false;
    *peak_memory = 0;
    const std::string peak_path = out_path + ".peak";
    unlink(peak_path.c_str());
    char self[4096];
    ssize_t self_len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (self_len <= 0)
        fail_setup("cannot find the runner itself");
    self[self_len] = 0;
    pid_t pid = fork();
    if (pid < 0)
        fail_setup("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = merge ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (stdout_to == "full") {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0)
                _exit(126);
            dup2(full, 1);
        } else if (stdout_to == "closed-pipe") {
            int ends[2];
            if (pipe(ends) != 0)
                _exit(126);
            close(ends[0]);
            dup2(ends[1], 1);
            signal(SIGPIPE, SIG_DFL);
        }
        std::vector<char *> args = { self, const_cast<char *>("--launch"), const_cast<char *>(peak_path.c_str()) };
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        setenv("WINEDEBUG", "-all", 1);
        // One locale for every run: under wine it decides the code page in
        // which a Windows program gets and prints names.
        setenv("LC_ALL", "C.UTF-8", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0;; waited++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            std::string peak;
            if (read_whole(peak_path, &peak))
                *peak_memory = strtoull(peak.c_str(), nullptr, 10) * 1024;
            unlink(peak_path.c_str());
            break;
        }
        if (waited >= TIMEOUT_SECONDS * 100) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            *timed_out = true;
            return -1;
        }
        usleep(10000);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        fail_setup("getcwd failed");
    return std::string(cwd) + "/" + path;
}

// Picks the platform's variant of an expected file when there is one.
std::string expected_path(const Options &o, const std::string &name)
{
    std::string base = o.case_dir + "/" + name;
    if (!o.wine.empty() && name_taken(base + ".windows"))
        return base + ".windows";
    return base;
}

// Reads the expected text of name: the file itself, or its ".times" form,
// a count N on the first line and then the text that is expected N times.
// Returns false when neither exists.
bool read_expected(const Options &o, const std::string &name, std::string *out)
{
    if (read_whole(expected_path(o, name), out))
        return true;
    std::string compact;
    if (!read_whole(expected_path(o, name + ".times"), &compact))
        return false;
    size_t nl = compact.find('\n');
    if (nl == std::string::npos)
        fail_setup("no count in " + name + ".times");
    unsigned long count = strtoul(compact.substr(0, nl).c_str(), nullptr, 10);
    std::string text = compact.substr(nl + 1);
    out->clear();
    out->reserve(text.size() * count);
    for (unsigned long i = 0; i < count; i++)
        *out += text;
    return true;
}

// Rewrites the expected file name with actual: in its ".times" form when
// that is what the case holds and actual still repeats one text as often,
// else whole.
void write_expected(const Options &o, const std::string &name, const std::string &actual)
{
    bool windows = !o.wine.empty();
    std::string suffix = windows ? ".windows" : "";
    std::string compact;
    if (!name_taken(o.case_dir + "/" + name) && read_whole(expected_path(o, name + ".times"), &compact)) {
        unsigned long count = strtoul(compact.c_str(), nullptr, 10);
        if (count > 0 && actual.size() % count == 0) {
            std::string text = actual.substr(0, actual.size() / count);
            std::string again;
            for (unsigned long i = 0; i < count; i++)
                again += text;
            if (again == actual) {
                write_whole(o.case_dir + "/" + name + ".times" + suffix, std::to_string(count) + "\n" + text);
                return;
            }
        }
    }
    write_whole(o.case_dir + "/" + name + suffix, actual);
}

// Every file below dir with its bytes, by path relative to dir.
void snapshot(const std::string &dir, const std::string &prefix, std::map<std::string, std::string> *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        fail_setup("cannot list " + dir);
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[prefix + name + "/"] = "";
            snapshot(path, prefix + name + "/", out);
        } else {
            std::string data;
            if (S_ISREG(st.st_mode))
                read_whole(path, &data);
            (*out)[prefix + name] = data;
        }
    }
    closedir(d);
}

// One run of a program of the case: which expected files it is checked
// against, and what it gave.
struct Step {
    const char *out_name, *err_name, *status_name; // err_name null: merged
    std::string out, err;
    int status;
};

// Compares a step's output with its expected files, or rewrites them with
// --update. Returns true when they match.
bool check_step(const Options &o, const Step &step)
{
    bool windows = !o.wine.empty();
    if (o.update) {
        auto update = [&](const std::string &name, const std::string &actual) {
            std::string generic;
            Options linux_side = o;
            linux_side.wine.clear();
            bool has_generic = read_expected(linux_side, name, &generic);
            if (windows && has_generic && generic == actual) {
                unlink((o.case_dir + "/" + name + ".windows").c_str());
                unlink((o.case_dir + "/" + name + ".times.windows").c_str());
                return;
            }
            write_expected(o, name, actual);
        };
        update(step.out_name, step.out);
        if (step.err_name)
            update(step.err_name, step.err);
        update(step.status_name, std::to_string(step.status > 127 ? step.status - 256 : step.status) + "\n");
        return true;
    }

    bool ok = true;
    std::string expected;
    if (!read_expected(o, step.out_name, &expected))
        expected.clear();
    if (expected != step.out) {
        show_difference(step.out_name, expected, step.out);
        ok = false;
    }
    if (step.err_name) {
        if (!read_expected(o, step.err_name, &expected))
            expected.clear();
        if (expected != step.err) {
            show_difference(step.err_name, expected, step.err);
            ok = false;
        }
    }
    std::string status_text;
    if (!read_whole(expected_path(o, step.status_name), &status_text))
        fail_setup(std::string("no ") + step.status_name + " in " + o.case_dir);
    int want = atoi(status_text.c_str()) & 0xFF;
    if (want != step.status) {
        fprintf(stderr, "--- %s: expected %d (%s), got %d\n", step.status_name, want,
                std::string(status_text.begin(), status_text.end() - (status_text.back() == '\n')).c_str(),
                step.status);
        ok = false;
    }
    return ok;
}

// Runs program with the arguments of args_file in the scratch folder and
// collects what it wrote. Returns false when it did not finish, stayed
// above the case's memory bound, or valgrind found a fault.
bool run_step(const Options &o, const std::string &program, const std::string &args_file,
              const std::string &in_path, bool merge, Step *step)
{
    std::vector<std::string> argv_run;
    bool windows = !o.wine.empty();
    std::string valgrind_log = o.scratch + ".valgrind";
    if (windows)
        argv_run.push_back(o.wine);
    if (!o.valgrind.empty()) {
        // Blocks the tool keeps to its end on purpose are still reachable;
        // only a definitely lost one is a leak.
        for (const char *a : { "-q", "--error-exitcode=97", "--leak-check=full", "--show-leak-kinds=definite",
                               "--errors-for-leak-kinds=definite" })
            argv_run.push_back(a);
        argv_run.insert(argv_run.begin(), o.valgrind);
        argv_run.push_back("--log-file=" + valgrind_log);
    }
    argv_run.push_back(program);
    for (const std::string &a : read_args(args_file))
        argv_run.push_back(a);

    std::string out_path = o.scratch + ".stdout", err_path = o.scratch + ".stderr";
    bool timed_out;
    uint64_t peak = 0;
    std::string stdout_to;
    if (read_whole(o.case_dir + "/stdout", &stdout_to)) {
        while (!stdout_to.empty() && (stdout_to.back() == '\n' || stdout_to.back() == ' '))
            stdout_to.pop_back();
        if (stdout_to != "full" && stdout_to != "closed-pipe")
            fail_setup("unknown stdout in " + o.case_dir + ": " + stdout_to);
    }
    step->status = run_tool(argv_run, o.scratch, in_path, out_path, err_path, merge, stdout_to, &timed_out, &peak);
    if (timed_out) {
        fprintf(stderr, "%s did not finish within %d seconds\n", program.c_str(), TIMEOUT_SECONDS);
        return false;
    }
    std::string report;
    if (!o.valgrind.empty() && read_whole(valgrind_log, &report) && !report.empty()) {
        fprintf(stderr, "--- valgrind reports on %s:\n%s\n", program.c_str(), report.c_str());
        return false;
    }
    printf("%s: peak resident memory %llu KiB\n", program.c_str(), (unsigned long long)(peak / 1024));
    std::string bound;
    if (o.valgrind.empty() && read_whole(o.case_dir + "/memory", &bound)) {
        while (!bound.empty() && (bound.back() == '\n' || bound.back() == ' '))
            bound.pop_back();
        if (peak >= parse_size(bound)) {
            fprintf(stderr, "--- %s took %llu bytes of memory at its peak; the case allows less than %s\n",
                    program.c_str(), (unsigned long long)peak, bound.c_str());
            return false;
        }
    }
    read_whole(out_path, &step->out);
    step->err.clear();
    if (!merge)
        read_whole(err_path, &step->err);
    if (windows) {
        step->out = crlf_to_lf(step->out);
        step->err = crlf_to_lf(step->err);
    }
    return true;
}

// A process that holds files open while the tool runs; closing its standard
// input lets it go.
struct Holder {
    pid_t pid = -1;
    int input = -1;
};

// Starts the holder under wine in the scratch folder on the held files and
// waits until it says that it holds them all.
Holder start_holder(const Options &o)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        fail_setup("pipe failed");
    Holder h;
    h.pid = fork();
    if (h.pid < 0)
        fail_setup("fork failed");
    if (h.pid == 0) {
        if (chdir(o.scratch.c_str()) != 0)
            _exit(126);
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char *> args = { const_cast<char *>(o.wine.c_str()), const_cast<char *>(o.holder.c_str()) };
        for (const std::string &f : held_files)
            args.push_back(const_cast<char *>(f.c_str()));
        args.push_back(nullptr);
        setenv("WINEDEBUG", "-all", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    h.input = in[1];
    // Its first line tells that the files are held; an end without it,
    // that it could not hold them.
    std::string said;
    char c;
    struct pollfd p = { out[0], POLLIN, 0 };
    while (said.find('\n') == std::string::npos && poll(&p, 1, TIMEOUT_SECONDS * 1000) > 0 && read(out[0], &c, 1) == 1)
        said += c;
    close(out[0]);
    if (said != "held\n" && said != "held\r\n")
        fail_setup("the holder did not hold the files: " + said);
    return h;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "--launch") == 0)
        return launch(argv + 2);
    Options o;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--wine" && i + 1 < argc) o.wine = argv[++i];
        else if (a == "--stamper" && i + 1 < argc) o.stamper = argv[++i];
        else if (a == "--holder" && i + 1 < argc) o.holder = argv[++i];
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
    if (!o.stamper.empty())
        o.stamper = absolute(o.stamper);
    if (!o.holder.empty())
        o.holder = absolute(o.holder);
    bool windows = !o.wine.empty();

    std::string platforms;
    if (read_whole(o.case_dir + "/platforms", &platforms)) {
        bool wanted = platforms.find(windows ? "windows" : "linux") != std::string::npos;
        if (!wanted) {
            printf("skipped on this platform\n");
            return 0;
        }
    }
    if (name_taken(o.case_dir + "/unprivileged") && geteuid() == 0) {
        printf("skipped: root is not stopped by permissions\n");
        return 0;
    }
    bool stamp_case = name_taken(o.case_dir + "/stamp.args");
    if (stamp_case && o.stamper.empty()) {
        printf("skipped: no stamper given\n");
        return 0;
    }

    remove_tree(o.scratch);
    if (mkdir(o.scratch.c_str(), 0777) != 0)
        fail_setup("cannot make " + o.scratch);
    if (chdir(o.scratch.c_str()) != 0)
        fail_setup("cannot enter " + o.scratch);
    build_inputs(o.case_dir + "/inputs.txt");
    // Only a Windows program can hold a file so that the Windows tool
    // cannot open it.
    if (!held_files.empty() && (!windows || o.holder.empty())) {
        printf("skipped: no holder for the files it holds\n");
        remove_tree(o.scratch);
        return 0;
    }

    bool ok = true;
    if (stamp_case) {
        std::map<std::string, std::string> before, after;
        snapshot(o.scratch, "", &before);
        std::string in_path = o.case_dir + "/stamp.stdin";
        if (!name_taken(in_path))
            in_path = "/dev/null";
        Step step = { "expected.stamp.out", nullptr, "expected.stamp.status", "", "", 0 };
        if (!run_step(o, o.stamper, o.case_dir + "/stamp.args", in_path, true, &step))
            return 1;
        ok = check_step(o, step) && ok;
        snapshot(o.scratch, "", &after);
        if (name_taken(o.case_dir + "/unchanged") && before != after) {
            fprintf(stderr, "--- the stamper changed the scratch folder; before:\n");
            for (const auto &f : before)
                fprintf(stderr, "    %s (%zu bytes)\n", f.first.c_str(), f.second.size());
            fprintf(stderr, "--- after:\n");
            for (const auto &f : after)
                fprintf(stderr, "    %s (%zu bytes)\n", f.first.c_str(), f.second.size());
            ok = false;
        }
    }
    if (name_taken(o.case_dir + "/args")) {
        bool merge = name_taken(o.case_dir + "/merge");
        Step step = { "expected.stdout", merge ? nullptr : "expected.stderr", "expected.status", "", "", 0 };
        Holder holder;
        if (!held_files.empty())
            holder = start_holder(o);
        bool ran = run_step(o, o.tool, o.case_dir + "/args", "/dev/null", merge, &step);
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
