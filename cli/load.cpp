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

// Reads size bytes of an open file into buffer, piece by piece, and returns
// the count that arrived, or PLATFORM_READ_DIRECTORY when the file turns out
// to be a directory. With hints, looks for the marker in each piece as soon
// as it has arrived, and may stop early (see LoadHints).
//
// Why pieces: a piece of LOAD_PIECE bytes is still in the processor's cache
// when it is searched, so the data travels from memory once, not twice (the
// search of a whole file read first runs at memory speed). And a fresh
// buffer gets its pages for a piece in one request before the read, rather
// than through one fault per 4 KiB page in the middle of the read, which
// costs more than the copy itself on a large file.
static int64_t read_in_pieces(PlatformFile file, unsigned char *buffer, uint32_t size, bool fresh,
                              LoadHints *hints)
{
    const MarkerSearcher *search = hints ? marker_searcher() : nullptr;
    uint32_t done = 0;
    int64_t found = -1;      // the first occurrence, once found
    int64_t searched_to = 0; // every occurrence beginning before this is known
    bool tried = false;      // the early extraction has been tried
    while (done < size) {
        uint32_t piece = size - done < LOAD_PIECE ? size - done : LOAD_PIECE;
        if (fresh)
            platform_prefault(buffer + done, piece);
        uint32_t got = 0;
        if (platform_read(file, buffer + done, piece, &got) == PLATFORM_READ_DIRECTORY)
            return PLATFORM_READ_DIRECTORY;
        done += got;
        // Short: the end of the file came early, or the read failed.
        const bool last = got < piece;
        if (!search) {
            if (last)
                break;
            continue;
        }
        if (found < 0) {
            // An occurrence may begin in the last 15 bytes of what has
            // arrived and end in the next piece: those bytes are searched
            // again with it.
            int64_t at = searcher_find(search, buffer + searched_to, done - searched_to);
            if (at >= 0)
                found = searched_to + at;
            else if (done >= BLOCK_MARKER_SIZE)
                searched_to = done - (BLOCK_MARKER_SIZE - 1);
        }
        // When only the first block is wanted, the rest of the file cannot
        // change it once it has arrived whole: a block taken from the bytes
        // so far, or an unsupported one, is what the whole file gives, as
        // long as every earlier candidate was turned down on bytes that are
        // here. A candidate passed over because its block runs past what
        // has arrived may be whole in the file, and then it is the first
        // block: that needs more, as does no block yet. One try, once a
        // whole block fits behind the marker and some of the file is still
        // to come; if it needs more, the rest is read.
        if (hints->first_block_only && found >= 0 && !tried && !last && done < size &&
            done >= found - BLOCK_MARKER_OFFSET + BLOCK_RECORD_SIZE) {
            tried = true;
            VersionInfoBlock block;
            bool cut_off = false;
            int64_t result = extract_block_from(buffer, done, found, &block, &cut_off);
            if ((result > 0 || result == SCAN_UNSUPPORTED) && !cut_off)
                break;
        }
        if (last)
            break;
    }
    if (search)
        hints->no_marker_before = found >= 0 ? found : done;
    return done;
}

// Looks up the file's size and opens it, with the checks and messages of a
// load in their order. Returns LOAD_OK with *file open and *size set, or the
// failure status after its message.
static int reach_file(const char *path, const char *shown, int64_t known_size, PlatformFile *file,
                      uint32_t *size)
{
    uint32_t size_high = 0;
    if (known_size < 0) {
        // The size is read without opening the file, so a file of 4 GiB or
        // more is refused without ever being opened (and, on Windows,
        // without locking anyone else out of it for a moment).
        if (platform_file_size(path, &size_high, size) != 0) {
            char *text = system_error_text();
            report_diagnostic("%s : Can't open file (%s)\n", shown, text);
            release_system_error_text(text);
            return LOAD_UNREACHABLE;
        }
    } else {
        // Expanding the input has just read the attributes and the size
        // (see LoadHints).
        size_high = static_cast<uint32_t>(static_cast<uint64_t>(known_size) >> 32);
        *size = static_cast<uint32_t>(known_size);
    }
    if (size_high != 0) {
        report_diagnostic("%s : File too big\n", shown);
        return LOAD_TOO_BIG;
    }

    // A path that the expansion found to be a file is opened without a
    // second check for a directory (see load_file).
    int open_failed = known_size < 0 ? platform_open_read(path, file) : platform_open_known_file(path, file);
    if (open_failed) {
        char *text = system_error_text();
        // With the size taken from the expansion, the attributes are read
        // now, so that a file gone since then is told as such.
        if (known_size >= 0 && platform_file_size(path, &size_high, size) != 0) {
            release_system_error_text(text);
            text = system_error_text();
            report_diagnostic("%s : Can't open file (%s)\n", shown, text);
            release_system_error_text(text);
            return LOAD_UNREACHABLE;
        }
        report_diagnostic("%s : Can't read from file (%s)\n", shown, text);
        release_system_error_text(text);
        return LOAD_UNREACHABLE;
    }
    return LOAD_OK;
}

int load_file(const char *path, const char *shown, uint32_t *file_size, unsigned char **buffer,
              uint64_t *capacity, uint32_t *bytes_read, LoadHints *hints)
{
    PlatformFile file;
    uint32_t size = 0;
    int reached = reach_file(path, shown, hints ? hints->known_size : -1, &file, &size);
    if (reached != LOAD_OK)
        return reached;

    // The old contents are not carried over: the new buffer is read into
    // from its start.
    bool fresh = false;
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
        fresh = true;
    }

    // An empty file may meet a buffer that is still null: there is nothing
    // to ask for then. A read that fails or falls short is not reported; the
    // delivered count tells how much of the buffer holds the file.
    if (hints)
        hints->no_marker_before = 0;
    int64_t delivered = 0;
    if (size > 0)
        delivered = read_in_pieces(file, *buffer, size, fresh, hints);
    if (delivered == PLATFORM_READ_DIRECTORY) {
        // What platform_open_read would have refused, had it been asked.
        char *text = system_error_text();
        report_diagnostic("%s : Can't read from file (%s)\n", shown, text);
        release_system_error_text(text);
        platform_close(file);
        return LOAD_UNREACHABLE;
    }
    platform_close(file);

    if (file_size)
        *file_size = size;
    if (bytes_read)
        *bytes_read = static_cast<uint32_t>(delivered);
    return LOAD_OK;
}
