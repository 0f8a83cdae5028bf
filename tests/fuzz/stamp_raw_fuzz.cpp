// Fuzz target for the stamper's reading of a raw report: the input is the
// text of a report. Whatever it holds, the parser must give one of its
// results, and a report it takes must give fields that fit: texts
// terminated inside their fields, a format version of 1 to 4. A block built
// from such a report and written in either byte order must be found again
// with the same numbers and the sanitised texts. On Linux the found block's
// raw report is read back as well, and must give the same block again,
// where the report can carry its texts unchanged (no blanks outside the
// URLs, no "%20" inside them, nothing cut at 127 characters).
//
// The parser reports every refusal on standard error: run the campaign
// with -close_fd_mask=2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stamp/stamp_detail.h"
#include "tests/fuzz/render_sink.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "stamp_raw_fuzz: %s\n", what);
        abort();
    }
}

static StampRequest request;

// Builds the block of a request whose only source is the raw report text.
// Returns the stamper's result.
static int assemble_from(const char *text, size_t length, VersionInfoBlock *out)
{
    memset(&request, 0, sizeof request);
    stamp_clear_values(&request.values[SOURCE_RAW], "fuzz.raw");
    stamp_clear_values(&request.values[SOURCE_GIT], "--from-git");
    stamp_clear_values(&request.values[SOURCE_FACTS], "--build-facts");
    stamp_clear_values(&request.values[SOURCE_SET], "--set");
    int r = stamp_parse_raw(&request.values[SOURCE_RAW], text, length);
    switch (r) {
    case STAMP_OK:
    case STAMP_NOT_A_NUMBER:
    case STAMP_NEGATIVE:
    case STAMP_OUT_OF_RANGE:
    case STAMP_NOT_A_CHARACTER:
    case STAMP_TEXT_TOO_LONG:
    case STAMP_BAD_VERSION:
    case STAMP_UNKNOWN_KEY:
    case STAMP_NOT_A_LINE:
    case STAMP_REPEATED_KEY:
    case STAMP_NO_MEMORY:
        break;
    default:
        check(false, "a result the parser does not promise");
    }
    if (r != STAMP_OK)
        return r;
    const StampValues &v = request.values[SOURCE_RAW];
    for (const BlockField &f : block_fields) {
        const unsigned char *field = reinterpret_cast<const unsigned char *>(&v.block) + f.offset;
        if (f.show == SHOW_TEXT)
            check(memchr(field, 0, f.size) != nullptr, "text without its NUL inside the field");
    }
    check(v.block.info_vers <= 4, "format version above 4 taken");
    r = stamp_assemble(&request, out);
    check(r == STAMP_OK || r == STAMP_NOT_IN_VERSION, "a result assembling does not promise");
    if (r == STAMP_OK)
        check(out->info_vers >= 1 && out->info_vers <= 4, "block of a format version outside 1..4");
    return r;
}

#ifndef _WIN32

// Can the raw report carry this host-order, sanitised block unchanged?
static bool report_keeps_texts(const VersionInfoBlock &b)
{
    const char *plain[] = { b.revision, b.build_user, b.build_host, b.build_env, b.project_name };
    for (const char *t : plain) {
        if (strchr(t, ' '))
            return false;
    }
    for (const char *url : { b.repo_url, b.repo_root }) {
        size_t blanks = 0;
        for (const char *p = url; *p; p++)
            blanks += *p == ' ';
        if (strstr(url, "%20") || strlen(url) + 2 * blanks > 127)
            return false;
    }
    return true;
}

#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    VersionInfoBlock assembled;
    if (assemble_from(text, size, &assembled) != STAMP_OK)
        return 0;

    VersionInfoBlock sanitised = assembled;
    sanitize_block_texts(&sanitised);
    for (BlockByteOrder order : { BLOCK_LITTLE_ENDIAN, BLOCK_BIG_ENDIAN }) {
        unsigned char bytes[BLOCK_RECORD_SIZE];
        const int n = block_serialize(&assembled, order, bytes, sizeof bytes);
        check(n == block_size_for_version(assembled.info_vers), "written block of the wrong size");
        VersionInfoBlock found;
        check(take_candidate(&found, bytes, n) == n, "written block not taken");
        check(memcmp(&found, &sanitised, sizeof found) == 0, "found block differs from the one written");
    }

#ifndef _WIN32
    if (!report_keeps_texts(sanitised))
        return 0;
    const std::string report = render_to_text(render_raw, &sanitised, "fuzz.bin", 640);
    VersionInfoBlock again;
    check(assemble_from(report.data(), report.size(), &again) == STAMP_OK, "raw report of a block refused");
    check(memcmp(&again, &sanitised, sizeof again) == 0, "raw report read back gives another block");
#endif
    return 0;
}
