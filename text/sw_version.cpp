// The software version string: the identity of a software version, shown in
// the banner and the reports and compared by the summary. The release
// descriptor and the group names live in release.cpp.
#include "text/text.h"

#include <cstring>

#include "base/base.h"

// Reads a decimal number the way the revision field is meant: leading white
// space, one optional sign, then the longest run of digits. The text ends at
// a NUL or at end, whichever comes first. The value saturates at the limits
// of a signed 32-bit number, as a C library conversion to a 32-bit long does.
static int32_t read_revision_number(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        // Stop growing once past the 32-bit range; the digits still count.
        if (value <= INT64_C(2147483648))
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Writes v as exactly n decimal digits, zero-padded; v has at most n digits.
static char *put_digits(char *at, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        at[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return at + n;
}

char *format_sw_version(char *buf, size_t size, const VersionInfoBlock *b)
{
    uint32_t type = b->rel_type;
    char type_char = (type >= 33 && type <= 126) ? static_cast<char>(type) : '?';
    uint32_t year = shown_year(b->rel_year);
    uint32_t month = shown_month(b->rel_month);

    // The colon is looked for in the whole field, past the terminator too.
    const char *field = b->revision;
    const char *end = field + BLOCK_REVISION_SIZE;
    const char *colon = nullptr;
    for (const char *p = field; p < end; p++) {
        if (*p == ':') {
            colon = p;
            break;
        }
    }
    // A negative number, taken as unsigned, is above the limit as well.
    uint32_t rev = static_cast<uint32_t>(read_revision_number(colon ? colon + 1 : field, end));
    if (rev > 999999999)
        rev = 999999999;

    // The text is "%c.%04i.%02i.%09u%s%s%s%s" with the four suffix letters.
    // Every number is clamped into its width above, so the digits are
    // written directly: every report and the comparison of every block
    // compute this string, and printf's parsing of the format would cost
    // more than all the rest of it.
    char text[SW_VERSION_MIN_SIZE];
    char *at = text;
    *at++ = type_char;
    *at++ = '.';
    at = put_digits(at, year, 4);
    *at++ = '.';
    at = put_digits(at, month, 2);
    *at++ = '.';
    at = put_digits(at, rev, 9);
    if (b->local_modifications)
        *at++ = 'M';
    if (b->local_split)
        *at++ = 'S';
    if (b->local_mixed_rev || colon)
        *at++ = 'X';
    if (b->debug_compilation)
        *at++ = 'D';
    *at = 0;

    // As much as fits, always terminated.
    if (size > 0) {
        size_t len = static_cast<size_t>(at - text);
        if (len > size - 1)
            len = size - 1;
        memcpy(buf, text, len);
        buf[len] = 0;
    }
    return buf;
}
