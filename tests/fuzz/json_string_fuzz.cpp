// Fuzz target for the JSON string encoder. The first byte chooses the room
// that json_escape is given per call (its largest piece up to 69 bytes),
// the rest is the text, any bytes. Checked against references written here
// from the definitions, not from the encoder:
// - the escaped text, quoted, is one valid JSON string (RFC 8259) and valid
//   UTF-8 with no byte below 32 and no 127 in it;
// - its decoded value is the text where the text is valid UTF-8 (decoded
//   by code point: no overlong form, no surrogate, nothing above
//   U+10FFFF), with U+FFFD for each byte that begins no valid sequence;
// - utf8_valid agrees with that decoder;
// - the text escaped in small pieces is the text escaped at once, and each
//   call consumes something;
// - on Linux, json_write_string writes that string and json_write_base64 a
//   base64 text that decodes to the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/report.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "json_string_fuzz: %s\n", what);
        abort();
    }
}

static void append_utf8(std::string *out, uint32_t cp)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 63));
        *out += static_cast<char>(0x80 | (cp & 63));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 63));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 63));
        *out += static_cast<char>(0x80 | (cp & 63));
    }
}

// The text with each byte that begins no valid UTF-8 sequence replaced by
// U+FFFD; *valid tells whether none was.
static std::string repaired(const std::string &text, bool *valid)
{
    static const uint32_t least[5] = { 0, 0, 0x80, 0x800, 0x10000 };
    std::string out;
    *valid = true;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        bool ok = n > 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; k++) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = cp << 6 | (d & 0x3F);
        }
        ok = ok && cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out.append(text, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            *valid = false;
            i++;
        }
    }
    return out;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static uint32_t read_hex4(const std::string &s, size_t at)
{
    check(at + 4 <= s.size(), "a \\u escape cut short");
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) {
        const int d = hex_digit(s[at + k]);
        check(d >= 0, "a \\u escape without four hexadecimal digits");
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// Decodes one JSON string that is the whole of s, as RFC 8259 reads it.
static std::string parse_json_string(const std::string &s)
{
    check(s.size() >= 2 && s.front() == '"', "no opening quote");
    std::string out;
    size_t i = 1;
    for (;;) {
        check(i < s.size(), "no closing quote");
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"')
            break;
        check(c >= 0x20, "a raw control byte in a string");
        if (c != '\\') {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        check(i + 1 < s.size(), "a backslash at the end");
        const char e = s[i + 1];
        i += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t cp = read_hex4(s, i);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                check(i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u', "a lone high surrogate");
                const uint32_t low = read_hex4(s, i + 2);
                check(low >= 0xDC00 && low <= 0xDFFF, "a high surrogate without a low one");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            } else {
                check(cp < 0xDC00 || cp > 0xDFFF, "a lone low surrogate");
            }
            append_utf8(&out, cp);
            break;
        }
        default:
            check(false, "an unknown escape");
        }
    }
    check(i + 1 == s.size(), "bytes after the closing quote");
    return out;
}

#ifndef _WIN32

static std::string base64_decode(const std::string &s)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    check(s.size() % 4 == 0, "base64 of a length that is not a multiple of 4");
    std::string out;
    for (size_t i = 0; i < s.size(); i += 4) {
        uint32_t word = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; k++) {
            const char c = s[i + k];
            if (c == '=') {
                check(i + 4 == s.size() && k >= 2, "base64 padding out of place");
                pad++;
                word <<= 6;
                continue;
            }
            check(pad == 0, "base64 after its padding");
            const size_t v = alphabet.find(c);
            check(v != std::string::npos, "a byte outside the base64 alphabet");
            word = word << 6 | static_cast<uint32_t>(v);
        }
        out += static_cast<char>(word >> 16);
        if (pad < 2)
            out += static_cast<char>((word >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(word & 0xFF);
    }
    return out;
}


// What one of the stream writers writes for text.
template <typename Write>
static std::string written(Write write)
{
    static char bytes[1 << 16];
    FILE *sink = fmemopen(bytes, sizeof bytes, "w");
    check(sink != nullptr, "no memory stream");
    write(sink);
    fflush(sink);
    const long length = ftell(sink);
    fclose(sink);
    check(length >= 0 && static_cast<size_t>(length) < sizeof bytes, "the memory stream is full");
    return std::string(bytes, static_cast<size_t>(length));
}

static void check_streams(const std::string &text, const std::string &escaped)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.data());
    check(written([&](FILE *f) { json_write_string(f, text.data(), text.size()); }) == "\"" + escaped + "\"",
          "json_write_string writes another string than json_escape");
    const std::string base64 = written([&](FILE *f) { json_write_base64(f, bytes, text.size()); });
    check(base64.size() >= 2 && base64.front() == '"' && base64.back() == '"', "base64 not quoted");
    check(base64_decode(base64.substr(1, base64.size() - 2)) == text, "base64 that does not decode to the text");
}

#else

static void check_streams(const std::string &, const std::string &)
{
}

#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t room = JSON_ESCAPE_PIECE_MAX + data[0] % 64;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.data());

    // At once, with room for every piece.
    std::string whole(JSON_ESCAPE_PIECE_MAX * text.size() + 1, '#');
    size_t consumed = 0;
    const size_t n = json_escape(&whole[0], whole.size(), bytes, text.size(), &consumed);
    check(consumed == text.size(), "json_escape with room for all left some of the text");
    whole.resize(n);

    // In pieces of the chosen room.
    std::string pieces;
    for (size_t at = 0; at < text.size();) {
        char chunk[JSON_ESCAPE_PIECE_MAX + 64];
        size_t used = 0;
        const size_t k = json_escape(chunk, room, bytes + at, text.size() - at, &used);
        check(used > 0 && k > 0 && k <= room, "a call that consumed nothing or overran its room");
        pieces.append(chunk, k);
        at += used;
    }
    check(pieces == whole, "the text escaped in pieces differs from the text escaped at once");

    bool valid_output = false;
    repaired(whole, &valid_output);
    check(valid_output, "an escaped text that is not valid UTF-8");
    for (unsigned char c : whole)
        check(c >= 0x20 && c != 0x7F, "a control byte in an escaped text");

    bool valid = false;
    const std::string expected = repaired(text, &valid);
    check(utf8_valid(bytes, text.size()) == valid, "utf8_valid differs from the decoder");
    check(parse_json_string("\"" + whole + "\"") == expected,
          "the string does not decode to the text with U+FFFD for its invalid bytes");
    check_streams(text, whole);
    return 0;
}
