// The platform calls on Linux, built on stat, opendir, open and read, with the
// results the driver expects of the Windows kernel functions. The directory
// search reads the whole directory at its start, keeps the names that match,
// and hands them out sorted by name in byte order. Error texts come from the
// C library.
#include "platform/platform_common.h"
#include "platform/platform_detail.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/base.h"

// The size that a stat delivered, in the halves the driver tests.
static void size_of(const struct stat *st, PlatformSize *size)
{
    uint64_t bytes = static_cast<uint64_t>(st->st_size);
    size->known = true;
    size->high = static_cast<uint32_t>(bytes >> 32);
    size->low = static_cast<uint32_t>(bytes);
}

uint32_t platform_file_attributes(const char *path, PlatformSize *size)
{
    struct stat st;
    if (size)
        size->known = false;
    if (stat(path, &st) != 0)
        return PLATFORM_ATTR_INVALID;
    if (size)
        size_of(&st, size);
    return S_ISDIR(st.st_mode) ? PLATFORM_ATTR_DIRECTORY : 0;
}

// ---------------------------------------------------------------------------
// Directory search.

// One match of a search: where its name starts in the name pool, and its
// attribute mask.
struct PosixMatch {
    size_t name_at;
    uint32_t attributes;
    PlatformSize size;
};

// A search: every match of the pattern, sorted, and the next one to hand out.
// The names sit one after another, NUL-terminated, in one pool.
struct PosixSearch {
    PosixMatch *matches;
    size_t match_count, match_capacity;
    char *names;
    size_t names_used, names_capacity;
    size_t next;
};

