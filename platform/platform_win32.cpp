// The platform calls on Windows: each maps onto the kernel function that
// delivers it. Nothing here allocates except FormatMessageA, whose text the
// caller releases through platform_release_error_text.
// rand_s, for the names of the stamper's temporary files.
#define _CRT_RAND_S

#include "platform/platform_detail.h"
#include "platform/platform_common.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(FILE_ATTRIBUTE_DIRECTORY == PLATFORM_ATTR_DIRECTORY);
static_assert(INVALID_FILE_ATTRIBUTES == PLATFORM_ATTR_INVALID);
static_assert(MAX_PATH <= PLATFORM_NAME_SIZE);

uint32_t platform_file_attributes(const char *path, PlatformSize *size)
{
    if (size)
        size->known = false;
    return GetFileAttributesA(path);
}

// ---------------------------------------------------------------------------
// Directory search.

static void fill_found(const WIN32_FIND_DATAA *data, PlatformFound *found)
{
    size_t len = strnlen(data->cFileName, sizeof data->cFileName - 1);
    memcpy(found->name, data->cFileName, len);
    found->name[len] = '\0';
    found->attributes = data->dwFileAttributes;
    // The loader asks for the size itself, at the time it reads the file.
    found->size.known = false;
}

int platform_find_first(const char *pattern, PlatformSearch *search, PlatformFound *found)
{
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) {
        // Only "file not found" means that the folder was searched and holds
        // no match (some file systems say "no more files"); a missing
        // folder is "path not found", and so on. The code stays the last
        // error for the caller's text.
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES ? PLATFORM_FIND_NONE
                                                                            : PLATFORM_FIND_FAILED;
    }
    fill_found(&data, found);
    search->handle = h;
    return 0;
}

int platform_find_next(PlatformSearch *search, PlatformFound *found)
{
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(search->handle, &data))
        return -1;
    fill_found(&data, found);
    return 0;
}

