// The nice report: one labelled line per property of a block.
#include "report/report.h"

void render_nice(const VersionInfoBlock *, const char *, uint32_t)
{
}
