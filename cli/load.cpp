// File loading: a file is opened with the checks of a load in their order
// and read window by window into a reused buffer of bounded size. Failures
// are returned with the system's text for them; telling them is the
// caller's.
#include "cli/cli_detail.h"

#include <cstring>

#include "platform/platform.h"

// Takes the system's text for the failure of the call just made.
static void take_reason(LoadResult *result)
{
    char *text = platform_error_message();
    size_t len = strnlen(text, sizeof result->reason - 1);
    memcpy(result->reason, text, len);
    result->reason[len] = '\0';
    platform_release_error_message(text);
}

// Opens an unchecked entry's file and learns its size from the open file.
// A failed open is told by the path's attributes, as a checked path's is:
// gone or out of reach, a directory (which Windows does not open), or a
// file that cannot be opened.
static int reach_unchecked(const char *path, PlatformFile *file, uint32_t *size, LoadResult *result)
{
    PlatformSize known = {};
    const int opened = platform_open_input(path, file, &known);
    if (opened == PLATFORM_OPEN_DIRECTORY)
        return LOAD_DIRECTORY;
    if (opened != 0) {
        take_reason(result);
        const uint32_t attributes = platform_file_attributes(path);
        if (attributes == PLATFORM_ATTR_INVALID) {
            take_reason(result);
            return LOAD_NO_ATTRIBUTES;
        }
        return (attributes & PLATFORM_ATTR_DIRECTORY) ? LOAD_DIRECTORY : LOAD_NOT_OPENED;
    }
    if (known.high != 0) {
        platform_close(*file);
        return LOAD_TOO_BIG;
    }
    *size = known.low;
    return LOAD_OK;
}

// Looks up the file's size and opens it, with the checks of a load in their
// order. Returns LOAD_OK with *file open and *size set, or the failure
// status with result->reason set where LoadResult says.
static int reach_file(const char *path, int64_t known_size, PlatformFile *file, uint32_t *size,
                      LoadResult *result)
{
    uint32_t size_high = 0;
    if (known_size < 0) {
        // The size is read without opening the file, so a file of 4 GiB or
        // more is refused without ever being opened (and, on Windows,
        // without locking anyone else out of it for a moment).
        if (platform_file_size(path, &size_high, size) != 0) {
            take_reason(result);
            return LOAD_NO_ATTRIBUTES;
        }
    } else {
        // Expanding the input has just read the attributes and the size
        // (see reader_open).
        size_high = static_cast<uint32_t>(static_cast<uint64_t>(known_size) >> 32);
        *size = static_cast<uint32_t>(known_size);
    }
    if (size_high != 0)
        return LOAD_TOO_BIG;

    // A path that the expansion found to be a file is opened without a
    // second check for a directory (see reader_open).
    int open_failed = known_size < 0 ? platform_open_read(path, file) : platform_open_known_file(path, file);
    if (open_failed) {
        take_reason(result);
        // With the size taken from the expansion, the attributes are read
        // now, so that a file gone since then is told as such.
        if (known_size >= 0 && platform_file_size(path, &size_high, size) != 0) {
            take_reason(result);
            return LOAD_NO_ATTRIBUTES;
        }
        return LOAD_NOT_OPENED;
    }
    return LOAD_OK;
}

int reader_open(FileReader *r, FileBuffer *buffer, const InputEntry *entry, LoadResult *result)
{
    *r = FileReader{};
    result->size = 0;
    result->bytes_read = 0;
    result->reason[0] = '\0';
    uint32_t size = 0;
    int reached = entry->unchecked ? reach_unchecked(entry->path, &r->file, &size, result)
                                   : reach_file(entry->path, entry->size, &r->file, &size, result);
    if (reached != LOAD_OK)
        return reached;
    result->size = size;

    // A file larger than a window is read a window at a time; a smaller one
    // needs a buffer of its size only. The old contents are not carried
    // over: every window is read into the buffer from its start.
    const uint32_t window = buffer->window ? buffer->window : LOAD_WINDOW;
    const uint32_t need = size < window ? size : window;
    if (need > buffer->capacity) {
        tool_free(buffer->bytes);
        buffer->capacity = need;
        buffer->bytes = static_cast<unsigned char *>(tool_alloc(need));
        if (!buffer->bytes) {
            buffer->capacity = 0;
            platform_close(r->file);
            result->size = need;
            return LOAD_NO_MEMORY;
        }
    }
    r->open = true;
    r->buffer = buffer;
    r->capacity = buffer->capacity < window ? buffer->capacity : window;
    r->size = size;
    r->end = size;
    r->data = buffer->bytes;
    return LOAD_OK;
}

int reader_window(FileReader *r, int64_t from, LoadResult *result)
{
    const int64_t capacity = r->capacity;
    unsigned char *bytes = r->buffer->bytes;
    // The bytes of the window at hand from from on stay: they move to the
    // buffer's start, and the rest is read behind them.
    int64_t kept = 0;
    if (r->length > 0 && from >= r->at && from < r->at + r->length) {
        kept = r->at + r->length - from;
        memmove(bytes, r->data + (from - r->at), static_cast<size_t>(kept));
    }
    const int64_t read_at = from + kept;
    int64_t want = capacity - kept;
    if (want > r->end - read_at)
        want = r->end - read_at;
    uint32_t got = 0;
    if (want > 0) {
        const int read = platform_read_at(r->file, static_cast<uint64_t>(read_at), bytes + kept,
                                          static_cast<uint32_t>(want), &got);
        if (read == PLATFORM_READ_DIRECTORY) {
            // What platform_open_read would have refused, had it been asked.
            take_reason(result);
            return LOAD_NOT_OPENED;
        }
        // Short: the end of the file came early, or the read failed. Either
        // way nothing after it is taken.
        if (got < want)
            r->end = read_at + got;
        if (read_at + got > r->reached)
            r->reached = read_at + got;
    }
    r->data = bytes;
    r->at = from;
    r->length = kept + got;
    r->last = r->at + r->length >= r->end;
    return LOAD_OK;
}

void reader_close(FileReader *r)
{
    if (r->open)
        platform_close(r->file);
    r->open = false;
}