int platform_find_close(PlatformSearch *search)
{
    FindClose(search->handle);
    search->handle = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Files.

FILE *platform_binary_stdin()
{
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

static HANDLE handle_of(PlatformFile file)
{
    return reinterpret_cast<HANDLE>(file.handle);
}

int platform_file_size(const char *path, uint32_t *size_high, uint32_t *size_low)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return -1;
    *size_high = data.nFileSizeHigh;
    *size_low = data.nFileSizeLow;
    return 0;
}

void (*platform_before_open)(const char *path);

int platform_open_read(const char *path, PlatformFile *file)
{
    if (platform_before_open)
        platform_before_open(path);
    // Share mode 0: the open fails while anyone has the file open, and
    // nobody can open it while it is read. Without backup semantics a
    // directory cannot be opened.
    HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    file->handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

int platform_open_known_file(const char *path, PlatformFile *file)
{
    return platform_open_read(path, file);
}

int platform_open_input(const char *path, PlatformFile *file, PlatformSize *size)
{
    if (platform_open_read(path, file) != 0)
        return -1;
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(handle_of(*file), &bytes)) {
        const DWORD failed = GetLastError();
        CloseHandle(handle_of(*file));
        SetLastError(failed);
        return -1;
    }
    size->known = true;
    size->high = static_cast<uint32_t>(static_cast<uint64_t>(bytes.QuadPart) >> 32);
    size->low = static_cast<uint32_t>(static_cast<uint64_t>(bytes.QuadPart));
    return 0;
}

int platform_read(PlatformFile file, void *buffer, uint32_t size, uint32_t *delivered)
{
    // ReadFile sets the count to 0 before it starts, so a failed read
    // reports 0 bytes.
    DWORD got = 0;
    BOOL ok = ReadFile(handle_of(file), buffer, size, &got, nullptr);
    *delivered = got;
    return ok && got == size ? 0 : -1;
}

int platform_read_at(PlatformFile file, uint64_t offset, void *buffer, uint32_t size, uint32_t *delivered)
{
    // On a handle opened for synchronous reads the offset of an OVERLAPPED
    // record says where the read starts, and the call waits for it.
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    BOOL ok = ReadFile(handle_of(file), buffer, size, &got, &where);
    *delivered = got;
    return ok && got == size ? 0 : -1;
}

int platform_prefault(void *, size_t)
{
    return -1;
}

int platform_close(PlatformFile file)
{
    return CloseHandle(handle_of(file)) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Mapped views.

uint64_t platform_view_granularity()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

int platform_map_view(PlatformFile file, uint64_t offset, size_t size, PlatformView *view)
{
    // The mapping object lives on in the view, so it is closed at once.
    HANDLE mapping = CreateFileMappingA(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return -1;
    void *at = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), size);
    CloseHandle(mapping);
    if (!at)
        return -1;
    view->bytes = static_cast<const unsigned char *>(at);
    view->length = size;
    return 0;
}

void platform_unmap_view(PlatformView *view)
{
    UnmapViewOfFile(view->bytes);
    view->bytes = nullptr;
    view->length = 0;
}

int platform_run_guarded(void (*run)(void *), void *argument)
{
    // The tool opens the files it maps with share mode 0: nobody else can
    // shrink them while they are mapped.
    run(argument);
    return 0;
}

// ---------------------------------------------------------------------------
// Threads.

static DWORD WINAPI thread_main(LPVOID thread)
{
    PlatformThread *t = static_cast<PlatformThread *>(thread);
    t->run(t->argument);
    return 0;
}

int platform_thread_start(PlatformThread *thread, void (*run)(void *), void *argument)
{
    thread->run = run;
    thread->argument = argument;
    HANDLE h = CreateThread(nullptr, 0, thread_main, thread, 0, nullptr);
    if (!h)
        return -1;
    thread->handle = reinterpret_cast<uintptr_t>(h);
    return 0;
}

void platform_thread_join(PlatformThread *thread)
{
    HANDLE h = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

int platform_processor_count()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask) {
        int count = 0;
        for (; process_mask; process_mask &= process_mask - 1)
            count++;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// ---------------------------------------------------------------------------
// Error texts.

// The system allocates the text (0x100) and takes it from its own message
// table (0x1000), in the user's default language (0x400).
constexpr DWORD ERROR_TEXT_FLAGS = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD ERROR_TEXT_LANGUAGE = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
static_assert(ERROR_TEXT_FLAGS == 0x1100);
static_assert(ERROR_TEXT_LANGUAGE == 0x400);

int platform_error_text(char **text)
{
    DWORD code = GetLastError();
    char *message = nullptr;
    DWORD len = FormatMessageA(ERROR_TEXT_FLAGS, nullptr, code, ERROR_TEXT_LANGUAGE,
                               reinterpret_cast<LPSTR>(&message), 0, nullptr);
    if (len == 0 || !message) {
        *text = nullptr;
        return -1;
    }
    *text = message;
    return 0;
}

int platform_release_error_text(char *text)
{
    LocalFree(text);
    return 0;
}

// ---------------------------------------------------------------------------
// Targets and temporary files, for the stamper.

// The length of the folder part of path: the text up to its last "\\" or "/"
// and that separator, or the drive of "C:name", or nothing.
static size_t folder_length(const char *path)
{
    size_t len = 0;
    for (size_t i = 0; path[i]; i++) {
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':'))
            len = i + 1;
    }
    return len;
}

