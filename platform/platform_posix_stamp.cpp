// The platform calls of the stamper on Linux: writing files into place and
// facts of the build machine. They live apart from platform_posix.cpp so
// that the tool, linked statically, never takes in the C library's user
// database look-up: in a static executable that needs at run time the shared
// libraries of the very C library it was built with, and the linker warns.
#include "platform/platform.h"
#include "platform/platform_common.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int platform_replace_file(const char *from, const char *to)
{
    struct stat st;
    if (stat(to, &st) == 0 && chmod(from, st.st_mode & 07777) != 0)
        return -1;
    return rename(from, to) == 0 ? 0 : -1;
}

int platform_run_capture(const char *command, char *out, size_t size)
{
    out[0] = 0;
    FILE *pipe = popen(command, "r");
    if (!pipe)
        return -1;
    bool fitted = platform_read_all(pipe, out, size);
    int status = pclose(pipe);
    if (!fitted || status == -1 || !WIFEXITED(status))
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
