// The safe forms of a file name: shown to a terminal with its control bytes
// as "?", and escaped for the raw report.
#include "report/report.h"

bool needs_showing(const char *text)
{
    for (const char *p = text; *p; p++) {
        if (shown_char(*p) != *p)
            return true;
    }
    return false;
}

char *show_name(char *dst, size_t size, const char *src)
{
    size_t n = 0;
    for (const char *s = src; *s && n + 1 < size; s++)
        dst[n++] = shown_char(*s);
    dst[n] = 0;
    return dst;
}

char *escape_name(char *dst, size_t capacity, const char *src)
{
    static const char hex[] = "0123456789ABCDEF";
    const size_t limit = capacity - 1;
    size_t n = 0;
    for (const char *s = src; *s && n < limit; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c != ' ' && shown_char(*s) == *s) {
            dst[n++] = *s;
            continue;
        }
        // As replace_char does with "%20", the limit may cut an escape.
        const char escape[3] = { '%', hex[c >> 4], hex[c & 15] };
        for (int i = 0; i < 3 && n < limit; i++)
            dst[n++] = escape[i];
    }
    dst[n] = 0;
    return dst;
}