static uint64_t join_halves(DWORD high, DWORD low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Fills the identity, link count, size and time of t from an open handle.
static bool describe_handle(HANDLE h, PlatformTarget *t)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    t->volume = info.dwVolumeSerialNumber;
    t->index = join_halves(info.nFileIndexHigh, info.nFileIndexLow);
    t->links = info.nNumberOfLinks;
    t->size = join_halves(info.nFileSizeHigh, info.nFileSizeLow);
    t->modified = static_cast<int64_t>(join_halves(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    t->mode = info.dwFileAttributes;
    return true;
}

// Opens path to read its attributes only, letting anyone else read, write
// or delete it meanwhile; folders too with backup semantics.
static HANDLE open_for_attributes(const char *path, DWORD flags)
{
    return CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Stores in t->file the path of the file that h has open, once every link on
// the way is followed, when it is another than path; t->linked tells so.
// Wine follows a Linux symbolic link without a word, so every path is
// compared, not only those marked as links. Returns false when a path
// marked as a link cannot be resolved.
static bool follow_links(HANDLE h, const char *path, bool marked, PlatformTarget *t)
{
    char final_path[PLATFORM_PATH_SIZE], full[PLATFORM_PATH_SIZE];
    DWORD len = GetFinalPathNameByHandleA(h, final_path, sizeof final_path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (len == 0 || len >= sizeof final_path) {
        if (len != 0)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return !marked;
    }
    const char *resolved = final_path;
    char unc[PLATFORM_PATH_SIZE];
    if (strncmp(final_path, "\\\\?\\UNC\\", 8) == 0) {
        snprintf(unc, sizeof unc, "\\\\%s", final_path + 8);
        resolved = unc;
    } else if (strncmp(final_path, "\\\\?\\", 4) == 0) {
        resolved = final_path + 4;
    }
    DWORD full_len = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (!marked && full_len > 0 && full_len < sizeof full && _stricmp(full, resolved) == 0)
        return true;
    if (!marked && (full_len == 0 || full_len >= sizeof full))
        return true;
    t->linked = true;
    snprintf(t->file, sizeof t->file, "%s", resolved);
    return true;
}

int platform_inspect_target(const char *path, PlatformTarget *t)
{
    t->kind = PLATFORM_TARGET_OTHER;
    t->linked = false;
    t->volume = t->index = t->size = 0;
    t->links = t->mode = t->owner = t->group = 0;
    t->modified = 0;
    if (platform_copy_text(path, t->file, sizeof t->file) < 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return PLATFORM_INSPECT_FAILED;
    }
    if (!path[0]) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return PLATFORM_INSPECT_FAILED;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // A new file: its folder tells one new file from another.
        char folder[PLATFORM_PATH_SIZE];
        size_t len = folder_length(path);
        snprintf(folder, sizeof folder, "%.*s.", static_cast<int>(len), path);
        HANDLE h = open_for_attributes(folder, FILE_FLAG_BACKUP_SEMANTICS);
        if (h == INVALID_HANDLE_VALUE)
            return PLATFORM_INSPECT_FAILED;
        bool described = describe_handle(h, t);
        DWORD error = GetLastError();
        CloseHandle(h);
        if (!described) {
            SetLastError(error);
            return PLATFORM_INSPECT_FAILED;
        }
        t->kind = PLATFORM_TARGET_MISSING;
        t->links = 0;
        t->size = 0;
        t->modified = 0;
        return 0;
    }
    // A pipe or a device may have no attributes to read, and still open.
    DWORD attribute_error = GetLastError();
    HANDLE h = open_for_attributes(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? attribute_error : GetLastError();
        bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        SetLastError(error);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && gone
                   ? PLATFORM_INSPECT_DANGLING
                   : PLATFORM_INSPECT_FAILED;
    }
    int result = 0;
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
        if (!describe_handle(h, t))
            result = PLATFORM_INSPECT_FAILED;
        else if (t->mode & FILE_ATTRIBUTE_DIRECTORY)
            t->kind = PLATFORM_TARGET_DIRECTORY;
        else
            t->kind = PLATFORM_TARGET_FILE;
        break;
    case FILE_TYPE_CHAR:
        t->kind = PLATFORM_TARGET_DEVICE;
        break;
    case FILE_TYPE_PIPE:
        t->kind = PLATFORM_TARGET_FIFO;
        break;
    default:
        t->kind = PLATFORM_TARGET_OTHER;
        break;
    }
    // A symbolic link is replaced at the file it names at last, so that
    // the link stays.
    bool marked = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (result == 0 && t->kind == PLATFORM_TARGET_FILE && !follow_links(h, path, marked, t))
        result = PLATFORM_INSPECT_FAILED;
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return result;
}

bool platform_same_target(const PlatformTarget *a, const PlatformTarget *b)
{
    bool a_missing = a->kind == PLATFORM_TARGET_MISSING, b_missing = b->kind == PLATFORM_TARGET_MISSING;
    if (a_missing != b_missing || a->volume != b->volume || a->index != b->index)
        return false;
    return !a_missing || _stricmp(a->file + folder_length(a->file), b->file + folder_length(b->file)) == 0;
}

// Is the file open at h the file that t describes? With changes, also
// unchanged in size and time.
static bool same_file(HANDLE h, const PlatformTarget *t, bool changes)
{
    PlatformTarget now;
    if (GetFileType(h) != FILE_TYPE_DISK || !describe_handle(h, &now))
        return false;
    return now.volume == t->volume && now.index == t->index &&
           (!changes || (now.size == t->size && now.modified == t->modified));
}

int platform_open_target(const PlatformTarget *t, PlatformFile *file)
{
    // Others may read it meanwhile, but nobody may change it.
    HANDLE h = CreateFileA(t->file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    if (!same_file(h, t, false)) {
        CloseHandle(h);
        return PLATFORM_TARGET_CHANGED;
    }
    file->handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

// The registered temporary files. The console handler runs on a thread of
// its own: the lock keeps it from a file that is being made, moved or
// removed, and once it has removed the files it keeps the lock, since the
// process is ending.
struct TempSlot {
    bool active;
    HANDLE handle; // INVALID_HANDLE_VALUE once closed
    char name[PLATFORM_PATH_SIZE];
};

static TempSlot temp_slots[PLATFORM_TEMP_MAX];
static CRITICAL_SECTION temp_lock;

void (*platform_before_temp_create)(char *name);
void (*platform_before_temp_commit)(const char *file);

static BOOL WINAPI remove_temps_on_console_event(DWORD)
{
    EnterCriticalSection(&temp_lock);
    for (TempSlot &s : temp_slots) {
        if (!s.active)
            continue;
        if (s.handle != INVALID_HANDLE_VALUE)
            CloseHandle(s.handle);
        DeleteFileA(s.name);
    }
    return FALSE; // the next handler, the system's, ends the process
}

static void install_handler()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    InitializeCriticalSection(&temp_lock);
    SetConsoleCtrlHandler(remove_temps_on_console_event, TRUE);
}

static void random_letters(char *out, int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < length; i++) {
        unsigned int r = 0;
        if (rand_s(&r) != 0)
            r = static_cast<unsigned int>(GetTickCount64() * 2654435761u + i * 40503u + GetCurrentProcessId());
        out[i] = letters[r % (sizeof letters - 1)];
    }
}

// The longest name a component may have, and a path, for the system's
// functions that take 8-bit names.
constexpr size_t NAME_LIMIT = 255;
constexpr size_t PATH_LIMIT = MAX_PATH - 1;

int platform_temp_create(const PlatformTarget *t, PlatformTemp *temp, int *dropped)
{
    temp->slot = -1;
    temp->name[0] = 0;
    *dropped = 0;
    install_handler();
    int slot = 0;
    while (slot < PLATFORM_TEMP_MAX && temp_slots[slot].active)
        slot++;
    if (slot == PLATFORM_TEMP_MAX) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return PLATFORM_TEMP_NO_CREATE;
    }
    // The name of the file, cut so that the temporary name fits the limits
    // where it can; where even a short one cannot, the system says so.
    static const char middle[] = ".stamp-";
    const size_t folder_len = folder_length(t->file);
    const char *base = t->file + folder_len;
    size_t base_len = strlen(base);
    size_t room = NAME_LIMIT - (sizeof middle - 1) - PLATFORM_TEMP_RANDOM;
    size_t fixed = folder_len + (sizeof middle - 1) + PLATFORM_TEMP_RANDOM;
    if (fixed + room > PATH_LIMIT)
        room = fixed < PATH_LIMIT ? PATH_LIMIT - fixed : 1;
    if (base_len > room)
        base_len = room;
    char name[PLATFORM_PATH_SIZE];
    int random_at = snprintf(name, sizeof name, "%.*s%.*s%s", static_cast<int>(folder_len), t->file,
                             static_cast<int>(base_len), base, middle);
    if (random_at < 0 || static_cast<size_t>(random_at) + PLATFORM_TEMP_RANDOM >= sizeof name) {
        snprintf(temp->name, sizeof temp->name, "%s", t->file);
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return PLATFORM_TEMP_TOO_LONG;
    }
    name[random_at + PLATFORM_TEMP_RANDOM] = 0;

    // A file that replaces another takes over its hidden, system and
    // archive bits; its permissions are those that the folder gives.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD new_attributes = t->kind == PLATFORM_TARGET_FILE ? t->mode & kept : 0;
    if (new_attributes == 0)
        new_attributes = FILE_ATTRIBUTE_NORMAL;
    TempSlot *s = &temp_slots[slot];
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
        random_letters(name + random_at, PLATFORM_TEMP_RANDOM);
        if (platform_before_temp_create)
            platform_before_temp_create(name);
        snprintf(temp->name, sizeof temp->name, "%s", name);
        EnterCriticalSection(&temp_lock);
        // CREATE_NEW fails on any name that exists, a link's included.
        h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, new_attributes, nullptr);
        DWORD error = GetLastError();
        if (h != INVALID_HANDLE_VALUE) {
            memcpy(s->name, name, sizeof s->name);
            s->handle = h;
            s->active = true;
        }
        LeaveCriticalSection(&temp_lock);
        if (h == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            SetLastError(error);
            if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BUFFER_OVERFLOW)
                return PLATFORM_TEMP_TOO_LONG;
            return error == ERROR_PATH_NOT_FOUND ? PLATFORM_TEMP_NO_FOLDER : PLATFORM_TEMP_NO_CREATE;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_FILE_EXISTS);
        return PLATFORM_TEMP_NO_CREATE;
    }
    temp->slot = slot;
    return 0;
}

