// The software-version-only report: one version string per block, nothing
// else, so that a script can read one version per line.
#include "report/report.h"

#include <cstdio>

#include "text/text.h"

void render_sw_version(const VersionInfoBlock *b, const char *, uint32_t)
{
    char version[64];
    printf("%s\n", format_sw_version(version, sizeof version, b));
}
