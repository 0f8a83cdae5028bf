// File loading: the bytes of one file into the run's reused file buffer,
// handed piece by piece to the reader that the caller gives. Failures are
// returned with the system's text for them; telling them is the caller's.
#include "cli/cli_detail.h"

#include "platform/platform.h"

// Reads size bytes of an open file into bytes, piece by piece, hands each
// piece to sink, and returns the count that arrived, or
// PLATFORM_READ_DIRECTORY when the file turns out to be a directory. Stops
// early when the sink has enough.
//
// Why pieces: a piece of LOAD_PIECE bytes is still in the processor's cache
// when its reader searches it, so the data travels from memory once, not
// twice (the search of a whole file read first runs at memory speed). And a
// fresh buffer gets its pages for a piece in one request before the read,
// rather than through one fault per 4 KiB page in the middle of the read,
// which costs more than the copy itself on a large file.
static int64_t read_in_pieces(PlatformFile file, unsigned char *bytes, uint32_t size, bool fresh,
                              const LoadSink *sink)
{
    uint32_t done = 0;
    while (done < size) {
        uint32_t piece = size - done < LOAD_PIECE ? size - done : LOAD_PIECE;
        if (fresh)
            platform_prefault(bytes + done, piece);
        uint32_t got = 0;
        if (platform_read(file, bytes + done, piece, &got) == PLATFORM_READ_DIRECTORY)
            return PLATFORM_READ_DIRECTORY;
        const uint32_t before = done;
        done += got;
        // Short: the end of the file came early, or the read failed.
        const bool last = got < piece || done == size;
        if (sink) {
            const LoadPiece arrived = { bytes, 0, done, before, last };
            if (sink->take(sink->context, &arrived) == LOAD_ENOUGH)
                break;
        }
        if (last)
            break;
    }
    return done;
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
            result->reason = platform_error_message();
            return LOAD_NO_ATTRIBUTES;
        }
    } else {
        // Expanding the input has just read the attributes and the size
        // (see load_file).
        size_high = static_cast<uint32_t>(static_cast<uint64_t>(known_size) >> 32);
        *size = static_cast<uint32_t>(known_size);
    }
    if (size_high != 0)
        return LOAD_TOO_BIG;

    // A path that the expansion found to be a file is opened without a
    // second check for a directory (see load_file).
    int open_failed = known_size < 0 ? platform_open_read(path, file) : platform_open_known_file(path, file);
    if (open_failed) {
        result->reason = platform_error_message();
        // With the size taken from the expansion, the attributes are read
        // now, so that a file gone since then is told as such.
        if (known_size >= 0 && platform_file_size(path, &size_high, size) != 0) {
            platform_release_error_message(result->reason);
            result->reason = platform_error_message();
            return LOAD_NO_ATTRIBUTES;
        }
        return LOAD_NOT_OPENED;
    }
    return LOAD_OK;
}

int load_file(FileBuffer *buffer, const InputEntry *entry, const LoadSink *sink, LoadResult *result)
{
    *result = LoadResult{};
    PlatformFile file;
    uint32_t size = 0;
    int reached = reach_file(entry->path, entry->size, &file, &size, result);
    if (reached != LOAD_OK)
        return reached;
    result->size = size;

    // The old contents are not carried over: the new buffer is read into
    // from its start.
    bool fresh = false;
    if (size > buffer->capacity) {
        tool_free(buffer->bytes);
        buffer->capacity = size;
        buffer->bytes = static_cast<unsigned char *>(tool_alloc(size));
        if (!buffer->bytes) {
            buffer->capacity = 0;
            platform_close(file);
            return LOAD_NO_MEMORY;
        }
        fresh = true;
    }

    // An empty file may meet a buffer that is still null: there is nothing
    // to ask for then. A read that fails or falls short is no failure of the
    // load; the delivered count tells how much of the buffer holds the file.
    int64_t delivered = 0;
    if (size > 0)
        delivered = read_in_pieces(file, buffer->bytes, size, fresh, sink);
    if (delivered == PLATFORM_READ_DIRECTORY) {
        // What platform_open_read would have refused, had it been asked.
        result->reason = platform_error_message();
        platform_close(file);
        return LOAD_NOT_OPENED;
    }
    platform_close(file);
    result->bytes_read = static_cast<uint32_t>(delivered);
    result->data = buffer->bytes;
    return LOAD_OK;
}

void load_result_release(LoadResult *result)
{
    if (result->reason)
        platform_release_error_message(result->reason);
    result->reason = nullptr;
}
