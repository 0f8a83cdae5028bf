// Fuzz target for the two safe forms of a file name. The input, up to its
// first NUL, is a name:
// - escape_name with room for every escape writes no byte below 32, no
//   127, no blank; a name without "%" comes back exactly through a decoder
//   of "%XX"; with the raw report's 128 bytes it writes the first 127
//   characters of that form, no more.
// - show_name keeps the name's length, writes no byte below 32 and no 127,
//   and changes exactly the bytes that needs_showing looks for, into "?".
// - On Linux, the raw report of a block under that name is one key, one TAB
//   and one value on each of its lines, and the compact report one line
//   without a control byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/report.h"
#include "tests/fuzz/render_sink.h"
#include "tests/support/block_writer.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "name_escape_fuzz: %s\n", what);
        abort();
    }
}

// A byte that a terminal acts on.
static bool is_control(unsigned char c)
{
    return c < 32 || c == 127;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes every "%" and two upper-case hexadecimal digits into its byte;
// anything else stands for itself. A "%" without two digits after it fails
// the check, since escape_name writes none.
static std::string decode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        check(i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0,
              "a \"%\" without two upper-case hexadecimal digits");
        out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
    }
    return out;
}

static void check_escape(const std::string &name)
{
    // Every byte may take three characters.
    std::string roomy(3 * name.size() + 1, '#');
    check(escape_name(&roomy[0], roomy.size(), name.c_str()) == &roomy[0], "escape_name returns another pointer");
    const std::string escaped = roomy.c_str();
    for (unsigned char c : escaped)
        check(!is_control(c) && c != ' ', "an escaped name with a control byte or a blank");
    if (name.find('%') == std::string::npos)
        check(decode(escaped) == name, "an escaped name without \"%\" does not decode to the name");

    // The raw report's buffer: the same text, cut after 127 characters.
    char cut[128];
    memset(cut, '#', sizeof cut);
    escape_name(cut, sizeof cut, name.c_str());
    check(strlen(cut) == (escaped.size() < 127 ? escaped.size() : 127), "the cut escaped name has the wrong length");
    check(escaped.compare(0, strlen(cut), cut) == 0, "the cut escaped name is not the start of the whole one");
}

static void check_show(const std::string &name)
{
    std::string buffer(name.size() + 1, '#');
    check(show_name(&buffer[0], buffer.size(), name.c_str()) == &buffer[0], "show_name returns another pointer");
    const std::string shown = buffer.c_str();
    check(shown.size() == name.size(), "a shown name of another length");
    bool changed = false;
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        check(!is_control(static_cast<unsigned char>(shown[i])), "a shown name with a control byte");
        check(shown[i] == (is_control(c) ? '?' : name[i]), "a byte shown as another");
        changed = changed || is_control(c);
    }
    check(needs_showing(name.c_str()) == changed, "needs_showing differs from what show_name changes");
}

#ifndef _WIN32

static void check_reports(const std::string &name)
{
    static const VersionInfoBlock block = sample_block();
    const std::string raw = render_to_text(render_raw, &block, name.c_str(), 640);
    size_t lines = 0;
    for (size_t at = 0; at < raw.size(); lines++) {
        const size_t end = raw.find('\n', at);
        check(end != std::string::npos, "a raw report line without its line end");
        const std::string line = raw.substr(at, end - at);
        const size_t tab = line.find('\t');
        check(tab != std::string::npos && line.find('\t', tab + 1) == std::string::npos,
              "a raw report line without exactly one TAB");
        if (lines == 0) {
            check(line.compare(0, tab, "filename") == 0, "the raw report does not open with the file name");
            for (unsigned char c : line.substr(tab + 1))
                check(!is_control(c) && c != ' ', "a raw file name with a control byte or a blank");
        }
        at = end + 1;
    }
    check(lines == 33, "a raw report of other than 33 lines");

    const std::string compact = render_to_text(render_compact, &block, name.c_str(), 640);
    check(!compact.empty() && compact.back() == '\n', "a compact report without its line end");
    for (size_t i = 0; i + 1 < compact.size(); i++)
        check(!is_control(static_cast<unsigned char>(compact[i])), "a compact report with a control byte");
}

#else

static void check_reports(const std::string &)
{
}

#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    check_escape(name);
    check_show(name);
    check_reports(name);
    return 0;
}
