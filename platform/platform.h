// The few system calls the two programs need, each named for what it
// delivers. platform_win32.cpp maps them onto the Windows kernel functions;
// platform_posix.cpp and platform_posix_stamp.cpp give the same results on
// Linux; platform_common.cpp holds what both build on. Only the two drivers,
// cli/ and stamp/, include this; the test hooks are in platform_detail.h.
// Exports: file attributes, the directory search (first, next, close), the
// file size, opening, reading and closing a file, prefaulting memory, and
// the system's message for the last failure with its release; for the
// stamper, the inspection of targets, temporary files that replace them,
// running a command for its output, and the user and host names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The attribute bit of a directory, and the attribute value of a path whose
// attributes cannot be read (every bit set).
constexpr uint32_t PLATFORM_ATTR_DIRECTORY = 0x10;
// The attribute bit of a symbolic link, as the directory search gives it:
// on Windows a reparse point (a link or a junction), on Linux a symbolic
// link; the other bits are those of where it leads.
constexpr uint32_t PLATFORM_ATTR_LINK = 0x400;
constexpr uint32_t PLATFORM_ATTR_INVALID = 0xFFFFFFFFu;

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
// to be taken right away (platform_error_message); or PLATFORM_FIND_NO_MEMORY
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

// Standard input as a stream of bytes: on Windows switched to binary mode,
// so that no byte is changed or taken for the end. Returns stdin.
FILE *platform_binary_stdin();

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

// platform_open_read for a path of which nothing is known yet, telling what
// it is from the open file: the result of the open's own query rather than
// a look-up of the path before it, which costs a second walk of the path.
// Returns 0 with *file open and *size set (what the system reports for a
// file that is not a regular file: 0 for a FIFO or a device on Linux);
// PLATFORM_OPEN_DIRECTORY for a directory, with nothing open; or -1, with
// nothing open and the reason for platform_error_message, when the open or
// its query failed (Windows refuses to open a directory: the caller asks
// the path's attributes to tell that case).
constexpr int PLATFORM_OPEN_DIRECTORY = 1;
int platform_open_input(const char *path, PlatformFile *file, PlatformSize *size);

// Whether a plain name is better checked by platform_open_input when its
// file is read than by platform_file_attributes before: on Linux, where
// the open's query is the cheaper one. Windows looks at a file's
// attributes and size before it opens it, so that a file that is refused
// is never opened, not even for a moment.
#ifdef _WIN32
constexpr bool PLATFORM_CHECKS_AT_OPEN = false;
#else
constexpr bool PLATFORM_CHECKS_AT_OPEN = true;
#endif

// Reads up to size bytes of an open file into buffer, from where the last
// read ended (the file's start after opening), and stores in *delivered how
// many arrived (0 when the read fails). Returns 0 when all size bytes
// arrived, -1 otherwise. Never waits for data that a FIFO or socket does not
// hold yet. Returns PLATFORM_READ_DIRECTORY, with nothing delivered and the
// system's error text telling so, when the open file is a directory (only
// after platform_open_known_file, on Linux).
constexpr int PLATFORM_READ_DIRECTORY = -2;
int platform_read(PlatformFile file, void *buffer, uint32_t size, uint32_t *delivered);

// Reads up to size bytes of an open file, from offset on, into buffer and
// stores in *delivered how many arrived (0 when the read fails): fewer than
// size only where the file ends or a read fails. Leaves the place of
// platform_read undefined. Returns 0 when all size bytes arrived, -1
// otherwise (a file that cannot be read at an offset, such as a FIFO, gives
// -1 with nothing delivered), or PLATFORM_READ_DIRECTORY as platform_read
// does.
int platform_read_at(PlatformFile file, uint64_t offset, void *buffer, uint32_t size, uint32_t *delivered);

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
// Mapped views of files: a part of an open file read as memory, without a
// copy. A view's pages count in the process's resident memory while it is
// mapped, so views are kept small and unmapped when done with.

// A mapped view: its address and length as the system gave them.
struct PlatformView {
    const unsigned char *bytes;
    size_t length;
};

// The multiple that a view's offset in its file must be of: the page size
// on Linux, the allocation granularity (64 KiB) on Windows.
uint64_t platform_view_granularity();

// Maps size bytes (at least 1) of an open file from offset (a multiple of
// platform_view_granularity()) for reading. The bytes must lie within the
// file. Returns 0 with *view set, or -1 when the system refuses.
int platform_map_view(PlatformFile file, uint64_t offset, size_t size, PlatformView *view);

// Unmaps a view from platform_map_view.
void platform_unmap_view(PlatformView *view);

// Runs run(argument), which may read mapped views, and returns 0; or
// returns -1 as soon as reading a view faults because its file has shrunk
// below it since it was mapped (on Linux, where others may change a file
// the tool reads; run is then cut short where it was, and must hold
// nothing that needs releasing). A fault anywhere else is not caught.
int platform_run_guarded(void (*run)(void *), void *argument);

// ---------------------------------------------------------------------------
// Threads, for the scan of several files, or parts of one, at once.

