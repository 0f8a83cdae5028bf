// File loading: one whole file into the reused file buffer, with every
// failure to reach a file reported on the diagnostic channel, and the
// system's text for such a failure.
#include "cli/cli.h"

#include <cstring>

#include "platform/platform.h"

// What system_error_text gives when the system has no text. Trimming leaves
// it as it is, and releasing it does nothing.
static char no_text[1] = "";

int trim_system_text(char *text)
{
    // The comparison is signed on purpose: bytes of 128 and above go with
    // the control characters.
    size_t len = strlen(text);
    while (len > 0 && static_cast<signed char>(text[len - 1]) < 32)
        text[--len] = '\0';
    return static_cast<int>(len);
}

char *system_error_text()
{
    char *text = nullptr;
    if (platform_error_text(&text) != 0 || !text)
        return no_text;
    trim_system_text(text);
    return text;
}

void release_system_error_text(char *text)
{
    if (text != no_text)
        platform_release_error_text(text);
}

int load_file(const char *path, uint32_t *file_size, unsigned char **buffer, uint64_t *capacity,
              uint32_t *bytes_read)
{
    // The size is read without opening the file, so a file of 4 GiB or more
    // is refused without ever being opened (and, on Windows, without locking
    // anyone else out of it for a moment).
    uint32_t size_high = 0, size = 0;
    if (platform_file_size(path, &size_high, &size) != 0) {
        char *text = system_error_text();
        report_diagnostic("%s : Can't open file (%s)\n", path, text);
        release_system_error_text(text);
        return LOAD_UNREACHABLE;
    }
    if (size_high != 0) {
        report_diagnostic("%s : File too big\n", path);
        return LOAD_TOO_BIG;
    }

    PlatformFile file;
    if (platform_open_read(path, &file) != 0) {
        char *text = system_error_text();
        report_diagnostic("%s : Can't read from file (%s)\n", path, text);
        release_system_error_text(text);
        return LOAD_UNREACHABLE;
    }

    // The old contents are not carried over: the new buffer is read into
    // from its start.
    if (size > *capacity) {
        tool_free(*buffer);
        *capacity = size;
        *buffer = static_cast<unsigned char *>(tool_alloc(size));
        if (!*buffer) {
            report_diagnostic("Out of Memory: Can't allocate %u bytes\n", size);
            *capacity = 0;
            platform_close(file);
            return LOAD_TOO_BIG;
        }
    }

    // An empty file may meet a buffer that is still null: there is nothing
    // to ask for then. A read that fails or falls short is not reported; the
    // delivered count tells how much of the buffer holds the file.
    uint32_t delivered = 0;
    if (size > 0)
        platform_read(file, *buffer, size, &delivered);
    platform_close(file);

    if (file_size)
        *file_size = size;
    if (bytes_read)
        *bytes_read = delivered;
    return LOAD_OK;
}
