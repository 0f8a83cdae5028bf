// Version-information blocks: the record and its layout, the self block, the
// byte-order and text conversions, the marker searcher, the extraction, and
// the field table and writer for those who write blocks. Exports
// VersionInfoBlock and the BLOCK_* constants; the self block
// (voredavodi_self_block, read_self_block, block_marker, block_host_magic,
// block_max_version); block_size_for_version, block_to_host_order,
// sanitize_text and sanitize_block_texts; MarkerSearcher with
// searcher_create, searcher_find and searcher_find_next; the SCAN_* results
// with extract_block, extract_block_from, marker_searcher and
// take_candidate; BlockField with block_fields, block_field_by_key and
// block_serialize. What only the tests use is in block/search_detail.h.
// Nothing here prints or touches files; only the searchers allocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/base.h"

// The block magic as it reads when the writer's byte order is the host's,
// and as it reads when the writer used the other order.
constexpr uint32_t BLOCK_MAGIC = 0xBE020304u;
constexpr uint32_t BLOCK_MAGIC_SWAPPED = 0x040302BEu;

constexpr int BLOCK_MARKER_SIZE = 16;
constexpr int BLOCK_MARKER_OFFSET = 8;
constexpr int BLOCK_RECORD_SIZE = 640;

// Sizes of the text fields, shared by the record, the sanitiser and the
// writers of blocks.
constexpr int BLOCK_REVISION_SIZE = 32;
constexpr int BLOCK_URL_SIZE = 128;
constexpr int BLOCK_USER_SIZE = 16;
constexpr int BLOCK_HOST_SIZE = 64;
constexpr int BLOCK_ENV_SIZE = 128;
constexpr int BLOCK_PROJECT_SIZE = 32;

// One version-information block as held in memory: always the full 640-byte
// layout, whatever the format version, with the fields that the version lacks
// set to zero. Field names are the raw report's keys. The record is never laid
// over file data: blocks are copied out with memcpy and converted in place.
struct VersionInfoBlock {
    uint32_t magic;                         /*   0 */
    uint32_t info_vers;                     /*   4 */
    unsigned char marker[BLOCK_MARKER_SIZE]; /*   8 */
    char revision[BLOCK_REVISION_SIZE];     /*  24 */
    uint32_t last_changed_rev;              /*  56 */
    uint32_t last_changed_year;             /*  60 */
    uint32_t last_changed_month;            /*  64 */
    uint32_t last_changed_day;              /*  68 */
    uint32_t local_modifications;           /*  72 */
    uint32_t local_split;                   /*  76 */
    uint32_t local_mixed_rev;               /*  80 */
    char repo_url[BLOCK_URL_SIZE];          /*  84 */
    char repo_root[BLOCK_URL_SIZE];         /* 212 */
    char build_user[BLOCK_USER_SIZE];       /* 340 */
    char build_host[BLOCK_HOST_SIZE];       /* 356 */
    char build_env[BLOCK_ENV_SIZE];         /* 420 */
    uint32_t build_year;                    /* 548 */
    uint32_t build_month;                   /* 552 */
    uint32_t build_day;                     /* 556 */
    uint32_t rel_type;                      /* 560 */
    uint32_t rel_base_rev;                  /* 564 */
    uint32_t rel_year;                      /* 568 */
    uint32_t rel_month;                     /* 572 */
    uint32_t rel_servicepack;               /* 576 */
    uint32_t api_last_changed;              /* 580 */
    uint32_t tvx_driver_ver;                /* 584 */
    uint32_t qln_abi_ver;                   /* 588 */
    uint32_t debug_compilation;             /* 592 */
    uint32_t build_sec;                     /* 596  format version 2 */
    char project_name[BLOCK_PROJECT_SIZE];  /* 600  format version 2 */
    uint32_t version_group;                 /* 632  format version 3 */
    uint32_t rel_candidate;                 /* 636  format version 4 */
};

