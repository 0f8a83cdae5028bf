#include "platform/platform_common.h"

#include <cstring>

int platform_copy_text(const char *text, char *out, size_t size)
{
    size_t len = strlen(text);
    if (len + 1 > size) {
        out[0] = 0;
        return -1;
    }
    memcpy(out, text, len + 1);
    return static_cast<int>(len);
}

bool platform_read_all(FILE *stream, char *out, size_t size)
{
    size_t n = 0;
    bool fitted = true;
    int c;
    while ((c = fgetc(stream)) != EOF) {
        if (n + 1 < size)
            out[n++] = static_cast<char>(c);
        else
            fitted = false;
    }
    out[n] = 0;
    return fitted;
}
