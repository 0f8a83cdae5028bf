// The diagnostic channel that both programs write their messages to.
#include "base/base.h"

#include <cstdarg>
#include <cstdio>

void report_diagnostic(const char *format, ...)
{
    va_list ap;
    fflush(stdout);
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fflush(stderr);
}
