// The raw report: one "key<TAB>value" line per field of a block, for scripts.
#include "report/report.h"

void render_raw(const VersionInfoBlock *, const char *, uint32_t)
{
}