static_assert(sizeof(VersionInfoBlock) == BLOCK_RECORD_SIZE, "block record is 640 bytes");
static_assert(offsetof(VersionInfoBlock, magic) == 0);
static_assert(offsetof(VersionInfoBlock, info_vers) == 4);
static_assert(offsetof(VersionInfoBlock, marker) == BLOCK_MARKER_OFFSET);
static_assert(offsetof(VersionInfoBlock, revision) == 24);
static_assert(offsetof(VersionInfoBlock, last_changed_rev) == 56);
static_assert(offsetof(VersionInfoBlock, last_changed_year) == 60);
static_assert(offsetof(VersionInfoBlock, last_changed_month) == 64);
static_assert(offsetof(VersionInfoBlock, last_changed_day) == 68);
static_assert(offsetof(VersionInfoBlock, local_modifications) == 72);
static_assert(offsetof(VersionInfoBlock, local_split) == 76);
static_assert(offsetof(VersionInfoBlock, local_mixed_rev) == 80);
static_assert(offsetof(VersionInfoBlock, repo_url) == 84);
static_assert(offsetof(VersionInfoBlock, repo_root) == 212);
static_assert(offsetof(VersionInfoBlock, build_user) == 340);
static_assert(offsetof(VersionInfoBlock, build_host) == 356);
static_assert(offsetof(VersionInfoBlock, build_env) == 420);
static_assert(offsetof(VersionInfoBlock, build_year) == 548);
static_assert(offsetof(VersionInfoBlock, build_month) == 552);
static_assert(offsetof(VersionInfoBlock, build_day) == 556);
static_assert(offsetof(VersionInfoBlock, rel_type) == 560);
static_assert(offsetof(VersionInfoBlock, rel_base_rev) == 564);
static_assert(offsetof(VersionInfoBlock, rel_year) == 568);
static_assert(offsetof(VersionInfoBlock, rel_month) == 572);
static_assert(offsetof(VersionInfoBlock, rel_servicepack) == 576);
static_assert(offsetof(VersionInfoBlock, api_last_changed) == 580);
static_assert(offsetof(VersionInfoBlock, tvx_driver_ver) == 584);
static_assert(offsetof(VersionInfoBlock, qln_abi_ver) == 588);
static_assert(offsetof(VersionInfoBlock, debug_compilation) == 592);
static_assert(offsetof(VersionInfoBlock, build_sec) == 596);
static_assert(offsetof(VersionInfoBlock, project_name) == 600);
static_assert(offsetof(VersionInfoBlock, version_group) == 632);
static_assert(offsetof(VersionInfoBlock, rel_candidate) == 636);

// The program's own block: BLOCK_RECORD_SIZE bytes in the host's byte
// order, written at build time by the stamper (cmake/self_block.cmake). It
// is the one place in an executable that holds the marker's bytes, and the
// reference for the host-order magic and the highest supported format
// version.
extern "C" const unsigned char voredavodi_self_block[BLOCK_RECORD_SIZE];

// Copies the self block into out as it is (host order; its texts are the
// stamper's, printable already).
void read_self_block(VersionInfoBlock *out);

// The 16 marker bytes, the host-order magic and the highest supported format
// version, all read from the self block.
const unsigned char *block_marker();
uint32_t block_host_magic();
uint32_t block_max_version();

// Returns the size in bytes of a block of format version 1 to 4: 596, 632,
// 636 or 640. Any other version returns -1.
int block_size_for_version(uint32_t info_vers);

// Converts a block copied out of a file from the writer's byte order to the
// host's, in place. A block whose magic already reads BLOCK_MAGIC is left as
// it is. Otherwise info_vers is reversed first; when it then names a version
// above the highest supported one, nothing else is touched. Only the words
// that the block's format version holds are reversed; texts and the marker
// never are.
void block_to_host_order(VersionInfoBlock *b);

// Makes one text field printable, in place: the last byte (index size - 1)
// becomes NUL, then every byte of the field, those after the first NUL
// included, is mapped: NUL stays, TAB becomes a space, 32..127 stay, every
// other byte becomes '.'. size must be at least 1.
void sanitize_text(char *field, int size);

// Applies sanitize_text to every text field of a host-order block; to
// project_name only when info_vers is above 1.
void sanitize_block_texts(VersionInfoBlock *b);

// ---------------------------------------------------------------------------
// Finding blocks: the Boyer-Moore searcher and the extraction.
//
// Ranges, positions and scan results are signed 64-bit, so that files of up
// to 4 GiB - 1 bytes are searched whole.

// A Boyer-Moore searcher for one pattern of 1 to 256 bytes, defined in
// search.cpp. The pattern is referred to, not copied. A search allocates
// nothing and changes nothing, so one searcher serves any number of ranges.
struct MarkerSearcher;

// Builds a searcher for the m bytes at pattern, which must stay valid for
// the searcher's life. Returns null when m is below 1 or above 256, or when
// its storage cannot be had. The storage comes from one tool_alloc; the
// caller may release it with tool_free.
MarkerSearcher *searcher_create(const unsigned char *pattern, int m);

// Returns the position of the first occurrence of the pattern that lies
// wholly inside the length bytes at range, or -1 (always -1 when length is
// below the pattern's length). The range is only read.
int64_t searcher_find(const MarkerSearcher *s, const unsigned char *range, int64_t length);

// Returns the position of the first occurrence at or after previous plus the
// full-match shift (the closest one occurrence can follow another), counted
// from the same range start, or -1. previous is a position that
// searcher_find or searcher_find_next returned for the range; a negative one
// gives -1. Starting from searcher_find and calling this with each result
// until -1 yields every occurrence, overlapping ones included, in order.
int64_t searcher_find_next(const MarkerSearcher *s, const unsigned char *range, int64_t length,
                           int64_t previous);

