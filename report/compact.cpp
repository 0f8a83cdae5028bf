// The compact report: one line per block.
#include "report/report.h"

void render_compact(const VersionInfoBlock *, const char *, uint32_t)
{
}
