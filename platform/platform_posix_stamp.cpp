// The platform calls of the stamper on Linux: the inspection of targets, the
// temporary files that replace them, and facts of the build machine. They
// live apart from platform_posix.cpp so that the tool, linked statically,
// never takes in the C library's user database look-up: in a static
// executable that needs at run time the shared libraries of the very C
// library it was built with, and the linker warns.
#include "platform/platform_detail.h"
#include "platform/platform_common.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static_assert(PATH_MAX <= PLATFORM_PATH_SIZE, "realpath writes up to PATH_MAX bytes");

// ---------------------------------------------------------------------------
// Targets.

// The text of path after its last "/" (path itself when it has none).
static const char *last_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Stores the folder of path in out (size bytes): its text before the last
// "/", "/" when that is the first character, "." when there is none.
// Returns 0, or -1 with errno ENAMETOOLONG when it does not fit.
static int folder_of(const char *path, char *out, size_t size)
{
    const char *slash = strrchr(path, '/');
    size_t len = slash ? static_cast<size_t>(slash - path) : 1;
    if (slash == path)
        len = 1;
    if (len + 1 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, slash ? path : ".", len);
    out[len] = 0;
    return 0;
}

static int64_t modified_of(const struct stat *st)
{
    return static_cast<int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
}

static void describe(const struct stat *st, PlatformTarget *t)
{
    if (S_ISREG(st->st_mode))
        t->kind = PLATFORM_TARGET_FILE;
    else if (S_ISDIR(st->st_mode))
        t->kind = PLATFORM_TARGET_DIRECTORY;
    else if (S_ISFIFO(st->st_mode))
        t->kind = PLATFORM_TARGET_FIFO;
    else if (S_ISSOCK(st->st_mode))
        t->kind = PLATFORM_TARGET_SOCKET;
    else if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode))
        t->kind = PLATFORM_TARGET_DEVICE;
    else
        t->kind = PLATFORM_TARGET_OTHER;
    t->volume = st->st_dev;
    t->index = st->st_ino;
    t->links = static_cast<uint32_t>(st->st_nlink);
    t->mode = st->st_mode & 07777;
    t->owner = st->st_uid;
    t->group = st->st_gid;
    t->size = static_cast<uint64_t>(st->st_size);
    t->modified = modified_of(st);
}

int platform_inspect_target(const char *path, PlatformTarget *t)
{
    t->kind = PLATFORM_TARGET_OTHER;
    t->linked = false;
    t->volume = t->index = t->size = 0;
    t->links = t->mode = t->owner = t->group = 0;
    t->modified = 0;
    if (platform_copy_text(path, t->file, sizeof t->file) < 0) {
        errno = ENAMETOOLONG;
        return PLATFORM_INSPECT_FAILED;
    }
    if (!path[0]) {
        errno = ENOENT;
        return PLATFORM_INSPECT_FAILED;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            return PLATFORM_INSPECT_FAILED;
        // A new file: its folder must exist, and it tells one new file from
        // another.
        char folder[PLATFORM_PATH_SIZE];
        if (folder_of(path, folder, sizeof folder) != 0 || stat(folder, &st) != 0)
            return PLATFORM_INSPECT_FAILED;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return PLATFORM_INSPECT_FAILED;
        }
        t->kind = PLATFORM_TARGET_MISSING;
        t->volume = st.st_dev;
        t->index = st.st_ino;
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        // The file that the links name at last is the one to replace, in its
        // own folder, so that every link to it stays a link.
        t->linked = true;
        if (!realpath(path, t->file))
            return errno == ENOENT ? PLATFORM_INSPECT_DANGLING : PLATFORM_INSPECT_FAILED;
        if (lstat(t->file, &st) != 0)
            return PLATFORM_INSPECT_FAILED;
    }
    describe(&st, t);
    return 0;
}

bool platform_same_target(const PlatformTarget *a, const PlatformTarget *b)
{
    bool a_missing = a->kind == PLATFORM_TARGET_MISSING, b_missing = b->kind == PLATFORM_TARGET_MISSING;
    if (a_missing != b_missing || a->volume != b->volume || a->index != b->index)
        return false;
    return !a_missing || strcmp(last_name(a->file), last_name(b->file)) == 0;
}

