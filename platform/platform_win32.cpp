// The platform calls on Windows: each maps onto the kernel function that
// delivers it. Nothing here allocates except FormatMessageA, whose text the
// caller releases through platform_release_error_text.
#include "platform/platform.h"
#include "platform/platform_common.h"

#include <windows.h>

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

int platform_read(PlatformFile file, void *buffer, uint32_t size, uint32_t *delivered)
{
    // ReadFile sets the count to 0 before it starts, so a failed read
    // reports 0 bytes.
    DWORD got = 0;
    BOOL ok = ReadFile(handle_of(file), buffer, size, &got, nullptr);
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
// Writing files into place and facts of the build machine, for the stamper.

int platform_replace_file(const char *from, const char *to)
{
    // rename() will not replace an existing file on Windows; this will.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

int platform_run_capture(const char *command, char *out, size_t size)
{
    out[0] = 0;
    FILE *pipe = _popen(command, "r");
    if (!pipe)
        return -1;
    bool fitted = platform_read_all(pipe, out, size);
    int status = _pclose(pipe);
    if (!fitted || status < 0)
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
