// What both platform layers share: copying texts, running a command for
// its output, and the system's message for a failure, trimmed, each on top
// of the calls that each layer makes in its own way.
#include "platform/platform_common.h"
#include "platform/platform_detail.h"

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

int platform_run_capture(const char *command, char *out, size_t size, bool *complete)
{
    out[0] = 0;
    *complete = true;
    FILE *pipe = platform_open_command(command);
    if (!pipe)
        return -1;
    // Read to the end, keeping what fits, so that the command never waits
    // on a full pipe.
    size_t n = 0;
    int c;
    while ((c = fgetc(pipe)) != EOF) {
        if (n + 1 < size)
            out[n++] = static_cast<char>(c);
        else
            *complete = false;
    }
    out[n] = 0;
    return platform_close_command(pipe);
}

// What platform_error_message gives when the system has no text. Trimming
// leaves it as it is, and releasing it does nothing.
static char no_text[1] = "";

int platform_trim_error_text(char *text)
{
    // The comparison is signed on purpose: bytes of 128 and above go with
    // the control characters.
    size_t len = strlen(text);
    while (len > 0 && static_cast<signed char>(text[len - 1]) < 32)
        text[--len] = '\0';
    return static_cast<int>(len);
}

char *platform_error_message()
{
    char *text = nullptr;
    if (platform_error_text(&text) != 0 || !text)
        return no_text;
    platform_trim_error_text(text);
    return text;
}

void platform_release_error_message(char *text)
{
    if (text != no_text)
        platform_release_error_text(text);
}
