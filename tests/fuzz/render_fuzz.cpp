// Fuzz target for what is made of a block once it is found: every block that
// the -a loop extracts from the input goes through the four renderers and
// through format_sw_version and format_release_descriptor into buffers of
// exactly their least sizes, which must hold the whole text. The input's
// first 640 bytes are also taken as a record as it stands: the two text
// functions read only numbers and the revision's 32 bytes, so they take it
// unconverted and unsanitised; the renderers take it once its texts are
// sanitised, whatever its magic and format version say.
//
// On Linux each renderer writes into a memory stream, and its output is
// checked line by line; the Windows replay writes to the null device.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "block/block.h"
#include "report/report.h"
#include "tests/fuzz/render_sink.h"
#include "text/text.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "render_fuzz: %s\n", what);
        abort();
    }
}

// Writes a text function's output into a heap buffer of exactly size
// bytes, so that a write past it is caught, and returns the text.
template <typename Format>
static std::string in_exact_buffer(Format format, size_t size, const VersionInfoBlock *b)
{
    char *buf = static_cast<char *>(malloc(size));
    check(buf != nullptr, "no memory for the buffer");
    check(format(buf, size, b) == buf, "the text function returns another pointer");
    std::string text(buf);
    free(buf);
    return text;
}

static void check_texts(const VersionInfoBlock *b)
{
    char roomy[256];
    std::string version = in_exact_buffer(format_sw_version, SW_VERSION_MIN_SIZE, b);
    check(version == format_sw_version(roomy, sizeof roomy, b), "software version string cut in its least buffer");
    check(version.size() >= 19 && version.size() <= 23, "software version string of a length outside 19..23");
    for (char c : version)
        check(c >= 33 && c <= 126, "software version string with a blank or a byte outside ASCII");

    std::string release = in_exact_buffer(format_release_descriptor, RELEASE_DESCRIPTOR_MIN_SIZE, b);
    check(release == format_release_descriptor(roomy, sizeof roomy, b), "release descriptor cut in its least buffer");
    check(release.size() <= 26, "release descriptor longer than 26 characters");
}

#ifndef _WIN32

static size_t count_lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

static bool starts_with(const std::string &text, size_t at, const char *prefix)
{
    return text.compare(at, strlen(prefix), prefix) == 0;
}

// The nice report's labels in the order its lines come; each line holds one.
static void check_nice(const std::string &out)
{
    static const char *const labels[] = {
        "File:       ", "Project:    ", "Group:      #", "Sw.Version: ", "Revision:   ",
        "Build:      ", "LastChange: ", "Remote API: ", "Travix Drv: ", "Quelon API: ",
        "Compile:    ", "CompileEnv: ",
    };
    check(!out.empty() && out.back() == '\n', "nice report without its last line end");
    size_t at = 0, label = 0, lines = 0;
    while (at < out.size()) {
        while (label < sizeof labels / sizeof labels[0] && !starts_with(out, at, labels[label]))
            label++;
        check(label < sizeof labels / sizeof labels[0], "nice report line out of order or unlabelled");
        label++;
        lines++;
        at = out.find('\n', at) + 1;
    }
    check(lines >= 7 && lines <= 12, "nice report of too few or too many lines");
}

static void check_raw(const std::string &out, const VersionInfoBlock *b)
{
    size_t want = 29;
    if (b->info_vers >= 2)
        want += 2;
    if (b->info_vers >= 3)
        want += 1;
    if (b->info_vers >= 4)
        want += 1;
    check(count_lines(out) == want, "raw report with the wrong number of lines");
    // A key, one TAB, a value without blanks (the name given holds none
    // that survive the rewriting) and the line end.
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        check(end != std::string::npos, "raw report line without its line end");
        std::string line = out.substr(at, end - at);
        size_t tab = line.find('\t');
        check(tab != std::string::npos && tab > 0, "raw report line without a key and a TAB");
        check(line.find('\t', tab + 1) == std::string::npos, "raw report value with a TAB");
        // rel_type shows the character as it is, a space included.
        if (line.compare(0, tab, "rel_type") != 0)
            check(line.find(' ', tab) == std::string::npos, "raw report value with a blank");
        at = end + 1;
    }
}

static void check_renderers(const VersionInfoBlock *b)
{
    // A short name, and one long enough for the raw report to cut it after
    // its blanks are rewritten.
    static const std::string long_name = std::string(100, 'n') + " " + std::string(100, 'm');
    const char *names[] = { "fw.bin", long_name.c_str() };
    char version[64];
    format_sw_version(version, sizeof version, b);
    for (const char *name : names) {
        check_nice(render_to_text(render_nice, b, name, 102400));

        std::string compact = render_to_text(render_compact, b, name, 0xFFFFFFFFu);
        check(count_lines(compact) == 1 && compact.back() == '\n', "compact report of other than one line");
        check(compact.compare(0, strlen(name), name) == 0, "compact report not led by the name");

        check_raw(render_to_text(render_raw, b, name, 7), b);

        check(render_to_text(render_sw_version, b, name, 0) == std::string(version) + "\n",
              "software-version-only report other than the string and a line end");
    }
}

#else

static void check_renderers(const VersionInfoBlock *b)
{
    static FILE *sink = freopen("NUL", "w", stdout);
    (void)sink;
    render_nice(b, "fw.bin", 102400);
    render_compact(b, "fw.bin", 0xFFFFFFFFu);
    render_raw(b, "fw.bin", 7);
    render_sw_version(b, "fw.bin", 0);
}

#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The record as it stands, zero-padded to 640 bytes.
    VersionInfoBlock raw;
    memset(&raw, 0, sizeof raw);
    memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    check_texts(&raw);
    // Sanitised as the extraction would, project_name included whatever the
    // format version, which the renderers read only from version 2 on.
    sanitize_block_texts(&raw);
    sanitize_text(raw.project_name, BLOCK_PROJECT_SIZE);
    check_renderers(&raw);

    const int64_t length = static_cast<int64_t>(size);
    for (int64_t offset = 0; offset < length;) {
        VersionInfoBlock b;
        const int64_t result = extract_block(data + offset, length - offset, &b);
        if (result < 0)
            break;
        check_texts(&b);
        check_renderers(&b);
        offset += result;
    }
    return 0;
}
