// Field values as texts: numbers, the release-type character and texts,
// read the way the raw report prints them, and the messages for values
// that do not fit. Where the values come from is left to sources.cpp and
// options.cpp.
#include "stamp/stamp_detail.h"

#include <cstring>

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

// Reads the digits from s to its end in the given base into *out. Returns
// STAMP_OK, STAMP_NOT_A_NUMBER when there is no digit or a non-digit, or
// STAMP_OUT_OF_RANGE when the value exceeds limit. Every character is
// checked before the range, so "12x" is no number however long it is.
static int read_digits(const char *s, int base, uint64_t limit, uint64_t *out)
{
    uint64_t v = 0;
    bool over = false;
    if (!*s)
        return STAMP_NOT_A_NUMBER;
    for (; *s; s++) {
        int d = base == 16 ? hex_digit(*s) : (*s >= '0' && *s <= '9' ? *s - '0' : -1);
        if (d < 0)
            return STAMP_NOT_A_NUMBER;
        // Stop growing once past the limit, so that v cannot overflow.
        if (!over)
            v = v * base + d;
        over = over || v > limit;
    }
    if (over)
        return STAMP_OUT_OF_RANGE;
    *out = v;
    return STAMP_OK;
}

// Reads a number: decimal, 0x hexadecimal, or with allow_negative a "-"
// and decimal digits down to -2147483648.
static int read_number(const char *s, bool allow_negative, uint32_t *out)
{
    uint64_t v;
    int r;
    if (s[0] == '-') {
        r = read_digits(s + 1, 10, 2147483648u, &v);
        if (r == STAMP_OK && !allow_negative && v != 0)
            return STAMP_NEGATIVE;
        if (r == STAMP_OK)
            *out = static_cast<uint32_t>(-static_cast<int64_t>(v));
        return r;
    }
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        r = read_digits(s + 2, 16, UINT32_MAX, &v);
    else
        r = read_digits(s, 10, UINT32_MAX, &v);
    if (r == STAMP_OK)
        *out = static_cast<uint32_t>(v);
    return r;
}

// Reads rel_type: one character, or "\x" and hexadecimal digits as the raw
// report prints the values outside 32..127.
static int read_character(const char *s, uint32_t *out)
{
    if (s[0] && !s[1]) {
        *out = static_cast<unsigned char>(s[0]);
        return STAMP_OK;
    }
    if (s[0] != '\\' || s[1] != 'x')
        return STAMP_NOT_A_CHARACTER;
    uint64_t v;
    int r = read_digits(s + 2, 16, UINT32_MAX, &v);
    if (r == STAMP_NOT_A_NUMBER)
        return STAMP_NOT_A_CHARACTER;
    if (r == STAMP_OK)
        *out = static_cast<uint32_t>(v);
    return r;
}

int stamp_parse_value(VersionInfoBlock *b, const BlockField *f, const char *text)
{
    unsigned char *field = reinterpret_cast<unsigned char *>(b) + f->offset;
    if (f->show == SHOW_TEXT) {
        size_t len = strlen(text);
        if (len > static_cast<size_t>(f->size - 1))
            return STAMP_TEXT_TOO_LONG;
        memset(field, 0, f->size);
        memcpy(field, text, len);
        return STAMP_OK;
    }
    uint32_t v = 0;
    int r = f->show == SHOW_CHAR ? read_character(text, &v) : read_number(text, f->show == SHOW_SIGNED, &v);
    if (r != STAMP_OK)
        return r;
    if (f->offset == offsetof(VersionInfoBlock, info_vers) && (v < 1 || v > block_max_version()))
        return STAMP_BAD_VERSION;
    memcpy(field, &v, 4);
    return STAMP_OK;
}

int stamp_quote_length(const char *text)
{
    return static_cast<int>(strnlen(text, STAMP_QUOTE_LIMIT));
}

const char *stamp_quote_tail(const char *text)
{
    return strnlen(text, STAMP_QUOTE_LIMIT + 1) > static_cast<size_t>(STAMP_QUOTE_LIMIT) ? "..." : "";
}

// The dates and times that the reports show in fixed digits: a value above
// the largest is shown clamped or broken, so --set refuses it. A raw report
// may hold such values; they are taken from it as they are.
struct FieldRange {
    const char *key;
    uint32_t largest;
    const char *what; // for the message
};