// A started thread, until it is joined: the platform's handle of it and
// what it runs.
struct PlatformThread {
    uintptr_t handle;
    void (*run)(void *);
    void *argument;
};

// Starts a thread that runs run(argument). *thread must stay in place until
// the thread is joined. Returns 0 (join the thread with
// platform_thread_join), or -1 when no thread could be started (nothing
// runs then). Allocates nothing of the program's own.
int platform_thread_start(PlatformThread *thread, void (*run)(void *), void *argument);

// Waits until the thread's run has returned, and releases the thread.
void platform_thread_join(PlatformThread *thread);

// How many processors this process may run on, at least 1.
int platform_processor_count();

// ---------------------------------------------------------------------------
// Error texts.

// Returns the system's message for the most recent failure of a platform
// call, without the line end that ends it (see platform_trim_error_text in
// platform_detail.h), or an empty text when the system has none. Call it
// directly after the failing call, before anything else can replace the
// last-error code. Never null; the caller owns the text until it releases
// it with platform_release_error_message. Hold one text at a time: on Linux
// it lives in a buffer of the platform layer, one for each thread, that the
// thread's next call rewrites.
char *platform_error_message();

// Releases a text from platform_error_message.
void platform_release_error_message(char *text);

// ---------------------------------------------------------------------------
// Targets and temporary files, for the stamper. The stamper changes a file
// only by moving a complete new file onto it: it inspects every target
// before it writes anything, writes each new file into a temporary file
// beside the file it replaces, and moves the temporary files into place only
// when all of them are written.

// Room for a path that the platform resolves, with its NUL.
constexpr int PLATFORM_PATH_SIZE = 4096;

// What a target's path names, once its symbolic links are followed.
enum PlatformTargetKind {
    PLATFORM_TARGET_MISSING,   // nothing, in a folder that exists
    PLATFORM_TARGET_FILE,      // a regular file
    PLATFORM_TARGET_DIRECTORY,
    PLATFORM_TARGET_FIFO,      // a FIFO (on Windows: a pipe)
    PLATFORM_TARGET_SOCKET,
    PLATFORM_TARGET_DEVICE,    // a character or block device
    PLATFORM_TARGET_OTHER,
};

// A target as the stamper found it before writing.
struct PlatformTarget {
    int kind;                      // PlatformTargetKind
    bool linked;                   // the path is a symbolic link, and file is where it leads
    char file[PLATFORM_PATH_SIZE]; // the path to replace: the path as given, or the file its links name
    uint64_t volume, index;        // the file's identity; for a missing file, its folder's
    uint32_t links;                // the file's names (hard links)
    uint32_t mode;                 // Linux: permission bits with setuid, setgid and sticky;
                                   // Windows: the file's attribute bits
    uint32_t owner, group;         // Linux: user and group ids; Windows: 0
    uint64_t size;
    int64_t modified;              // last change of the contents, in the system's units
};

// Results of platform_inspect_target besides 0.
constexpr int PLATFORM_INSPECT_FAILED = -1;   // the system refused; platform_error_message tells why
constexpr int PLATFORM_INSPECT_DANGLING = -2; // a symbolic link to a name that does not exist

// Finds out what path names, without opening it for reading or writing:
// a symbolic link is followed to the file it names at last (file then holds
// that file's path, absolute), anything else is described as it is (file
// holds path). (Under wine, whose files are Linux files, a link is not
// marked as one: there a dangling link reads as a missing file, and a
// file is known to be reached through links when its final path differs.) A missing name in an existing folder is
// PLATFORM_TARGET_MISSING, with the folder's identity. Returns 0 with *t
// filled, PLATFORM_INSPECT_DANGLING when a link leads to a missing name, or
// PLATFORM_INSPECT_FAILED (a missing folder, no access, a name too long, a
// loop of links).
int platform_inspect_target(const char *path, PlatformTarget *t);

// Tells whether two inspected targets are one file: the same identity, or
// for two missing files the same folder and the same name (on Windows,
// whatever the case of its letters). A missing file is never an existing
// one.
bool platform_same_target(const PlatformTarget *a, const PlatformTarget *b);

// Result of platform_open_target and platform_temp_commit: the target is no
// longer what platform_inspect_target found.
constexpr int PLATFORM_TARGET_CHANGED = -2;

// Opens the existing file of an inspected target for reading without
// following a link, and checks that it is still the regular file that was
// inspected (on Windows others may go on reading it, but not write it,
// until it is closed). Returns 0 with *file open (close it with
// platform_close), -1 when the open fails (platform_error_message tells why),
// or PLATFORM_TARGET_CHANGED (nothing is open then).
int platform_open_target(const PlatformTarget *t, PlatformFile *file);

