// The JSON report: the string encoder, base64, a writer that streams one
// document member by member with the separators its nesting needs, and the
// object of one block. Nothing here holds more than one value at a time, so
// a document of any length is written in the same small memory; what the
// document holds, and in which order, is the driver's.
#include "report/report.h"

#include <cstring>

#include "text/text.h"

// ---------------------------------------------------------------------------
// Strings.

size_t utf8_sequence(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // The lead byte gives the length and the range of the second byte,
    // which excludes overlong forms (E0, F0), the surrogates (ED) and code
    // points above U+10FFFF (F4); C0, C1 and F5..FF never lead.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t k = 2; k < length; k++) {
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    }
    return length;
}

bool utf8_valid(const unsigned char *text, size_t length)
{
    for (size_t i = 0; i < length;) {
        const size_t n = utf8_sequence(text + i, length - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

size_t json_escape(char *dst, size_t capacity, const unsigned char *src, size_t length, size_t *consumed)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0, i = 0;
    while (i < length) {
        const unsigned char c = src[i];
        char piece[6];
        size_t piece_length = 0, used = 1;
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            piece_length = 2;
        } else if (c < 0x20 || c == 0x7F) {
            // The short escapes where JSON has one; every other control
            // byte, and DEL, which a terminal may act on, as \u00XX.
            const char *short_form = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r"
                                   : c == '\b' ? "\\b" : c == '\f' ? "\\f" : nullptr;
            if (short_form) {
                piece[0] = short_form[0];
                piece[1] = short_form[1];
                piece_length = 2;
            } else {
                const char escape[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
                memcpy(piece, escape, 6);
                piece_length = 6;
            }
        } else if (c < 0x80) {
            piece[0] = static_cast<char>(c);
            piece_length = 1;
        } else if ((used = utf8_sequence(src + i, length - i)) > 0) {
            memcpy(piece, src + i, used);
            piece_length = used;
        } else {
            // A byte that begins no valid sequence stands for itself alone
            // as U+FFFD; the next byte is looked at afresh.
            const char replacement[3] = { '\xEF', '\xBF', '\xBD' };
            memcpy(piece, replacement, 3);
            piece_length = 3;
            used = 1;
        }
        if (n + piece_length > capacity)
            break;
        memcpy(dst + n, piece, piece_length);
        n += piece_length;
        i += used;
    }
    *consumed = i;
    return n;
}

void json_write_string(FILE *out, const char *text, size_t length)
{
    const unsigned char *src = reinterpret_cast<const unsigned char *>(text);
    char chunk[256];
    putc('"', out);
    while (length > 0) {
        size_t used = 0;
        const size_t n = json_escape(chunk, sizeof chunk, src, length, &used);
        fwrite(chunk, 1, n, out);
        src += used;
        length -= used;
    }
    putc('"', out);
}

void json_write_base64(FILE *out, const unsigned char *bytes, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    putc('"', out);
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        const uint32_t word = (uint32_t)bytes[i] << 16 | (left > 1 ? (uint32_t)bytes[i + 1] << 8 : 0) |
                              (left > 2 ? (uint32_t)bytes[i + 2] : 0);
        putc(alphabet[word >> 18], out);
        putc(alphabet[(word >> 12) & 63], out);
        putc(left > 1 ? alphabet[(word >> 6) & 63] : '=', out);
        putc(left > 2 ? alphabet[word & 63] : '=', out);
    }
    putc('"', out);
}

// ---------------------------------------------------------------------------
// The writer.

void json_start(JsonWriter *w, FILE *out)
{
    w->out = out;
    w->depth = 0;
    w->broken = false;
}

// Writes what comes before a value: the separator from the value before it
// in the open container, the line end of a container that puts its members
// on lines, and the member's key.
static void json_before_value(JsonWriter *w, const char *key)
{
    if (w->depth > 0) {
        JsonLevel *level = &w->levels[w->depth - 1];
        if (!level->empty)
            putc(',', w->out);
        if (level->lines)
            putc('\n', w->out);
        level->empty = false;
    }
    if (key)
        fprintf(w->out, "\"%s\":", key);
}

static void json_open(JsonWriter *w, const char *key, bool lines, char opener, char closer)
{
    json_before_value(w, key);
    putc(opener, w->out);
    if (w->depth == JSON_MAX_DEPTH) {
        // Deeper nesting is a fault of the caller; the document stays
        // balanced, on one line, and says so to those who test it.
        w->broken = true;
        putc(closer, w->out);
        return;
    }
    w->levels[w->depth++] = JsonLevel{ true, lines, closer };
}

void json_open_object(JsonWriter *w, const char *key, bool lines)
{
    json_open(w, key, lines, '{', '}');
}

void json_open_array(JsonWriter *w, const char *key, bool lines)
{
    json_open(w, key, lines, '[', ']');
}

void json_close(JsonWriter *w)
{
    if (w->depth == 0) {
        w->broken = true;
        return;
    }
    const JsonLevel *level = &w->levels[--w->depth];
    if (level->lines && !level->empty)
        putc('\n', w->out);
    putc(level->closer, w->out);
    if (w->depth == 0)
        putc('\n', w->out);
}

void json_string(JsonWriter *w, const char *key, const char *text)
{
    json_before_value(w, key);
    json_write_string(w->out, text, strlen(text));
}

void json_name(JsonWriter *w, const char *key, const char *bytes_key, const char *text)
{
    const size_t length = strlen(text);
    json_before_value(w, key);
    json_write_string(w->out, text, length);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    if (!utf8_valid(bytes, length)) {
        json_before_value(w, bytes_key);
        json_write_base64(w->out, bytes, length);
    }
}

void json_number(JsonWriter *w, const char *key, int64_t value)
{
    json_before_value(w, key);
    fprintf(w->out, "%lld", (long long)value);
}

void json_bool(JsonWriter *w, const char *key, bool value)
{
    json_before_value(w, key);
    fputs(value ? "true" : "false", w->out);
}

void json_null(JsonWriter *w, const char *key)
{
    json_before_value(w, key);
    fputs("null", w->out);
}

// ---------------------------------------------------------------------------
// A block.

void render_json_block(JsonWriter *w, const VersionInfoBlock *b, int64_t offset, bool big_endian)
{
    char text[64];
    const unsigned char *record = reinterpret_cast<const unsigned char *>(b);
    json_open_object(w, nullptr, false);
    json_number(w, "offset", offset);
    json_string(w, "byte_order", big_endian ? "big" : "little");
    json_string(w, "sw_version", format_sw_version(text, sizeof text, b));
    json_string(w, "release", format_release_descriptor(text, sizeof text, b));
    // Every field that the block's format version holds, in the raw
    // report's order and under its keys; numbers as the unsigned values
    // they are, texts whole and as they are.
    for (const BlockField &f : block_fields) {
        if (f.since > b->info_vers)
            continue;
        if (f.show == SHOW_TEXT) {
            const char *field = reinterpret_cast<const char *>(record + f.offset);
            json_before_value(w, f.key);
            json_write_string(w->out, field, strnlen(field, static_cast<size_t>(f.size)));
        } else {
            json_number(w, f.key, load_u32(record + f.offset));
        }
    }
    json_close(w);
}
