// The few file-system calls the driver needs, each named for what it
// delivers. platform_win32.cpp maps them onto the Windows kernel functions;
// platform_posix.cpp gives the same results on Linux. Only the two drivers,
// cli/ and stamp/, include this.
// Exports: file attributes, the directory search (first, next, close), the
// file size, opening, reading and closing a file, and the text of the last
// failure with its release; for the stamper, replacing a file, running a
// command for its output, and the user and host names.
#pragma once

#include <cstddef>
#include <cstdint>

// The attribute bit of a directory, and the attribute value of a path whose
// attributes cannot be read (every bit set).
constexpr uint32_t PLATFORM_ATTR_DIRECTORY = 0x10;
constexpr uint32_t PLATFORM_ATTR_INVALID = 0xFFFFFFFFu;

// The separator put between a pattern's directory part and a found name,
// and whether a backslash separates folders as a slash does (on Windows) or
// is an ordinary character of a name (on Linux).
#ifdef _WIN32
constexpr char PLATFORM_JOIN_SEPARATOR = '\\';
constexpr bool PLATFORM_BACKSLASH_SEPARATES = true;
#else
constexpr char PLATFORM_JOIN_SEPARATOR = '/';
constexpr bool PLATFORM_BACKSLASH_SEPARATES = false;
#endif

// Room for a found name and its NUL: the longest name either platform gives.
constexpr int PLATFORM_NAME_SIZE = 260;

// A file's size as two 32-bit halves, where a call learned it along the way
// of its own work; known is false where it did not.
struct PlatformSize {
    bool known;
    uint32_t high, low;
};

// Returns the attribute mask of path, or PLATFORM_ATTR_INVALID when it cannot
// be read (a missing path, an unreachable drive, no access). When size is
// given it receives the file's size where the same query delivers it: on
// Linux for every path whose attributes are read, on Windows never.
uint32_t platform_file_attributes(const char *path, PlatformSize *size = nullptr);

// ---------------------------------------------------------------------------
// Directory search. A pattern is a path whose last component may hold "*"
// (any run of characters) and "?" (any one character). Both "/" and "\\"
// separate components. Directories are among the matches, "." and ".."
// included when the pattern matches them; their attributes tell them apart.

// A search in progress: the platform's handle of it, owned by the caller
// between platform_find_first and platform_find_close.
struct PlatformSearch {
    void *handle;
};

// One match: its attribute mask, its size where the search learned it (on
// Linux, as platform_file_attributes does; on Windows never) and its name
// without the directory.
struct PlatformFound {
    uint32_t attributes;
    PlatformSize size;
    char name[PLATFORM_NAME_SIZE];
};

// Results of platform_find_first besides 0.
constexpr int PLATFORM_FIND_NONE = -1;      // the folder was searched and nothing matches
constexpr int PLATFORM_FIND_NO_MEMORY = -2; // the search's own memory cannot be had
constexpr int PLATFORM_FIND_FAILED = -3;    // the folder cannot be searched

// Starts a search for pattern and fills *found with the first match.
// Returns 0 when the search has started (end it with platform_find_close);
// PLATFORM_FIND_NONE when the pattern's folder was searched and nothing in
// it matches (on Windows the search's "file not found"; on Linux a folder
// read to its end without a matching entry); PLATFORM_FIND_FAILED when the
// folder cannot be searched (it is missing, is no folder, cannot be read,
// or its path is too long), with the system's error text for the failure
// to be taken right away (platform_error_text); or PLATFORM_FIND_NO_MEMORY
// when the memory that holds the search could not be had (Linux only; its
// search takes its memory from tool_alloc). There is nothing to end after
// any of these. Windows gives the matches in the order of its search;
// Linux gives them sorted by name in byte order, matched case-sensitively.
int platform_find_first(const char *pattern, PlatformSearch *search, PlatformFound *found);

// Fills *found with the next match of a started search. Returns 0, or -1
// when there are no more matches (*found is then unchanged).
int platform_find_next(PlatformSearch *search, PlatformFound *found);

// Ends a started search and releases what it holds. Returns 0.
int platform_find_close(PlatformSearch *search);

// ---------------------------------------------------------------------------
// Files.

// An open file: a kernel handle on Windows, a descriptor on Linux.
struct PlatformFile {
    intptr_t handle;
};

