// Block extraction: turns a byte range into decoded blocks, through the one
// marker searcher of the process.
#include "block/block.h"

int64_t extract_block(const unsigned char *, int64_t, VersionInfoBlock *)
{
    return SCAN_NONE;
}
