// The block layout as a table of fields, for the writers of blocks: the
// stamper, the build and the test fixtures. The reader decodes with the
// record and its own explicit conversions in format.cpp.
#include "block/block.h"

#include <cstring>

// Builds one table entry from a member name: its name as the key, its byte offset and size in
// VersionInfoBlock, how it is shown, and the first format version that holds it.
#define FIELD(name, show, since) \
    { #name, (int)offsetof(VersionInfoBlock, name), (int)sizeof(VersionInfoBlock::name), show, since }

// The "since" values agree with the version tests in block_to_host_order: build_sec from version
// 2, version_group from 3, rel_candidate from 4.
const BlockField block_fields[BLOCK_FIELD_COUNT] = {
    FIELD(info_vers, SHOW_SIGNED, 1),
    FIELD(revision, SHOW_TEXT, 1),
    FIELD(last_changed_rev, SHOW_UNSIGNED, 1),
    FIELD(last_changed_year, SHOW_SIGNED, 1),
    FIELD(last_changed_month, SHOW_SIGNED, 1),
    FIELD(last_changed_day, SHOW_SIGNED, 1),
    FIELD(local_modifications, SHOW_SIGNED, 1),
    FIELD(local_split, SHOW_SIGNED, 1),
    FIELD(local_mixed_rev, SHOW_SIGNED, 1),
    FIELD(repo_url, SHOW_TEXT, 1),
    FIELD(repo_root, SHOW_TEXT, 1),
    FIELD(build_user, SHOW_TEXT, 1),
    FIELD(build_host, SHOW_TEXT, 1),
    FIELD(build_env, SHOW_TEXT, 1),
    FIELD(build_year, SHOW_UNSIGNED, 1),
    FIELD(build_month, SHOW_SIGNED, 1),
    FIELD(build_day, SHOW_SIGNED, 1),
    FIELD(rel_type, SHOW_CHAR, 1),
    FIELD(rel_base_rev, SHOW_SIGNED, 1),
    FIELD(rel_year, SHOW_SIGNED, 1),
    FIELD(rel_month, SHOW_SIGNED, 1),
    FIELD(rel_servicepack, SHOW_SIGNED, 1),
    FIELD(api_last_changed, SHOW_UNSIGNED, 1),
    FIELD(tvx_driver_ver, SHOW_HEX, 1),
    FIELD(qln_abi_ver, SHOW_HEX, 1),
    FIELD(debug_compilation, SHOW_SIGNED, 1),
    FIELD(build_sec, SHOW_SIGNED, 2),
    FIELD(project_name, SHOW_TEXT, 2),
    FIELD(version_group, SHOW_SIGNED, 3),
    FIELD(rel_candidate, SHOW_SIGNED, 4),
};

#undef FIELD

// Linear scan with exact, case-sensitive comparison; an unknown key gives null.
const BlockField *block_field_by_key(const char *key)
{
    for (const BlockField &f : block_fields) {
        if (strcmp(f.key, key) == 0)
            return &f;
    }
    return nullptr;
}

// The result does not depend on the host's own order; for example, 0x01020304 is stored as 04 03
// 02 01 in little-endian order and as 01 02 03 04 otherwise.
static void store_u32(unsigned char *p, uint32_t v, BlockByteOrder order)
{
    if (order == BLOCK_LITTLE_ENDIAN) {
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)(v >> 8);
        p[2] = (unsigned char)(v >> 16);
        p[3] = (unsigned char)(v >> 24);
    } else {
        p[0] = (unsigned char)(v >> 24);
        p[1] = (unsigned char)(v >> 16);
        p[2] = (unsigned char)(v >> 8);
        p[3] = (unsigned char)v;
    }
}

// Returns the number of bytes written, or -1 when info_vers names no known format or out_size is
// too small. For example, version 2 needs 632 bytes.
int block_serialize(const VersionInfoBlock *b, BlockByteOrder order, unsigned char *out, size_t out_size)
{
    int size = block_size_for_version(b->info_vers);
    if (size < 0 || out_size < (size_t)size)
        return -1;
    const unsigned char *record = reinterpret_cast<const unsigned char *>(b);
    store_u32(out, BLOCK_MAGIC, order);
    memcpy(out + BLOCK_MARKER_OFFSET, block_marker(), BLOCK_MARKER_SIZE);
    // Fields newer than the block's version are skipped, so a version 1 block writes nothing from
    // build_sec (offset 596) onward.
    for (const BlockField &f : block_fields) {
        if (f.since > b->info_vers)
            continue;
        // Text is copied byte for byte, since byte order does not apply to it; every other field
        // is one 32-bit word, stored in the requested order.
        if (f.show == SHOW_TEXT) {
            memcpy(out + f.offset, record + f.offset, f.size);
        } else {
            uint32_t v;
            memcpy(&v, record + f.offset, 4);
            store_u32(out + f.offset, v, order);
        }
    }
    return size;
}
