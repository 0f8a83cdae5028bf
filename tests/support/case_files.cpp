// The two small languages of an end-to-end case: inputs.txt, whose verbs are
// the rows of input_verbs below, and args. Each verb checks its words, builds
// what it names and says what went wrong; the reader of inputs.txt counts
// the words, keeps the file being described and writes it out.
#include "tests/support/case_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "block/block.h"
#include "tests/support/block_writer.h"
#include "tests/support/files.h"
#include "tests/support/tokenize.h"

namespace {

typedef std::vector<std::string> Words;
typedef std::vector<unsigned char> Bytes;

// What the lines so far have built: the file they describe, written out
// when a line about something else comes and at the end, and the names to
// hold open.
struct Building {
    std::string name;
    Bytes data;
    bool open = false;              // a file is being described
    std::vector<std::string> *held; // the names of the "hold" lines
};

// A whole word as a signed number in base (0: decimal, 0x hexadecimal or 0
// octal).
bool parse_number(const std::string &word, int base, long long *out)
{
    char *end = nullptr;
    errno = 0;
    *out = strtoll(word.c_str(), &end, base);
    return !word.empty() && *end == 0 && errno == 0;
}

// Formats one index with a printf format taken from a case file (one %d
// conversion, such as "f%04d.bin").
std::string format_index(const std::string &format, long long i)
{
    char out[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, sizeof out, format.c_str(), (int)i);
#pragma GCC diagnostic pop
    return out;
}

// The outcome of a system call that returns 0 when it succeeds; when it
// fails, *why says what could not be done, and the system's reason.
bool succeeded(int rc, const std::string &what, std::string *why)
{
    if (rc != 0)
        *why = what + " (" + strerror(errno) + ")";
    return rc == 0;
}

void put_u32(unsigned char *p, uint32_t v, BlockByteOrder order)
{
    for (int i = 0; i < 4; i++)
        p[order == BLOCK_LITTLE_ENDIAN ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
}

// The file form of the sample block as the words from w[from] on change it:
// "le" or "be" for the byte order (little-endian unless told), key=value for
// a field by its raw-report key, cut=N to leave out the block's last N
// bytes. A format version outside 1 to 4 is written as a version-4 layout
// with that number in its info_vers word.
bool block_bytes(const Words &w, size_t from, Bytes *out, std::string *why)
{
    VersionInfoBlock b = sample_block();
    BlockByteOrder order = BLOCK_LITTLE_ENDIAN;
    uint64_t cut = 0;
    for (size_t i = from; i < w.size(); i++) {
        if (w[i] == "le" || w[i] == "be") {
            order = w[i] == "le" ? BLOCK_LITTLE_ENDIAN : BLOCK_BIG_ENDIAN;
            continue;
        }
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos) {
            *why = "expected key=value: " + w[i];
            return false;
        }
        const std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
        if (key == "cut" ? !parse_size(value, &cut) : !set_block_field(&b, key, value)) {
            *why = "bad field " + w[i];
            return false;
        }
    }
    VersionInfoBlock layout = b;
    if (block_size_for_version(layout.info_vers) < 0)
        layout.info_vers = 4;
    *out = write_block(layout, order);
    if (layout.info_vers != b.info_vers)
        put_u32(out->data() + 4, b.info_vers, order);
    out->resize(out->size() > cut ? out->size() - cut : 0);
    return true;
}

// Hexadecimal bytes, one a word, from w[from] on.
bool hex_bytes(const Words &w, size_t from, Bytes *out, std::string *why)
{
    for (size_t i = from; i < w.size(); i++) {
        long long v;
        if (!parse_number(w[i], 16, &v) || v < 0 || v > 255) {
            *why = "not a hexadecimal byte: " + w[i];
            return false;
        }
        out->push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Reads the sizes w[first], w[first + 1] ... into the n slots of out.
bool sizes(const Words &w, size_t first, int n, uint64_t *out, std::string *why)
{
    for (int i = 0; i < n; i++) {
        if (!parse_size(w[first + i], &out[i])) {
            *why = "not a size: " + w[first + i];
            return false;
        }
    }
    return true;
}

// Puts bytes count times into the current file, from offset at on, step
// bytes apart; the file grows with zeros where it is too short.
void place(Building *b, uint64_t count, uint64_t at, uint64_t step, const Bytes &bytes)
{
    if (count == 0)
        return;
    const uint64_t end = at + step * (count - 1) + bytes.size();
    if (b->data.size() < end)
        b->data.resize(end, 0);
    for (uint64_t i = 0; i < count; i++)
        memcpy(b->data.data() + at + i * step, bytes.data(), bytes.size());
}

// The word w[from] as it is.
bool text_bytes(const Words &w, size_t from, Bytes *out, std::string *)
{
    out->assign(w[from].begin(), w[from].end());
    return true;
}

// Places into the current file what content makes of the words after the
// position: "AT", or "N AT STEP" when repeated.
bool place_words(Building *b, const Words &w, bool repeated,
                 bool (*content)(const Words &w, size_t from, Bytes *out, std::string *why), std::string *why)
{
    uint64_t n_at_step[3] = { 1, 0, 0 };
    Bytes bytes;
    if (!sizes(w, 1, repeated ? 3 : 1, repeated ? n_at_step : n_at_step + 1, why) ||
        !content(w, repeated ? 4 : 2, &bytes, why))
        return false;
    place(b, n_at_step[0], n_at_step[1], n_at_step[2], bytes);
    return true;
}

bool write_out(Building *b, std::string *why)
{
    if (!b->open)
        return true;
    b->open = false;
    return succeeded(write_whole(b->name, std::string(b->data.begin(), b->data.end())) ? 0 : -1,
                     "cannot write " + b->name, why);
}

// A file of size bytes that takes no room on the disk, with bytes at at.
bool sparse_file(const std::string &name, uint64_t size, uint64_t at, const Bytes &bytes, std::string *why)
{
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const bool written = fd >= 0 && ftruncate(fd, (off_t)size) == 0 &&
                         pwrite(fd, bytes.data(), bytes.size(), (off_t)at) == (ssize_t)bytes.size();
    const bool ok = succeeded(written ? 0 : -1, "cannot make sparse file " + name, why);
    if (fd >= 0)
        close(fd);
    return ok;
}

// --- the verbs: w[0] is the verb, and the reader has counted the words ----

bool verb_file(Building *b, const Words &w, std::string *why)
{
    uint64_t size = 0;
    long long fill = 0;
    if (w.size() > 2 && !sizes(w, 2, 1, &size, why))
        return false;
    if (w.size() > 3 && (!parse_number(w[3], 0, &fill) || fill < 0 || fill > 255)) {
        *why = "not a byte: " + w[3];
        return false;
    }
    b->name = w[1];
    b->data.assign(size, static_cast<unsigned char>(fill));
    b->open = true;
    return true;
}

bool verb_block(Building *b, const Words &w, std::string *why)
{
    return place_words(b, w, false, block_bytes, why);
}

bool verb_repeat(Building *b, const Words &w, std::string *why)
{
    return place_words(b, w, true, block_bytes, why);
}

bool verb_bytes(Building *b, const Words &w, std::string *why)
{
    return place_words(b, w, false, hex_bytes, why);
}

bool verb_repeat_bytes(Building *b, const Words &w, std::string *why)
{
    return place_words(b, w, true, hex_bytes, why);
}

bool verb_text(Building *b, const Words &w, std::string *why)
{
    return place_words(b, w, false, text_bytes, why);
}

bool verb_files(Building *, const Words &w, std::string *why)
{
    long long from, to;
    if (!parse_number(w[2], 0, &from) || !parse_number(w[3], 0, &to)) {
        *why = "not a number: " + w[2] + " " + w[3];
        return false;
    }
    Bytes bytes;
    if (w.size() == 5 && w[4] == "empty")
        bytes.clear();
    else if (!block_bytes(w, 4, &bytes, why))
        return false;
    for (long long i = from; i < to; i++) {
        const std::string name = format_index(w[1], i);
        if (!succeeded(write_whole(name, std::string(bytes.begin(), bytes.end())) ? 0 : -1, "cannot write " + name, why))
            return false;
    }
    return true;
}

bool verb_sparse(Building *, const Words &w, std::string *why)
{
    uint64_t size;
    return sizes(w, 2, 1, &size, why) && sparse_file(w[1], size, 0, Bytes(), why);
}

bool verb_sparse_block(Building *, const Words &w, std::string *why)
{
    uint64_t size_at[2];
    Bytes bytes;
    return sizes(w, 2, 2, size_at, why) && block_bytes(w, 4, &bytes, why) &&
           sparse_file(w[1], size_at[0], size_at[1], bytes, why);
}

bool verb_dir(Building *, const Words &w, std::string *why)
{
    const int rc = mkdir(w[1].c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1;
    return succeeded(rc, "cannot make folder " + w[1], why);
}

bool verb_fifo(Building *, const Words &w, std::string *why)
{
    return succeeded(mkfifo(w[1].c_str(), 0666), "cannot make fifo " + w[1], why);
}

bool verb_socket(Building *, const Words &w, std::string *why)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (w[1].size() >= sizeof addr.sun_path) {
        *why = "socket name too long: " + w[1];
        return false;
    }
    memcpy(addr.sun_path, w[1].data(), w[1].size());
    // The socket stays as a name in the folder when its descriptor closes.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const int rc = fd >= 0 ? bind(fd, (struct sockaddr *)&addr, sizeof addr) : -1;
    const bool ok = succeeded(rc, "cannot make socket " + w[1], why);
    if (fd >= 0)
        close(fd);
    return ok;
}

bool verb_symlink(Building *, const Words &w, std::string *why)
{
    return succeeded(symlink(w[2].c_str(), w[1].c_str()), "cannot make symlink " + w[1], why);
}

bool verb_chmod(Building *, const Words &w, std::string *why)
{
    long long mode;
    if (!parse_number(w[1], 8, &mode) || mode < 0 || mode > 07777) {
        *why = "not an octal mode: " + w[1];
        return false;
    }
    return succeeded(chmod(w[2].c_str(), static_cast<mode_t>(mode)), "cannot change the mode of " + w[2], why);
}

bool verb_hold(Building *b, const Words &w, std::string *)
{
    b->held->push_back(w[1]);
    return true;
}

// One verb of inputs.txt. A verb that adds to the current file needs one;
// any other verb writes the current file out first.
struct InputVerb {
    const char *name;
    const char *words;        // the words that follow the verb, for messages
    int min_words, max_words; // how many words follow it; -1: no limit
    bool to_current_file;
    bool (*build)(Building *b, const Words &w, std::string *why);
};

const InputVerb input_verbs[] = {
    /* name           words                                           min max  to file build */
    { "file",         "NAME [SIZE [FILL]]",                             1,  3, false, verb_file },
    { "block",        "AT [le|be] [key=value]...",                      1, -1, true,  verb_block },
    { "repeat",       "N AT STEP [le|be] [key=value]...",               3, -1, true,  verb_repeat },
    { "bytes",        "AT HH...",                                       1, -1, true,  verb_bytes },
    { "repeat-bytes", "N AT STEP HH...",                                4, -1, true,  verb_repeat_bytes },
    { "text",         "AT \"...\"",                                     2,  2, true,  verb_text },
    { "files",        "FMT A B [empty | [le|be] [key=value]...]",       3, -1, false, verb_files },
    { "sparse",       "NAME SIZE",                                      2,  2, false, verb_sparse },
    { "sparse-block", "NAME SIZE AT [le|be] [key=value]...",            3, -1, false, verb_sparse_block },
    { "dir",          "NAME",                                           1,  1, false, verb_dir },
    { "fifo",         "NAME",                                           1,  1, false, verb_fifo },
    { "socket",       "NAME",                                           1,  1, false, verb_socket },
    { "symlink",      "NAME TARGET",                                    2,  2, false, verb_symlink },
    { "chmod",        "MODE NAME",                                      2,  2, false, verb_chmod },
    { "hold",         "NAME",                                           1,  1, false, verb_hold },
};

// Carries out one line's words. Returns false with *why when it fails.
bool build_line(Building *b, const Words &w, std::string *why)
{
    for (const InputVerb &v : input_verbs) {
        if (w[0] != v.name)
            continue;
        const int n = static_cast<int>(w.size()) - 1;
        if (n < v.min_words || (v.max_words >= 0 && n > v.max_words)) {
            *why = std::string("expected ") + v.name + " " + v.words;
            return false;
        }
        if (v.to_current_file && !b->open) {
            *why = std::string(v.name) + " before any file";
            return false;
        }
        return (v.to_current_file || write_out(b, why)) && v.build(b, w, why);
    }
    *why = "unknown verb " + w[0];
    return false;
}

} // namespace

bool parse_size(const std::string &text, uint64_t *out)
{
    static const struct {
        char unit;
        int shift;
    } units[] = { { 'K', 10 }, { 'M', 20 }, { 'G', 30 } };
    std::string digits = text;
    int shift = 0;
    for (const auto &u : units) {
        if (!text.empty() && text.back() == u.unit) {
            digits.pop_back();
            shift = u.shift;
        }
    }
    long long v;
    if (!parse_number(digits, 0, &v) || v < 0)
        return false;
    *out = static_cast<uint64_t>(v) << shift;
    return true;
}

bool build_case_inputs(const std::string &path, std::vector<std::string> *held, std::string *error)
{
    std::ifstream in(path);
    if (!in)
        return true;
    Building b;
    b.held = held;
    std::string line, why;
    for (int lineno = 1; std::getline(in, line); lineno++) {
        const Words w = tokenize(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (!build_line(&b, w, &why)) {
            *error = path + ":" + std::to_string(lineno) + ": " + why;
            return false;
        }
    }
    if (!write_out(&b, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

bool read_case_args(const std::string &path, std::vector<std::string> *args, std::string *error)
{
    std::string text;
    if (!read_whole(path, &text)) {
        *error = "cannot read " + path;
        return false;
    }
    std::istringstream in(text);
    std::string line;
    for (int lineno = 1; std::getline(in, line); lineno++) {
        const bool esc = line.rfind("@esc ", 0) == 0, seq = line.rfind("@seq ", 0) == 0;
        if (!esc && !seq) {
            args->push_back(line);
            continue;
        }
        const Words w = tokenize(line);
        long long from, to;
        if (esc && w.size() == 2) {
            args->push_back(w[1]);
        } else if (seq && w.size() == 4 && parse_number(w[2], 0, &from) && parse_number(w[3], 0, &to)) {
            for (long long i = from; i < to; i++)
                args->push_back(format_index(w[1], i));
        } else {
            *error = path + ":" + std::to_string(lineno) + ": expected @esc \"TEXT\" or @seq FMT A B";
            return false;
        }
    }
    return true;
}