static const FieldRange field_ranges[] = {
    { "last_changed_year",  DATE_YEAR_MAX,  "a year" },
    { "last_changed_month", DATE_MONTH_MAX, "a month" },
    { "last_changed_day",   DATE_DAY_MAX,   "a day of the month" },
    { "build_year",         DATE_YEAR_MAX,  "a year" },
    { "build_month",        DATE_MONTH_MAX, "a month" },
    { "build_day",          DATE_DAY_MAX,   "a day of the month" },
    { "rel_year",           DATE_YEAR_MAX,  "a year" },
    { "rel_month",          DATE_MONTH_MAX, "a month" },
    { "build_sec",          86399,          "seconds after midnight" },
};

int stamp_set_assignment(StampValues *v, const char *assignment, int origin)
{
    const char *eq = strchr(assignment, '=');
    char key[32];
    size_t key_len = eq ? static_cast<size_t>(eq - assignment) : strlen(assignment);
    // Every key is shorter than the buffer; a longer text is no key.
    if (!eq || key_len >= sizeof key) {
        report_diagnostic("voredavodi-stamp: --set %.*s%s: expected key=value with a key of the raw report (voredavodi-stamp --help lists them)\n",
                         stamp_quote_length(assignment), assignment, stamp_quote_tail(assignment));
        return STAMP_UNKNOWN_KEY;
    }
    memcpy(key, assignment, key_len);
    key[key_len] = 0;
    const BlockField *f = block_field_by_key(key);
    // Parsed into a copy, so that a value out of range leaves v unchanged.
    VersionInfoBlock parsed = v->block;
    int r = f ? stamp_parse_value(&parsed, f, eq + 1) : STAMP_UNKNOWN_KEY;
    if (r != STAMP_OK) {
        stamp_report_value_error(r, "--set", key, eq + 1);
        return r;
    }
    for (const FieldRange &range : field_ranges) {
        uint32_t value;
        memcpy(&value, reinterpret_cast<const unsigned char *>(&parsed) + f->offset, 4);
        if (strcmp(range.key, key) == 0 && value > range.largest) {
            report_diagnostic("voredavodi-stamp: --set: %s takes %s from 0 to %u, not \"%.*s%s\"\n", key, range.what,
                             range.largest, stamp_quote_length(eq + 1), eq + 1, stamp_quote_tail(eq + 1));
            return STAMP_NOT_IN_RANGE;
        }
    }
    v->block = parsed;
    v->origin[f - block_fields] = origin;
    return STAMP_OK;
}

// The messages of the values that a field cannot take, one per result of
// stamp_parse_value; each takes the place, the key and the quoted value.
struct ValueError {
    int result;
    const char *message;
};

static const ValueError value_errors[] = {
    { STAMP_NOT_A_NUMBER,    "voredavodi-stamp: %s: %s takes a decimal or 0x hexadecimal number, not \"%.*s%s\"\n" },
    { STAMP_NEGATIVE,        "voredavodi-stamp: %s: %s takes no negative number, not \"%.*s%s\"\n" },
    { STAMP_OUT_OF_RANGE,    "voredavodi-stamp: %s: %s takes a 32-bit number, not \"%.*s%s\"\n" },
    { STAMP_NOT_A_CHARACTER, "voredavodi-stamp: %s: %s takes one character or \\x and hexadecimal digits, not \"%.*s%s\"\n" },
    { STAMP_BAD_VERSION,     "voredavodi-stamp: %s: %s must be a format version from 1 to 4, not \"%.*s%s\"\n" },
};

void stamp_report_value_error(int result, const char *where, const char *key, const char *text)
{
    if (result == STAMP_UNKNOWN_KEY) {
        report_diagnostic("voredavodi-stamp: %s: unknown key \"%s\" (voredavodi-stamp --help lists the keys)\n",
                         where, key);
        return;
    }
    if (result == STAMP_TEXT_TOO_LONG) {
        const BlockField *f = block_field_by_key(key);
        report_diagnostic("voredavodi-stamp: %s: %s holds at most %d characters, not %zu: \"%.*s%s\"\n", where, key,
                         f ? f->size - 1 : 0, strlen(text), stamp_quote_length(text), text, stamp_quote_tail(text));
        return;
    }
    const char *message = "voredavodi-stamp: %s: %s cannot take \"%.*s%s\"\n";
    for (const ValueError &e : value_errors) {
        if (e.result == result)
            message = e.message;
    }
    // The messages come from the table above, all complete literals with
    // the same arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    report_diagnostic(message, where, key, stamp_quote_length(text), text, stamp_quote_tail(text));
#pragma GCC diagnostic pop
}