// Stores the size of the file at path as two 32-bit halves, without opening
// it. Returns 0, or -1 when its attributes cannot be read (a missing path,
// a bad name, no access to the directory). The size of a file that is not a
// regular file is what the system reports for it (0 for a FIFO or a device
// on Linux).
int platform_file_size(const char *path, uint32_t *size_high, uint32_t *size_low);

// Test hook: when set, platform_open_read and platform_open_known_file call
// it with the path just before they open the file, so that a test can
// change the file between the size query and the read. Null, and so never
// called, unless a test sets it.
extern void (*platform_before_open)(const char *path);

// Opens an existing file for reading, alone: on Windows with share mode 0,
// so that the open fails while anyone else has the file open and nobody
// else can open it until it is closed. On Linux the open never waits (a
// FIFO without a writer opens at once). A directory is refused on both.
// Returns 0 with *file set, or -1 (nothing is open then).
int platform_open_read(const char *path, PlatformFile *file);

// platform_open_read for a path that the caller has just found to be no
// directory: the check for one is left to the read. Should a directory have
// taken the path's place since, the open succeeds on Linux and the first
// platform_read of it returns PLATFORM_READ_DIRECTORY; Windows refuses a
// directory at the open, as platform_open_read does.
int platform_open_known_file(const char *path, PlatformFile *file);

// Reads up to size bytes of an open file into buffer, from where the last
// read ended (the file's start after opening), and stores in *delivered how
// many arrived (0 when the read fails). Returns 0 when all size bytes
// arrived, -1 otherwise. Never waits for data that a FIFO or socket does not
// hold yet. Returns PLATFORM_READ_DIRECTORY, with nothing delivered and the
// system's error text telling so, when the open file is a directory (only
// after platform_open_known_file, on Linux).
constexpr int PLATFORM_READ_DIRECTORY = -2;
int platform_read(PlatformFile file, void *buffer, uint32_t size, uint32_t *delivered);

// Asks the system to give the size bytes of fresh memory at memory their
// pages now, all in one request, rather than one fault at a time as a read
// first writes to each page. Contents are not changed. Returns 0, or -1 when
// the system offers no such request (nothing happens then; Windows never
// does it).
int platform_prefault(void *memory, size_t size);

// Closes an open file. Returns 0, or -1 when the system reports a failure
// (the file is closed all the same).
int platform_close(PlatformFile file);

// ---------------------------------------------------------------------------
// Error texts.

// Stores in *text the system's message for the most recent failure of a
// platform call, as the system words it (it may end in a line end). Call it
// directly after the failing call, before anything else can replace the
// last-error code. Returns 0 with *text owned by the caller until it is
// released with platform_release_error_text, or -1 with *text null when the
// system has no text for the failure. Hold one text at a time: on Linux it
// lives in a buffer of the platform layer that the next call rewrites.
int platform_error_text(char **text);

// Releases a text from platform_error_text. Returns 0.
int platform_release_error_text(char *text);

// ---------------------------------------------------------------------------
// Writing files into place and facts of the build machine, for the stamper.

// Moves the file at from to the path to in one step, replacing any file
// there, so that a reader sees either the old file or the new one, never a
// part. Both paths must lie on one volume (callers write from beside to).
// When to exists, the new file takes over its permission bits on Linux, so
// that an executable stays executable. Returns 0, or -1 when the move
// failed (from is then still in place and to unchanged).
int platform_replace_file(const char *from, const char *to);

// Runs command through the system's command interpreter and stores its
// standard output, NUL-terminated, in out (size bytes, at least 1); its
// standard error goes where the caller's goes. Returns the command's exit
// status (0 to 255), or -1 when it could not be started or its output did
// not fit in size - 1 bytes (out then holds the part that fitted).
int platform_run_capture(const char *command, char *out, size_t size);

// Stores the name of the account that runs the process in out (size bytes):
// on Linux $USER, else $LOGNAME, else the name of the effective user id; on
// Windows %USERNAME%, else the name the system gives. Returns its length, or
// -1 when no name can be had or it does not fit (out is then empty).
int platform_user_name(char *out, size_t size);

// Stores the machine's host name in out (size bytes). Returns its length,
// or -1 when none can be had or it does not fit (out is then empty).
int platform_host_name(char *out, size_t size);
