// What every program and every layer shares: the diagnostic channel, the one
// allocation routine, 32-bit words in either byte order, the rules that cut
// a path into its folder and its name, and the clamps of dates shown in
// fixed digits. Exports report_diagnostic (with VV_PRINTF_FORMAT),
// tool_alloc / tool_free, load_u32 / swap_u32, the PATH_* separators,
// base_name, program_name, directory_part and the DATE_* limits with
// shown_year, shown_month, shown_day and date_shown_whole.
// Nothing here touches files; only report_diagnostic prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// The diagnostic channel.

// Lets the compiler check the arguments of a printf-style function against
// its format (MinGW's printf is the C99 one, under __USE_MINGW_ANSI_STDIO).
#if defined(__MINGW32__)
#define VV_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

// Writes one formatted diagnostic: flushes standard output, writes the text
// to standard error, flushes standard error, so that both streams stay in
// order on one console.
void report_diagnostic(const char *format, ...) VV_PRINTF_FORMAT(1, 2);

// ---------------------------------------------------------------------------
// Memory. Every allocation of both programs goes through tool_alloc, so that
// tests can make any one of them fail (base/base_detail.h).

// malloc(size), or null when it fails or when a test asked for a failure.
void *tool_alloc(size_t size);

// free(p).
void tool_free(void *p);

// ---------------------------------------------------------------------------
// 32-bit words in either byte order.

// The four bytes at p in the host's order; p need not be aligned.
inline uint32_t load_u32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// x with its four bytes in the reverse order.
inline uint32_t swap_u32(uint32_t x)
{
    return (x >> 24) | ((x >> 8) & 0x0000FF00u) | ((x << 8) & 0x00FF0000u) | (x << 24);
}

// ---------------------------------------------------------------------------
// Paths.

// The separator put between a pattern's directory part and a found name,
// and whether a backslash separates folders as a slash does (on Windows) or
// is an ordinary character of a name (on Linux).
#ifdef _WIN32
constexpr char PATH_JOIN_SEPARATOR = '\\';
constexpr bool PATH_BACKSLASH_SEPARATES = true;
#else
constexpr char PATH_JOIN_SEPARATOR = '/';
constexpr bool PATH_BACKSLASH_SEPARATES = false;
#endif

// Returns a pointer into path (no copy) to the file name at its end. On
// Windows, where both separate folders, that is the text after the last
// slash or backslash, whichever comes later. On Linux, where a backslash is
// an ordinary character of a name, it is the text after the last slash;
// when path holds no slash, after its last backslash. A path without either
// is its own name.
const char *base_name(const char *path);

// The name a program was started under, for its help text: base_name of
// argv[0], or fallback when there is no argv[0] or it is empty.
const char *program_name(int argc, char **argv, const char *fallback);

// Writes the directory part of a wildcard pattern into dst (size bytes, at
// least 2) and returns its length. Both "/" and "\\" are separators. The
// part is "." when the pattern holds no separator (or is empty), the lone
// separator when the last one is the pattern's first character, else the
// pattern's text before its last separator, as written. At most size - 1
// characters of the pattern are looked at. When name is given, *name
// receives the pattern's last component: the text after that separator, or
// the whole pattern when none is among the characters looked at.
int directory_part(char *dst, size_t size, const char *pattern, const char **name = nullptr);

// ---------------------------------------------------------------------------
// Dates shown in fixed digits (%04 and %02): a year above 9999 shows as
// 9999, a month above 12 and a day above 31 as 0. The stamper takes from
// the command line only dates that show as they are.

constexpr uint32_t DATE_YEAR_MAX = 9999;
constexpr uint32_t DATE_MONTH_MAX = 12;
constexpr uint32_t DATE_DAY_MAX = 31;

inline uint32_t shown_year(uint32_t year)
{
    return year > DATE_YEAR_MAX ? DATE_YEAR_MAX : year;
}

inline uint32_t shown_month(uint32_t month)
{
    return month > DATE_MONTH_MAX ? 0 : month;
}

inline uint32_t shown_day(uint32_t day)
{
    return day > DATE_DAY_MAX ? 0 : day;
}

// True when neither year nor month is changed by its clamp.
inline bool date_shown_whole(uint32_t year, uint32_t month)
{
    return year <= DATE_YEAR_MAX && month <= DATE_MONTH_MAX;
}