// Does name match pattern, where "*" stands for any run of bytes and "?" for
// any one byte, and every other byte for itself? On a mismatch the last "*"
// takes one more byte of the name and the rest of the pattern is tried again
// from there; an earlier "*" never needs to take more, so a test costs at
// most the length of the name times the length of the pattern.
static bool name_matches(const char *pattern, const char *name)
{
    const char *star = nullptr; // the last "*" seen in the pattern
    const char *resume = name;  // where the name goes on when star takes one more byte
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

// Makes room in a growing array of count used elements of elem_size bytes
// for one more run of need elements: doubles the capacity (at least to
// need) into a new block and moves the elements over. Returns 0, or -1 when
// the new block cannot be had (the old one is kept).
static int grow(void **array, size_t *capacity, size_t count, size_t elem_size, size_t need)
{
    if (count + need <= *capacity)
        return 0;
    size_t wanted = *capacity ? *capacity * 2 : 64;
    if (wanted < count + need)
        wanted = count + need;
    void *bigger = tool_alloc(wanted * elem_size);
    if (!bigger)
        return -1;
    if (count)
        memcpy(bigger, *array, count * elem_size);
    tool_free(*array);
    *array = bigger;
    *capacity = wanted;
    return 0;
}

static void free_search(PosixSearch *s)
{
    tool_free(s->matches);
    tool_free(s->names);
    tool_free(s);
}

// Adds one matching name with its attributes and size. Returns 0, or -1
// when memory ran out.
static int add_match(PosixSearch *s, const char *name, uint32_t attributes, PlatformSize size)
{
    size_t len = strlen(name);
    if (grow(reinterpret_cast<void **>(&s->matches), &s->match_capacity, s->match_count,
             sizeof(PosixMatch), 1) != 0 ||
        grow(reinterpret_cast<void **>(&s->names), &s->names_capacity, s->names_used, 1, len + 1) != 0)
        return -1;
    memcpy(s->names + s->names_used, name, len + 1);
    s->matches[s->match_count].name_at = s->names_used;
    s->matches[s->match_count].attributes = attributes;
    s->matches[s->match_count].size = size;
    s->match_count++;
    s->names_used += len + 1;
    return 0;
}

// Results of collect_matches besides 0.
constexpr int COLLECT_FAILED = -1;
constexpr int COLLECT_NO_MEMORY = -2;

// Reads the directory dir and adds every entry whose name matches
// name_pattern. Returns 0; COLLECT_FAILED with errno set when the
// directory cannot be opened or read to its end; or COLLECT_NO_MEMORY with
// errno ENOMEM when memory ran out (the matches added so far stay in s).
static int collect_matches(PosixSearch *s, const char *dir, const char *name_pattern)
{
    DIR *d = opendir(dir);
    if (!d)
        return COLLECT_FAILED;
    int result = 0;
    int failure = 0;
    for (;;) {
        // readdir tells its end from its failure by errno alone.
        errno = 0;
        const struct dirent *entry = readdir(d);
        if (!entry) {
            failure = errno;
            break;
        }
        if (!name_matches(name_pattern, entry->d_name))
            continue;
        // A name that stat cannot follow (a dangling link) counts as a file,
        // so that loading it later says what is wrong with it.
        struct stat st;
        uint32_t attributes = 0;
        PlatformSize size = {};
        if (fstatat(dirfd(d), entry->d_name, &st, 0) == 0) {
            attributes = S_ISDIR(st.st_mode) ? PLATFORM_ATTR_DIRECTORY : 0;
            size_of(&st, &size);
            // A link is told as one only where it matters: one that leads
            // to a folder, which a walk of folders does not follow.
            struct stat link;
            if (attributes && (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                fstatat(dirfd(d), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                attributes |= PLATFORM_ATTR_LINK;
        }
        if (add_match(s, entry->d_name, attributes, size) != 0) {
            result = COLLECT_NO_MEMORY;
            failure = ENOMEM;
            break;
        }
    }
    closedir(d);
    if (failure != 0 && result == 0)
        result = COLLECT_FAILED;
    errno = failure;
    return result;
}

static void fill_found(const PosixSearch *s, PlatformFound *found)
{
    const PosixMatch *m = &s->matches[s->next];
    const char *name = s->names + m->name_at;
    // Linux names hold at most 255 bytes, so the copy is never cut.
    size_t len = strnlen(name, PLATFORM_NAME_SIZE - 1);
    memcpy(found->name, name, len);
    found->name[len] = '\0';
    found->attributes = m->attributes;
    found->size = m->size;
}

int platform_find_first(const char *pattern, PlatformSearch *search, PlatformFound *found)
{
    // The directory to read is the pattern's directory part, as the driver
    // computes it when it joins the found names; the rest is matched.
    const size_t pattern_len = strlen(pattern);
    char *dir = static_cast<char *>(tool_alloc(pattern_len + 2));
    if (!dir) {
        errno = ENOMEM;
        return PLATFORM_FIND_NO_MEMORY;
    }
    const char *name_pattern = pattern;
    directory_part(dir, pattern_len + 2, pattern, &name_pattern);

    PosixSearch *s = static_cast<PosixSearch *>(tool_alloc(sizeof(PosixSearch)));
    if (!s) {
        tool_free(dir);
        errno = ENOMEM;
        return PLATFORM_FIND_NO_MEMORY;
    }
    *s = PosixSearch{};
    int collected = collect_matches(s, dir, name_pattern);
    int saved = errno;
    tool_free(dir);
    if (collected != 0 || s->match_count == 0) {
        free_search(s);
        errno = collected != 0 ? saved : ENOENT;
        if (collected == COLLECT_NO_MEMORY)
            return PLATFORM_FIND_NO_MEMORY;
        return collected == COLLECT_FAILED ? PLATFORM_FIND_FAILED : PLATFORM_FIND_NONE;
    }

    const char *names = s->names;
    std::sort(s->matches, s->matches + s->match_count, [names](const PosixMatch &a, const PosixMatch &b) {
        return strcmp(names + a.name_at, names + b.name_at) < 0;
    });
    fill_found(s, found);
    s->next = 1;
    search->handle = s;
    return 0;
}

int platform_find_next(PlatformSearch *search, PlatformFound *found)
{
    PosixSearch *s = static_cast<PosixSearch *>(search->handle);
    if (s->next >= s->match_count) {
        errno = ENOENT;
        return -1;
    }
    fill_found(s, found);
    s->next++;
    return 0;
}

int platform_find_close(PlatformSearch *search)
{
    free_search(static_cast<PosixSearch *>(search->handle));
    search->handle = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Files.

int platform_file_size(const char *path, uint32_t *size_high, uint32_t *size_low)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    PlatformSize size;
    size_of(&st, &size);
    *size_high = size.high;
    *size_low = size.low;
    return 0;
}

FILE *platform_binary_stdin()
{
    return stdin;
}

// O_NONBLOCK: a FIFO without a writer opens at once instead of waiting for
// one, and its reads never wait for data.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

void (*platform_before_open)(const char *path);

int platform_open_known_file(const char *path, PlatformFile *file)
{
    // No fstat: over many small files it costs as much as a tenth of the
    // run. A directory that has taken the path's place fails its first read
    // with EISDIR instead.
    if (platform_before_open)
        platform_before_open(path);
    int fd = open(path, OPEN_FLAGS);
    if (fd < 0)
        return -1;
    file->handle = fd;
    return 0;
}

int platform_open_input(const char *path, PlatformFile *file, PlatformSize *size)
{
    if (platform_open_known_file(path, file) != 0)
        return -1;
    struct stat st;
    if (fstat(file->handle, &st) != 0) {
        const int failed = errno;
        close(file->handle);
        errno = failed;
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        close(file->handle);
        return PLATFORM_OPEN_DIRECTORY;
    }
    size_of(&st, size);
    return 0;
}

int platform_open_read(const char *path, PlatformFile *file)
{
    // Linux opens a directory for reading; Windows refuses it, and so do we.
    PlatformSize size;
    const int opened = platform_open_input(path, file, &size);
    if (opened == PLATFORM_OPEN_DIRECTORY) {
        errno = EISDIR;
        return -1;
    }
    return opened;
}

// The most one read request asks for. Linux delivers at most about 2 GiB per
// read, so a larger request is served in several.
constexpr uint32_t READ_CHUNK = 1u << 30;

// Reads size bytes into buffer from the file's position, or from offset
// when at_offset is set. Short reads are normal; only the end of the file or
// an error stops the loop. EAGAIN (a FIFO or socket with nothing in it) is
// an error here.
static int read_fully(int fd, bool at_offset, uint64_t offset, void *buffer, uint32_t size, uint32_t *delivered)
{
    unsigned char *at = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < size) {
        uint32_t want = std::min(size - done, READ_CHUNK);
        ssize_t got = at_offset ? pread(fd, at + done, want, static_cast<off_t>(offset + done))
                                : read(fd, at + done, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EISDIR && done == 0) {
            *delivered = 0;
            return PLATFORM_READ_DIRECTORY;
        }
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    *delivered = done;
    return done == size ? 0 : -1;
}

int platform_read(PlatformFile file, void *buffer, uint32_t size, uint32_t *delivered)
{
    return read_fully(static_cast<int>(file.handle), false, 0, buffer, size, delivered);
}

int platform_read_at(PlatformFile file, uint64_t offset, void *buffer, uint32_t size, uint32_t *delivered)
{
    return read_fully(static_cast<int>(file.handle), true, offset, buffer, size, delivered);
}

// Linux 5.14 and later; older headers lack the name, older kernels refuse
// the request with EINVAL.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

int platform_prefault(void *memory, size_t size)
{
    // Once refused, always refused: the kernel does not learn it later.
    static bool refused;
    if (refused || size == 0)
        return -1;
    // madvise works on whole pages. The pages around the range that it
    // takes in as well belong to the same allocation or are already in use.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(memory) + size;
    if (madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE) != 0) {
        refused = errno == EINVAL;
        return -1;
    }
    return 0;
}

int platform_close(PlatformFile file)
{
    return close(static_cast<int>(file.handle)) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Mapped views.

uint64_t platform_view_granularity()
{
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int platform_map_view(PlatformFile file, uint64_t offset, size_t size, PlatformView *view)
{
    void *at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, static_cast<int>(file.handle), static_cast<off_t>(offset));
    if (at == MAP_FAILED)
        return -1;
    view->bytes = static_cast<const unsigned char *>(at);
    view->length = size;
    return 0;
}

void platform_unmap_view(PlatformView *view)
{
    munmap(const_cast<unsigned char *>(view->bytes), view->length);
    view->bytes = nullptr;
    view->length = 0;
}

// Where a guarded run of this thread goes on after a fault, or null
// outside one.
static thread_local sigjmp_buf *guard;

// Reading a page of a view that lies beyond its file's end raises SIGBUS:
// inside a guarded run it ends the run; anywhere else it ends the process
// as it would without the handler.
static void on_bus_error(int, siginfo_t *, void *)
{
    if (guard)
        siglongjmp(*guard, 1);
    signal(SIGBUS, SIG_DFL);
}

int platform_run_guarded(void (*run)(void *), void *argument)
{
    // Installed once; two threads that install it at once install the same.
    static std::atomic<bool> installed;
    if (!installed.load(std::memory_order_acquire)) {
        struct sigaction action = {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER: the handler leaves by a jump, not by returning, so the
        // signal must not stay blocked; no signal mask needs restoring then.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        installed.store(true, std::memory_order_release);
    }
    sigjmp_buf here;
    sigjmp_buf *outer = guard;
    if (sigsetjmp(here, 0) != 0) {
        guard = outer;
        return -1;
    }
    guard = &here;
    run(argument);
    guard = outer;
    return 0;
}

// ---------------------------------------------------------------------------
// Threads.

static void *thread_main(void *thread)
{
    PlatformThread *t = static_cast<PlatformThread *>(thread);
    t->run(t->argument);
    return nullptr;
}

int platform_thread_start(PlatformThread *thread, void (*run)(void *), void *argument)
{
    thread->run = run;
    thread->argument = argument;
    pthread_t id;
    if (pthread_create(&id, nullptr, thread_main, thread) != 0)
        return -1;
    thread->handle = static_cast<uintptr_t>(id);
    return 0;
}

void platform_thread_join(PlatformThread *thread)
{
    pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
}

int platform_processor_count()
{
    // The processors this process may run on, which a user may have
    // narrowed (taskset), rather than all the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// ---------------------------------------------------------------------------
// Error texts.

// The one error text out at a time, one for each thread, so that threads
// that read files may each take the text of their own failure. The C
// library's texts are short; a longer one is cut.
static thread_local char error_text[256];

int platform_error_text(char **text)
{
    const char *message = strerror(errno);
    if (!message || !*message) {
        *text = nullptr;
        return -1;
    }
    size_t len = strnlen(message, sizeof error_text - 1);
    memcpy(error_text, message, len);
    error_text[len] = '\0';
    *text = error_text;
    return 0;
}

int platform_release_error_text(char *)
{
    return 0;
}