int platform_temp_write(PlatformTemp *temp, const void *data, size_t size)
{
    HANDLE h = temp_slots[temp->slot].handle;
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
        DWORD written = 0;
        if (!WriteFile(h, at, chunk, &written, nullptr))
            return PLATFORM_TEMP_WRITE_FAILED;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return PLATFORM_TEMP_WRITE_FAILED;
        }
        at += written;
        size -= written;
    }
    return 0;
}

// Frees the slot of temp, closing and removing its file; the last error is
// kept.
static void release_slot(PlatformTemp *temp)
{
    DWORD error = GetLastError();
    TempSlot *s = &temp_slots[temp->slot];
    EnterCriticalSection(&temp_lock);
    if (s->handle != INVALID_HANDLE_VALUE)
        CloseHandle(s->handle);
    s->handle = INVALID_HANDLE_VALUE;
    DeleteFileA(s->name);
    s->active = false;
    LeaveCriticalSection(&temp_lock);
    temp->slot = -1;
    SetLastError(error);
}

int platform_temp_close(PlatformTemp *temp)
{
    TempSlot *s = &temp_slots[temp->slot];
    bool failed = !FlushFileBuffers(s->handle);
    DWORD error = GetLastError();
    EnterCriticalSection(&temp_lock);
    if (!CloseHandle(s->handle) && !failed) {
        failed = true;
        error = GetLastError();
    }
    s->handle = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&temp_lock);
    if (failed) {
        SetLastError(error);
        release_slot(temp);
        return PLATFORM_TEMP_WRITE_FAILED;
    }
    return 0;
}