// Is st the file that t describes, unchanged?
static bool same_file(const struct stat *st, const PlatformTarget *t)
{
    return S_ISREG(st->st_mode) && st->st_dev == t->volume && st->st_ino == t->index;
}

int platform_open_target(const PlatformTarget *t, PlatformFile *file)
{
    int fd = open(t->file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? PLATFORM_TARGET_CHANGED : -1; // a link has taken its place
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!same_file(&st, t)) {
        close(fd);
        return PLATFORM_TARGET_CHANGED;
    }
    file->handle = fd;
    return 0;
}

// ---------------------------------------------------------------------------
// Temporary files.
//
// Each registered file is a slot: the folder it lies in, held open, and its
// name there. The signal handler reads the slots, so a slot is filled before
// it is marked active, and the fatal signals are blocked while a file is
// made, moved or removed together with its slot: the handler never sees a
// file without its slot, nor a slot whose file is another's.

struct TempSlot {
    volatile sig_atomic_t active;
    int folder; // the open folder of the file
    int fd;     // the open file; -1 once closed
    char name[NAME_MAX + 1];
};

static TempSlot temp_slots[PLATFORM_TEMP_MAX];

void (*platform_before_temp_create)(char *name);
void (*platform_before_temp_commit)(const char *file);

static const int fatal_signals[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE };

static void fatal_signal_set(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : fatal_signals)
        sigaddset(set, sig);
}

// Removes every registered file, then ends the process by the signal as it
// would have ended without the handler: the default action is restored and
// the signal raised again; it is blocked until the handler returns. Only
// async-signal-safe calls.
static void remove_temps_and_end(int sig)
{
    int saved = errno;
    for (TempSlot &s : temp_slots) {
        if (s.active)
            unlinkat(s.folder, s.name, 0);
    }
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved;
}

// Installs the handler once, for each fatal signal that is not ignored (a
// run under nohup keeps ignoring SIGHUP).
static void install_handler()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = remove_temps_and_end;
    fatal_signal_set(&act.sa_mask);
    for (int sig : fatal_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    }
}

// Blocks the fatal signals, keeping the old mask in *old; errno is kept.
static void block_fatal(sigset_t *old)
{
    int saved = errno;
    sigset_t set;
    fatal_signal_set(&set);
    sigprocmask(SIG_BLOCK, &set, old);
    errno = saved;
}

static void restore_mask(const sigset_t *old)
{
    int saved = errno;
    sigprocmask(SIG_SETMASK, old, nullptr);
    errno = saved;
}