// A temporary file of the stamper, which goes through these states:
//   free    no file. platform_temp_create makes one, exclusively (never
//           through a link, never over an existing file), beside the file
//           of a target under a name nobody can guess: open.
//   open    the file exists and is registered. platform_temp_write adds
//           bytes; platform_temp_close flushes it to the disk and closes
//           it: closed; platform_temp_discard removes it: free.
//   closed  the file exists, is complete and still registered.
//           platform_temp_commit moves it onto its target: free;
//           platform_temp_discard removes it: free.
// Each call that fails leaves the state as it was, except platform_temp_create
// and platform_temp_close, which remove the file and leave the slot free.
// Registered files are removed when the process is ended by a signal
// (Linux: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, unless ignored) or by
// the console (Windows: Ctrl+C, Ctrl+Break, closing the window), before the
// process ends as it would have without them.
struct PlatformTemp {
    int slot;                      // the registration; -1 when free
    char name[PLATFORM_PATH_SIZE]; // the file's path, for messages
};

// How many temporary files may be registered at once.
constexpr int PLATFORM_TEMP_MAX = 4;

// The name of a temporary file is the name of the file it replaces (cut
// where needed), ".stamp-" and this many random letters and digits.
constexpr int PLATFORM_TEMP_RANDOM = 12;

// Results of the temporary-file calls besides 0. The system's reason is left
// for platform_error_message.
constexpr int PLATFORM_TEMP_NO_FOLDER = -1;     // the target's folder cannot be opened
constexpr int PLATFORM_TEMP_TOO_LONG = -3;      // the system finds the temporary file's name too long
constexpr int PLATFORM_TEMP_NO_CREATE = -4;     // the temporary file cannot be created
constexpr int PLATFORM_TEMP_NO_ATTRIBUTES = -5; // its permissions cannot be set
constexpr int PLATFORM_TEMP_WRITE_FAILED = -6;  // writing, flushing or closing it failed
constexpr int PLATFORM_TEMP_MOVE_FAILED = -7;   // moving it onto its target failed

// What platform_temp_create could not carry over from an existing file
// (Linux only; bits of *dropped).
constexpr int PLATFORM_KEPT_NO_OWNER = 1;  // the new file belongs to the user who runs the stamper
constexpr int PLATFORM_KEPT_NO_GROUP = 2;  // the new file has that user's group
constexpr int PLATFORM_DROPPED_SETUID = 4; // so its setuid bit is off
constexpr int PLATFORM_DROPPED_SETGID = 8; // so its setgid bit is off

// Creates the temporary file for the inspected target t (which is missing
// or a regular file) in the folder of t->file and stores its path in
// temp->name. A new file gets the permissions that new files get (on Linux
// 0666 without the umask's bits); a file that replaces an existing one gets
// that file's permission bits, owner and group where the system allows it,
// and never more permissions than the old file had at any moment (a setuid or
// setgid bit only with the owner or group it belongs to). Names that exist
// are skipped: a few tries under other names. Returns 0 with the file open
// and *dropped telling what could not be kept (0 when everything was), or
// PLATFORM_TEMP_NO_FOLDER, PLATFORM_TEMP_TOO_LONG (temp->name holds the name
// tried), PLATFORM_TEMP_NO_CREATE or PLATFORM_TEMP_NO_ATTRIBUTES, with no
// file left behind and temp free.
int platform_temp_create(const PlatformTarget *t, PlatformTemp *temp, int *dropped);

// Writes size bytes to an open temporary file. Returns 0, or
// PLATFORM_TEMP_WRITE_FAILED (the file stays open).
int platform_temp_write(PlatformTemp *temp, const void *data, size_t size);

// Flushes an open temporary file to the disk and closes it. Returns 0, or
// PLATFORM_TEMP_WRITE_FAILED with the file removed and temp free.
int platform_temp_close(PlatformTemp *temp);

// Moves a closed temporary file onto the file of the target t that it was
// made for, in one step, so that a reader sees the old file or the new one,
// never a part. First checks that t->file is still what t describes: a
// missing file still missing (and it is not replaced should one appear in
// between), an existing one the same file, of the same size and last
// change. Returns 0 (temp is free), or PLATFORM_TARGET_CHANGED or
// PLATFORM_TEMP_MOVE_FAILED with nothing moved (the file stays closed and
// registered).
int platform_temp_commit(PlatformTemp *temp, const PlatformTarget *t);

// Removes a temporary file, open or closed, and frees its slot. Returns 0;
// a free temp is left as it is.
int platform_temp_discard(PlatformTemp *temp);

// ---------------------------------------------------------------------------
// Facts of the build machine, for the stamper.

// Runs command through the system's command interpreter and stores its
// standard output, NUL-terminated, in out (size bytes, at least 1); its
// standard error goes where the caller's goes. *complete tells whether the
// whole output fitted in size - 1 bytes (out otherwise holds its start).
// Returns the command's exit status (0 to 255), or -1 when it could not be
// started or did not end by itself.
int platform_run_capture(const char *command, char *out, size_t size, bool *complete);

// Stores the name of the account that runs the process in out (size bytes):
// on Linux $USER, else $LOGNAME, else the name of the effective user id; on
// Windows %USERNAME%, else the name the system gives. Returns its length, or
// -1 when no name can be had or it does not fit (out is then empty).
int platform_user_name(char *out, size_t size);

// Stores the machine's host name in out (size bytes). Returns its length,
// or -1 when none can be had or it does not fit (out is then empty).
int platform_host_name(char *out, size_t size);
