// Block extraction: finds the marker in a byte range through the one marker
// searcher of the process and decodes the first candidate that passes the
// checks of a block. Reading files and reporting are left to the driver.
#include "block/search_detail.h"

#include <cstring>

#include "base/base.h"

// Built by the first extract_block from the self block's marker and kept
// until the process ends. The tool is single-threaded, so no lock.
static MarkerSearcher *shared_searcher;

int take_candidate(VersionInfoBlock *out, const unsigned char *candidate, int64_t remaining)
{
    // The order of the checks decides the result for a candidate that
    // fails several of them: too few bytes for magic, version and marker
    // first, then an unsupported version even when its block would not
    // fit, and only then a block cut off by the end of the range.
    if (remaining < BLOCK_MARKER_OFFSET + BLOCK_MARKER_SIZE)
        return -1;
    if (memcmp(candidate + BLOCK_MARKER_OFFSET, block_marker(), BLOCK_MARKER_SIZE) != 0)
        return 0;
    const uint32_t magic = load_u32(candidate);
    const bool opposite = magic == swap_u32(block_host_magic());
    if (magic != block_host_magic() && !opposite)
        return 0;
    uint32_t info_vers = load_u32(candidate + 4);
    // Zero reads the same in both orders, so it is tested before reversal.
    if (info_vers == 0)
        return 0;
    if (opposite)
        info_vers = swap_u32(info_vers);
    if (info_vers > block_max_version()) {
        out->info_vers = info_vers;
        return -2;
    }
    const int size = block_size_for_version(info_vers);
    if (size > remaining)
        return -1;
    // The fields that older formats lack read as zero, whatever the caller
    // left in the record.
    unsigned char *record = reinterpret_cast<unsigned char *>(out);
    const size_t tail = offsetof(VersionInfoBlock, build_sec); /* 596 */
    memset(record + tail, 0, BLOCK_RECORD_SIZE - tail);
    memcpy(record, candidate, size);
    block_to_host_order(out);
    sanitize_block_texts(out);
    return size;
}

const MarkerSearcher *marker_searcher()
{
    if (!shared_searcher)
        shared_searcher = searcher_create(block_marker(), BLOCK_MARKER_SIZE);
    return shared_searcher;
}

int64_t extract_block(const unsigned char *range, int64_t length, VersionInfoBlock *out)
{
    return extract_block_from(range, length, 0, out);
}

int64_t extract_block_from(const unsigned char *range, int64_t length, int64_t no_marker_before,
                           VersionInfoBlock *out, bool *cut_off, int64_t *taken_at)
{
    bool cut = false;
    const MarkerSearcher *s = marker_searcher();
    if (!s)
        return SCAN_NO_MEMORY;
    // The first occurrence at or after no_marker_before is the first of the
    // whole range, since none begins before it.
    int64_t at = searcher_find(s, range + no_marker_before, length - no_marker_before);
    if (at >= 0)
        at += no_marker_before;
    for (; at >= 0; at = searcher_find_next(s, range, length, at)) {
        // A marker in the first 8 bytes would put its block's start before
        // the range (for the driver, inside the block just taken).
        const int64_t candidate = at - BLOCK_MARKER_OFFSET;
        if (candidate < 0)
            continue;
        const int taken = take_candidate(out, range + candidate, length - candidate);
        // A block that the end of the range cuts off may be a fragment, or
        // a block whose header claims too much: a whole block behind its
        // marker is still found.
        if (taken == -1) {
            cut = true;
            continue;
        }
        if (taken != 0) {
            if (cut_off)
                *cut_off = cut;
            if (taken_at)
                *taken_at = candidate;
            return taken < 0 ? taken : candidate + taken;
        }
    }
    if (cut_off)
        *cut_off = cut;
    return SCAN_NONE;
}

void extract_forget_searcher()
{
    tool_free(shared_searcher);
    shared_searcher = nullptr;
}