// Fills length bytes at out with letters and digits from the system's
// random source (or, should that fail, from the clock and the process id:
// the name must only be hard to guess, since the file is created
// exclusively anyway).
static void random_letters(char *out, int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[PLATFORM_TEMP_RANDOM];
    if (length > PLATFORM_TEMP_RANDOM)
        length = PLATFORM_TEMP_RANDOM;
    if (getrandom(bytes, length, GRND_NONBLOCK) != length) {
        static uint64_t counter;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                     (static_cast<uint64_t>(getpid()) << 40) ^ ++counter * 0x9E3779B97F4A7C15u;
        for (int i = 0; i < length; i++) {
            x ^= x >> 33;
            x *= 0xFF51AFD7ED558CCDu;
            bytes[i] = static_cast<unsigned char>(x >> 56);
        }
    }
    for (int i = 0; i < length; i++)
        out[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// Builds the temporary name for the file base in name (NAME_MAX + 1 bytes):
// base, cut so that the whole fits, ".stamp-" and the random part, which
// starts at the returned offset. A cut never splits a UTF-8 sequence.
static int temp_name(const char *base, char *name)
{
    static const char middle[] = ".stamp-";
    const size_t room = NAME_MAX - (sizeof middle - 1) - PLATFORM_TEMP_RANDOM;
    size_t len = strlen(base);
    if (len > room) {
        len = room;
        while (len > 0 && (static_cast<unsigned char>(base[len]) & 0xC0) == 0x80)
            len--;
    }
    memcpy(name, base, len);
    memcpy(name + len, middle, sizeof middle - 1);
    len += sizeof middle - 1;
    name[len + PLATFORM_TEMP_RANDOM] = 0;
    return static_cast<int>(len);
}

// Stores folder, "/" and name in temp->name, for messages (cut when long).
static void show_name(PlatformTemp *temp, const char *folder, const char *name)
{
    int n;
    if (strcmp(folder, ".") == 0)
        n = snprintf(temp->name, sizeof temp->name, "%s", name);
    else if (strcmp(folder, "/") == 0)
        n = snprintf(temp->name, sizeof temp->name, "/%s", name);
    else
        n = snprintf(temp->name, sizeof temp->name, "%s/%s", folder, name);
    if (n < 0)
        temp->name[0] = 0;
}

// Closes and removes the file of a slot and frees it, with the fatal
// signals blocked; errno is kept.
static void release_slot(PlatformTemp *temp, bool remove)
{
    int saved = errno;
    TempSlot *s = &temp_slots[temp->slot];
    sigset_t old;
    block_fatal(&old);
    if (s->fd >= 0)
        close(s->fd);
    if (remove)
        unlinkat(s->folder, s->name, 0);
    s->active = 0;
    restore_mask(&old);
    close(s->folder);
    s->fd = -1;
    temp->slot = -1;
    errno = saved;
}

// Gives the open file fd the mode, owner and group of the existing file t as
// far as the system allows, and stores in *dropped what it could not keep.
// Returns 0, or -1 when a call fails for another reason than a lack of
// permission.
static int take_attributes(int fd, const PlatformTarget *t, int *dropped)
{
    // Only root may give a file away; any owner may give it a group of
    // their own. Either way the setuid and setgid bits are set last, since
    // a change of owner clears them.
    if (fchown(fd, t->owner, t->group) != 0) {
        if (errno != EPERM)
            return -1;
        if (fchown(fd, static_cast<uid_t>(-1), t->group) != 0 && errno != EPERM)
            return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    const bool owner_kept = st.st_uid == t->owner, group_kept = st.st_gid == t->group;
    mode_t mode = t->mode & 01777;
    if (owner_kept)
        mode |= t->mode & S_ISUID;
    if (group_kept)
        mode |= t->mode & S_ISGID;
    // A file system without permission bits of its own (FAT) refuses the
    // change: that is no failure when the new file has no more permission
    // than the old one.
    if (fchmod(fd, mode) != 0) {
        if (errno != EPERM || fstat(fd, &st) != 0 || (st.st_mode & 07777 & ~t->mode) != 0)
            return -1;
    }
    if (fstat(fd, &st) != 0)
        return -1;
    // The system clears setgid silently for a group the user is not in.
    *dropped = (owner_kept ? 0 : PLATFORM_KEPT_NO_OWNER) | (group_kept ? 0 : PLATFORM_KEPT_NO_GROUP);
    if ((t->mode & S_ISUID) && !(st.st_mode & S_ISUID))
        *dropped |= PLATFORM_DROPPED_SETUID;
    if ((t->mode & S_ISGID) && !(st.st_mode & S_ISGID))
        *dropped |= PLATFORM_DROPPED_SETGID;
    return 0;
}

int platform_temp_create(const PlatformTarget *t, PlatformTemp *temp, int *dropped)
{
    temp->slot = -1;
    temp->name[0] = 0;
    *dropped = 0;
    int slot = 0;
    while (slot < PLATFORM_TEMP_MAX && temp_slots[slot].active)
        slot++;
    if (slot == PLATFORM_TEMP_MAX) {
        errno = EMFILE;
        return PLATFORM_TEMP_NO_CREATE;
    }
    char folder_path[PLATFORM_PATH_SIZE];
    if (folder_of(t->file, folder_path, sizeof folder_path) != 0)
        return PLATFORM_TEMP_NO_FOLDER;
    // The folder is held open: the file is made, moved and removed in it
    // even should its path come to name another folder meanwhile.
    int folder = open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return PLATFORM_TEMP_NO_FOLDER;
    install_handler();

    TempSlot *s = &temp_slots[slot];
    const int random_at = temp_name(last_name(t->file), s->name);
    // The permission bits of the old file from the start (the umask may
    // take some away until they are set), never more.
    const mode_t start_mode = t->kind == PLATFORM_TARGET_FILE ? (t->mode & 0777) : 0666;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        random_letters(s->name + random_at, PLATFORM_TEMP_RANDOM);
        if (platform_before_temp_create)
            platform_before_temp_create(s->name);
        show_name(temp, folder_path, s->name);
        sigset_t old;
        block_fatal(&old);
        fd = openat(folder, s->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, start_mode);
        if (fd >= 0) {
            s->folder = folder;
            s->fd = fd;
            s->active = 1;
        }
        restore_mask(&old);
        if (fd < 0 && errno != EEXIST) {
            int saved = errno;
            close(folder);
            errno = saved;
            return saved == ENAMETOOLONG ? PLATFORM_TEMP_TOO_LONG : PLATFORM_TEMP_NO_CREATE;
        }
    }
    if (fd < 0) {
        close(folder);
        errno = EEXIST;
        return PLATFORM_TEMP_NO_CREATE;
    }
    temp->slot = slot;
    if (t->kind == PLATFORM_TARGET_FILE && take_attributes(fd, t, dropped) != 0) {
        release_slot(temp, true);
        return PLATFORM_TEMP_NO_ATTRIBUTES;
    }
    return 0;
}

int platform_temp_write(PlatformTemp *temp, const void *data, size_t size)
{
    const int fd = temp_slots[temp->slot].fd;
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size < (1u << 30) ? size : (1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return PLATFORM_TEMP_WRITE_FAILED;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int platform_temp_close(PlatformTemp *temp)
{
    TempSlot *s = &temp_slots[temp->slot];
    // Flushed before it is moved: after a crash the target holds the old
    // contents or the whole new ones. A file system without flushing
    // (EINVAL) has nothing to flush.
    bool failed = fsync(s->fd) != 0 && errno != EINVAL;
    int saved = errno;
    int fd = s->fd;
    s->fd = -1;
    if (close(fd) != 0 && !failed) {
        failed = true;
        saved = errno;
    }
    if (failed) {
        release_slot(temp, true);
        errno = saved;
        return PLATFORM_TEMP_WRITE_FAILED;
    }
    return 0;
}

int platform_temp_commit(PlatformTemp *temp, const PlatformTarget *t)
{
    TempSlot *s = &temp_slots[temp->slot];
    if (platform_before_temp_commit)
        platform_before_temp_commit(t->file);
    const char *name = last_name(t->file);
    struct stat st;
    int found = fstatat(s->folder, name, &st, AT_SYMLINK_NOFOLLOW);
    if (found != 0 && errno != ENOENT)
        return PLATFORM_TEMP_MOVE_FAILED;
    if (t->kind == PLATFORM_TARGET_MISSING ? found == 0
                                           : found != 0 || !same_file(&st, t) ||
                                                 static_cast<uint64_t>(st.st_size) != t->size ||
                                                 modified_of(&st) != t->modified)
        return PLATFORM_TARGET_CHANGED;

    sigset_t old;
    block_fatal(&old);
    int moved;
    if (t->kind == PLATFORM_TARGET_MISSING) {
        // A file that has appeared since the check above is not replaced.
        moved = renameat2(s->folder, s->name, s->folder, name, RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
            moved = renameat(s->folder, s->name, s->folder, name);
    } else {
        moved = renameat(s->folder, s->name, s->folder, name);
    }
    int saved = errno;
    if (moved == 0)
        s->active = 0;
    restore_mask(&old);
    if (moved != 0) {
        errno = saved;
        return saved == EEXIST ? PLATFORM_TARGET_CHANGED : PLATFORM_TEMP_MOVE_FAILED;
    }
    close(s->folder);
    temp->slot = -1;
    return 0;
}

int platform_temp_discard(PlatformTemp *temp)
{
    if (temp->slot >= 0)
        release_slot(temp, true);
    return 0;
}

// ---------------------------------------------------------------------------
// Facts of the build machine.

FILE *platform_open_command(const char *command)
{
    return popen(command, "r");
}

int platform_close_command(FILE *pipe)
{
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int platform_user_name(char *out, size_t size)
{
    const char *name = getenv("USER");
    if (!name || !*name)
        name = getenv("LOGNAME");
    if (!name || !*name) {
        struct passwd *pw = getpwuid(geteuid());
        name = pw ? pw->pw_name : nullptr;
    }
    if (!name || !*name) {
        out[0] = 0;
        return -1;
    }
    return platform_copy_text(name, out, size);
}

int platform_host_name(char *out, size_t size)
{
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        out[0] = 0;
        return -1;
    }
    name[sizeof name - 1] = 0; // gethostname need not terminate a cut name
    return platform_copy_text(name, out, size);
}