int platform_temp_commit(PlatformTemp *temp, const PlatformTarget *t)
{
    TempSlot *s = &temp_slots[temp->slot];
    if (platform_before_temp_commit)
        platform_before_temp_commit(t->file);
    HANDLE h = open_for_attributes(t->file, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return t->kind == PLATFORM_TARGET_MISSING ? PLATFORM_TARGET_CHANGED : PLATFORM_TEMP_MOVE_FAILED;
        if (t->kind != PLATFORM_TARGET_MISSING)
            return PLATFORM_TARGET_CHANGED;
    } else {
        bool same = t->kind == PLATFORM_TARGET_FILE && same_file(h, t, true);
        CloseHandle(h);
        if (!same)
            return PLATFORM_TARGET_CHANGED;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a file that has
    // appeared since the check above.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (t->kind == PLATFORM_TARGET_MISSING ? 0 : MOVEFILE_REPLACE_EXISTING);
    EnterCriticalSection(&temp_lock);
    BOOL moved = MoveFileExA(s->name, t->file, flags);
    DWORD error = GetLastError();
    if (moved)
        s->active = false;
    LeaveCriticalSection(&temp_lock);
    SetLastError(error);
    if (!moved)
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? PLATFORM_TARGET_CHANGED
                                                                        : PLATFORM_TEMP_MOVE_FAILED;
    temp->slot = -1;
    return 0;
}

int platform_temp_discard(PlatformTemp *temp)
{
    if (temp->slot >= 0)
        release_slot(temp);
    return 0;
}

// ---------------------------------------------------------------------------
// Facts of the build machine, for the stamper.

FILE *platform_open_command(const char *command)
{
    return _popen(command, "r");
}

int platform_close_command(FILE *pipe)
{
    int status = _pclose(pipe);
    if (status < 0)
        return -1;
    return status & 0xFF;
}

int platform_user_name(char *out, size_t size)
{
    const char *name = getenv("USERNAME");
    if (name && *name)
        return platform_copy_text(name, out, size);
    char buffer[257]; // UNLEN + 1
    DWORD len = sizeof buffer;
    if (!GetUserNameA(buffer, &len)) {
        out[0] = 0;
        return -1;
    }
    return platform_copy_text(buffer, out, size);
}

int platform_host_name(char *out, size_t size)
{
    char buffer[256];
    DWORD len = sizeof buffer;
    if (!GetComputerNameExA(ComputerNameDnsHostname, buffer, &len)) {
        out[0] = 0;
        return -1;
    }
    return platform_copy_text(buffer, out, size);
}
