// Fuzz target for block extraction over arbitrary bytes, run the way the
// driver's -a loop runs it: each call on the rest of the input, the offset
// advanced by each positive result while it is below the input's length,
// and again from a later start where no marker comes before it, and over
// shorter parts of the rest, as the loader does while the file arrives: a
// part whose result no cut-off candidate comes before gives the same result
// as the whole rest.
// Every result and every returned block must keep the extraction's
// promises; the input itself must stay unchanged (libFuzzer checks that).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "block/block.h"
#include "tests/support/naive_search.h"

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "extract_fuzz: %s\n", what);
        abort();
    }
}

static const unsigned char UNTOUCHED = 0xA5;

static bool all_untouched(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (p[i] != UNTOUCHED)
            return false;
    }
    return true;
}

// A sanitised text field: NUL in its last byte, and every byte, those after
// the first NUL included, either NUL or 32..127.
static void check_text(const char *field, int size)
{
    check(field[size - 1] == 0, "text field without NUL in its last byte");
    for (int i = 0; i < size; i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        check(c == 0 || (c >= 32 && c <= 127), "unsanitised byte in a text field");
    }
}

static void check_block(const VersionInfoBlock &b, int64_t result, const unsigned char *range)
{
    check(b.info_vers >= 1 && b.info_vers <= 4, "block of format version outside 1..4");
    check(b.magic == BLOCK_MAGIC, "block magic not in host order");
    check(memcmp(b.marker, block_marker(), BLOCK_MARKER_SIZE) == 0, "block without the marker");
    const int size = block_size_for_version(b.info_vers);
    check(result >= size, "block ends before its own size");
    check(memcmp(range + result - size + BLOCK_MARKER_OFFSET, block_marker(), BLOCK_MARKER_SIZE) == 0,
          "result does not point just past a block in the range");
    check_text(b.revision, BLOCK_REVISION_SIZE);
    check_text(b.repo_url, BLOCK_URL_SIZE);
    check_text(b.repo_root, BLOCK_URL_SIZE);
    check_text(b.build_user, BLOCK_USER_SIZE);
    check_text(b.build_host, BLOCK_HOST_SIZE);
    check_text(b.build_env, BLOCK_ENV_SIZE);
    check_text(b.project_name, BLOCK_PROJECT_SIZE);
    // The fields that the format version lacks read as zero.
    const unsigned char *record = reinterpret_cast<const unsigned char *>(&b);
    for (int i = size; i < BLOCK_RECORD_SIZE; i++)
        check(record[i] == 0, "field beyond the format version is not zero");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int64_t length = static_cast<int64_t>(size);
    int64_t offset = 0;
    while (offset < length) {
        const unsigned char *range = data + offset;
        const int64_t rest = length - offset;
        VersionInfoBlock out;
        memset(&out, UNTOUCHED, sizeof out);
        const int64_t result = extract_block(range, rest, &out);
        const unsigned char *record = reinterpret_cast<const unsigned char *>(&out);

        // A caller that knows where the first marker begins, as the loader
        // does, may start the search there, or anywhere before: the result
        // and the block are the same.
        const std::vector<int64_t> markers = naive_find_all(block_marker(), BLOCK_MARKER_SIZE, range, rest);
        const int64_t clear = markers.empty() ? rest : markers[0];
        for (int64_t from : { clear, clear / 2 }) {
            VersionInfoBlock again;
            memset(&again, UNTOUCHED, sizeof again);
            check(extract_block_from(range, rest, from, &again) == result, "a search from a later start differs");
            check(memcmp(&again, &out, sizeof out) == 0, "a search from a later start gives another block");
        }

        // Parts of the rest: a third, a half, all but one byte.
        for (int64_t part : { rest / 3, rest / 2, rest - 1 }) {
            if (part <= 0)
                continue;
            VersionInfoBlock early;
            memset(&early, UNTOUCHED, sizeof early);
            bool cut_off = false;
            const int64_t got = extract_block_from(range, part, 0, &early, &cut_off);
            if ((got > 0 || got == SCAN_UNSUPPORTED) && !cut_off) {
                check(got == result, "a part without a cut-off candidate gives another result");
                check(memcmp(&early, &out, sizeof out) == 0, "a part without a cut-off candidate gives another block");
            }
        }

        if (result == SCAN_NONE) {
            check(all_untouched(record, sizeof out), "output written without a block");
            break;
        }
        if (result == SCAN_UNSUPPORTED) {
            check(out.info_vers > block_max_version(), "unsupported format version within 1..4");
            check(all_untouched(record, offsetof(VersionInfoBlock, info_vers)) &&
                      all_untouched(record + offsetof(VersionInfoBlock, marker),
                                    sizeof out - offsetof(VersionInfoBlock, marker)),
                  "more than info_vers written for an unsupported block");
            break;
        }
        check(result >= 596 && result <= rest, "result outside the range");
        check_block(out, result, range);
        offset += result;
    }
    return 0;
}
