// The compact report: one line per block, for runs over many files.
//
// Its line is the printf pieces
//   "%-18s %7.1fKB  " "%-23s " "%04i-%02i-%02i " "%14u" (or "%14s" of "%u--%u")
//   " %-11s" " Group #%-2u" (or "%11s" of "") " (%s)" "\n"
// but it is written digit by digit into a buffer instead: it is the report
// of the runs over many small files, where printf's parsing of eight
// formats per line costs more than reading the file. The tests check every
// piece against printf itself.
#include "report/report.h"

#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "text/text.h"

// True when the file is named after the project: the base name equals the
// project name, or is the project name followed by "." and an extension.
static bool named_after_project(const char *name, const char *project)
{
    size_t len = strnlen(project, BLOCK_PROJECT_SIZE);
    return strncmp(name, project, len) == 0 && (name[len] == 0 || name[len] == '.');
}

static char *put_blanks(char *at, int n)
{
    for (; n > 0; n--)
        *at++ = ' ';
    return at;
}

static char *put_text(char *at, const char *text, size_t len)
{
    memcpy(at, text, len);
    return at + len;
}

// Writes a literal text without its terminator, its length taken from the
// literal itself.
template <size_t N>
static char *put_literal(char *at, const char (&text)[N])
{
    return put_text(at, text, N - 1);
}

// Writes the text of a field of size bytes (NUL-terminated within it, as
// every text of a decoded block is) left-aligned in width columns, as "%-*s"
// does: padded with blanks, never cut. The size bounds the line's length.
static char *put_left(char *at, const char *text, size_t size, int width)
{
    size_t len = strnlen(text, size);
    return put_blanks(put_text(at, text, len), width - static_cast<int>(len));
}

// Writes the decimal digits of v, at least min_digits of them (zero-padded),
// right-aligned in width columns with blanks, as "%*.*u" does.
static char *put_unsigned(char *at, uint32_t v, int width, int min_digits)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    int zeros = min_digits > n ? min_digits - n : 0;
    at = put_blanks(at, width - zeros - n);
    for (; zeros > 0; zeros--)
        *at++ = '0';
    while (n)
        *at++ = digits[--n];
    return at;
}

// Writes size / 1024 with one decimal right-aligned in 7 columns, exactly
// as "%7.1f" prints the double size * (1 / 1024): the value is exact in
// binary, so rounding its tenths is integer work, and a tie (a remainder of
// exactly one half) rounds to the even digit, as printf does.
static char *put_kilobytes(char *at, uint32_t size)
{
    uint64_t tenths = (static_cast<uint64_t>(size) * 10) >> 10;
    uint64_t rest = (static_cast<uint64_t>(size) * 10) & 1023;
    if (rest > 512 || (rest == 512 && (tenths & 1)))
        tenths++;
    char whole[12];
    char *end = put_unsigned(whole, static_cast<uint32_t>(tenths / 10), 0, 1);
    size_t len = static_cast<size_t>(end - whole);
    at = put_blanks(at, 7 - static_cast<int>(len) - 2);
    at = put_text(at, whole, len);
    *at++ = '.';
    *at++ = static_cast<char>('0' + tenths % 10);
    return at;
}

void render_compact(const VersionInfoBlock *b, const char *name, uint32_t file_size)
{
    // Everything after the name: at most 18 blanks of the name's column, 9
    // characters of size, 23 of version, 21 of revision range, 16 of build
    // user, 18 of group and 34 of project remark, with their separators.
    char line[256];
    char text[64]; // the software version string

    // The name in its shown form, which has as many bytes, in pieces of
    // the line buffer before the buffer takes the rest of the line.
    const size_t name_len = strlen(name);
    for (size_t done = 0; done < name_len;) {
        const size_t piece = name_len - done < sizeof line ? name_len - done : sizeof line;
        for (size_t i = 0; i < piece; i++)
            line[i] = shown_char(name[done + i]);
        fwrite(line, 1, piece, stdout);
        done += piece;
    }
    char *at = put_blanks(line, 18 - static_cast<int>(name_len));
    *at++ = ' ';
    at = put_kilobytes(at, file_size);
    at = put_literal(at, "KB  ");

    at = put_left(at, format_sw_version(text, sizeof text, b), sizeof text, 23);
    *at++ = ' ';

    // A tree with local modifications is dated by its last change, since its
    // build date says nothing about what was built.
    uint32_t year = shown_year(b->local_modifications ? b->last_changed_year : b->build_year);
    uint32_t month = shown_month(b->local_modifications ? b->last_changed_month : b->build_month);
    uint32_t day = shown_day(b->local_modifications ? b->last_changed_day : b->build_day);
    at = put_unsigned(at, year, 0, 4);
    *at++ = '-';
    at = put_unsigned(at, month, 0, 2);
    *at++ = '-';
    at = put_unsigned(at, day, 0, 2);
    *at++ = ' ';

    if (b->rel_base_rev == b->last_changed_rev) {
        at = put_unsigned(at, b->last_changed_rev, 14, 1);
    } else {
        // The range is right-aligned as a whole; a longer one is not cut.
        char range[24];
        char *end = put_unsigned(range, b->rel_base_rev, 0, 1);
        end = put_literal(end, "--");
        end = put_unsigned(end, b->last_changed_rev, 0, 1);
        size_t len = static_cast<size_t>(end - range);
        at = put_text(put_blanks(at, 14 - static_cast<int>(len)), range, len);
    }
    *at++ = ' ';
    at = put_left(at, b->build_user, BLOCK_USER_SIZE, 11);
    if (b->info_vers >= 3 && b->version_group != 0) {
        at = put_literal(at, " Group #");
        char group[12];
        char *end = put_unsigned(group, b->version_group, 0, 1);
        size_t len = static_cast<size_t>(end - group);
        at = put_blanks(put_text(at, group, len), 2 - static_cast<int>(len));
    } else {
        at = put_blanks(at, 11);
    }
    if (b->info_vers >= 2 && b->project_name[0] && !named_after_project(base_name(name), b->project_name)) {
        at = put_literal(at, " (");
        at = put_text(at, b->project_name, strnlen(b->project_name, BLOCK_PROJECT_SIZE));
        *at++ = ')';
    }
    *at++ = '\n';
    fwrite(line, 1, static_cast<size_t>(at - line), stdout);
}
