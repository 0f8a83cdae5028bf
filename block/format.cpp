// The block record's conversions: format-version sizes, byte-order reversal
// of a copied block and text sanitising. Finding blocks in file data is left
// to search.cpp and extract.cpp.
#include "block/block.h"

#include <cstring>

void read_self_block(VersionInfoBlock *out)
{
    memcpy(out, voredavodi_self_block, BLOCK_RECORD_SIZE);
}

const unsigned char *block_marker() { return voredavodi_self_block + BLOCK_MARKER_OFFSET; }

uint32_t block_host_magic() { return load_u32(voredavodi_self_block); }

uint32_t block_max_version() { return load_u32(voredavodi_self_block + offsetof(VersionInfoBlock, info_vers)); }

int block_size_for_version(uint32_t info_vers)
{
    switch (info_vers) {
    case 1: return 596;
    case 2: return 632;
    case 3: return 636;
    case 4: return 640;
    default: return -1;
    }
}

// Reverses count consecutive 32-bit words starting at byte offset off.
static void swap_words(VersionInfoBlock *b, size_t off, int count)
{
    unsigned char *p = reinterpret_cast<unsigned char *>(b) + off;
    for (int i = 0; i < count; i++, p += 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        w = swap_u32(w);
        memcpy(p, &w, 4);
    }
}

void block_to_host_order(VersionInfoBlock *b)
{
    if (b->magic == block_host_magic())
        return;
    b->info_vers = swap_u32(b->info_vers);
    // A format this tool does not know may lay out its words differently:
    // leave them, and the magic, as the writer stored them.
    if (b->info_vers > block_max_version())
        return;
    b->magic = swap_u32(b->magic);
    // marker, revision: bytes, left alone
    swap_words(b, offsetof(VersionInfoBlock, last_changed_rev), 7);   /* 56..80 */
    // repo_url, repo_root, build_user, build_host, build_env: bytes, left alone
    swap_words(b, offsetof(VersionInfoBlock, build_year), 12);        /* 548..592 */
    if (b->info_vers > 1)
        b->build_sec = swap_u32(b->build_sec);
    // project_name: bytes, left alone
    if (b->info_vers > 2)
        b->version_group = swap_u32(b->version_group);
    if (b->info_vers > 3)
        b->rel_candidate = swap_u32(b->rel_candidate);
}

void sanitize_text(char *field, int size)
{
    field[size - 1] = 0;
    // Every byte is mapped by selection rather than by branches, so that the
    // compiler can map many at once: this runs over some 500 bytes of every
    // block taken, which counts when a run takes thousands of blocks.
    for (int i = 0; i < size; i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        unsigned char kept = (c == 0 || (c >= 32 && c <= 127)) ? c : '.';
        field[i] = static_cast<char>(c == 9 ? ' ' : kept);
    }
}

void sanitize_block_texts(VersionInfoBlock *b)
{
    sanitize_text(b->revision, BLOCK_REVISION_SIZE);
    sanitize_text(b->repo_url, BLOCK_URL_SIZE);
    sanitize_text(b->repo_root, BLOCK_URL_SIZE);
    sanitize_text(b->build_user, BLOCK_USER_SIZE);
    sanitize_text(b->build_host, BLOCK_HOST_SIZE);
    sanitize_text(b->build_env, BLOCK_ENV_SIZE);
    if (b->info_vers > 1)
        sanitize_text(b->project_name, BLOCK_PROJECT_SIZE);
}