// Results of extract_block besides a positive end offset.
constexpr int64_t SCAN_NONE = -1;        // no block in the range
constexpr int64_t SCAN_UNSUPPORTED = -2; // a block of a format above the highest supported
constexpr int64_t SCAN_NO_MEMORY = -3;   // the shared searcher could not be built

// Searches length bytes at range for the first block and decodes it into
// out (host order, sanitised texts, all 640 bytes written). Each marker
// occurrence, in order, gives a candidate 8 bytes before it (none when that
// lies before the range), checked by take_candidate. A candidate whose
// block the end of the range cuts off is passed over like any other that
// is no block, and the search goes on after its marker. Returns the offset
// just past the first block taken (candidate position plus block size, at
// least 596); SCAN_UNSUPPORTED, with only out->info_vers written, when a
// candidate of a format above the highest supported comes first; SCAN_NONE
// when no candidate passes; or SCAN_NO_MEMORY when the shared searcher,
// built on the first call and kept for the process, could not be built (a
// later call tries again). Nothing of out is written for SCAN_NONE and
// SCAN_NO_MEMORY. The range is only read.
int64_t extract_block(const unsigned char *range, int64_t length, VersionInfoBlock *out);

// extract_block for a caller that knows that no marker occurrence begins
// in the first no_marker_before bytes of the range (0 to length): the
// search starts there. The result is the one extract_block gives.
// When cut_off is given, *cut_off tells whether a candidate before the
// result (for SCAN_NONE: any candidate) was passed over only because the
// end of the range cut its block off. A caller that has only the start of
// its data learns so whether more data could change the result: without
// such a candidate, a block taken or SCAN_UNSUPPORTED is what every longer
// range gives as well. When taken_at is given, it receives the position of
// the candidate that gave a block or SCAN_UNSUPPORTED (else it is left as it
// is).
int64_t extract_block_from(const unsigned char *range, int64_t length, int64_t no_marker_before,
                           VersionInfoBlock *out, bool *cut_off = nullptr, int64_t *taken_at = nullptr);

// Returns the shared searcher of the extraction, for the marker, building it
// on the first call; null when its storage cannot be had (a later call
// tries again). It lives until the process ends.
const MarkerSearcher *marker_searcher();

// Checks one candidate that has remaining bytes up to the end of its range
// and, when it is a block, decodes it into out. The checks, in this order:
// fewer than 24 bytes remain: -1; no marker at offset 8, a magic that reads
// neither way, or format version 0: 0 (no block); a format version above
// the highest supported, in the magic's byte order: -2 with only
// out->info_vers written, whether or not the block would fit; a block
// longer than remaining: -1. Otherwise out receives the block, its missing
// tail zeroed, converted and sanitised, and the block's size is returned.
// out is untouched for -1 and 0.
int take_candidate(VersionInfoBlock *out, const unsigned char *candidate, int64_t remaining);

// ---------------------------------------------------------------------------
// The field table and the writer: the layout seen from the side of those who
// write blocks (the stamper, the build's self block, test fixtures).

// How the raw report shows a field, and so how a writer reads its value.
enum BlockFieldShow {
    SHOW_SIGNED,   // "%d"
    SHOW_UNSIGNED, // "%u"
    SHOW_HEX,      // "0x%x"
    SHOW_CHAR,     // one character, or \xNN for values outside 32..127
    SHOW_TEXT,     // a NUL-terminated text of at most size - 1 characters
};

struct BlockField {
    const char *key;     // the raw report's key, also the record's member name
    int offset;          // byte offset in the block
    int size;            // 4 for numbers; the field size for texts
    BlockFieldShow show;
    uint32_t since;      // the first format version that holds the field
};

// Every field of the layout but the magic and the marker, in file order.
constexpr int BLOCK_FIELD_COUNT = 30;
extern const BlockField block_fields[BLOCK_FIELD_COUNT];

// Returns the row of the field named key, or a null pointer.
const BlockField *block_field_by_key(const char *key);

// The writer's byte order.
enum BlockByteOrder { BLOCK_LITTLE_ENDIAN, BLOCK_BIG_ENDIAN };

// Writes the file form of the host-order block b (format version
// b->info_vers, 1 to 4) into out in the given byte order: the magic, the
// marker of the self block, then every field that the version holds.
// Returns the number of bytes written (the block size), or -1 when
// info_vers is not 1..4 or out_size is smaller than the block.
int block_serialize(const VersionInfoBlock *b, BlockByteOrder order, unsigned char *out, size_t out_size);
