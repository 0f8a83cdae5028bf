// Test fixtures: blocks from field values, written in either byte order.
#include "tests/support/block_writer.h"

#include <cstdlib>
#include <cstring>

// Clears the whole field, then copies at most size - 1 bytes, so the text always ends in a NUL and
// longer text is cut short.
static void put_text(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    strncpy(field, text, size - 1);
}

VersionInfoBlock sample_block()
{
    VersionInfoBlock b;
    // Zeroing first leaves padding and every field not set below at zero.
    memset(&b, 0, sizeof b);
    b.magic = BLOCK_MAGIC;
    b.info_vers = 4;
    memcpy(b.marker, block_marker(), BLOCK_MARKER_SIZE);
    put_text(b.revision, sizeof b.revision, "128638");
    b.last_changed_rev = 128638;
    b.last_changed_year = 2020;
    b.last_changed_month = 9;
    b.last_changed_day = 10;
    put_text(b.repo_url, sizeof b.repo_url, "repo/tags/fw");
    put_text(b.repo_root, sizeof b.repo_root, "repo");
    put_text(b.build_user, sizeof b.build_user, "builder");
    put_text(b.build_host, sizeof b.build_host, "host1");
    put_text(b.build_env, sizeof b.build_env, "env 1.0");
    b.build_year = 2020;
    b.build_month = 9;
    b.build_day = 14;
    b.rel_type = 'R';
    b.rel_base_rev = 128638;
    b.rel_year = 2020;
    b.rel_month = 9;
    b.tvx_driver_ver = 0x12;
    b.qln_abi_ver = 0x300;
    // 45296 seconds is 12 * 3600 + 34 * 60 + 56, that is 12:34:56.
    b.build_sec = 45296;
    put_text(b.project_name, sizeof b.project_name, "fwtool");
    return b;
}

static bool parse_number(const std::string &text, uint32_t *out)
{
    if (text.empty())
        return false;
    const char *s = text.c_str();
    char *end = nullptr;
    // Text starting with '-' is read as signed decimal. Other text goes through strtoull base 0,
    // so decimal, 0x hexadecimal and leading-0 octal are accepted.
    long long v = (s[0] == '-') ? strtoll(s, &end, 10) : (long long)strtoull(s, &end, 0);
    // Rejects trailing characters and anything outside INT32_MIN to UINT32_MAX. For example, "-1"
    // passes and is stored as 0xFFFFFFFF.
    if (*end != 0 || v < INT32_MIN || v > (long long)UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool set_block_field(VersionInfoBlock *b, const std::string &key, const std::string &value)
{
    const BlockField *f = block_field_by_key(key.c_str());
    if (!f)
        return false;
    unsigned char *field = reinterpret_cast<unsigned char *>(b) + f->offset;
    if (f->show == SHOW_TEXT) {
        // Fixtures may fill a field to its last byte or put bytes behind a
        // NUL, so the value is copied as it is, up to the field's size.
        memset(field, 0, f->size);
        memcpy(field, value.data(), value.size() < (size_t)f->size ? value.size() : f->size);
        return true;
    }
    uint32_t v;
    // A single non-digit character such as "R" is stored as its character code. A lone digit such
    // as "7" falls through and is parsed as the number 7.
    if (f->show == SHOW_CHAR && value.size() == 1 && !(value[0] >= '0' && value[0] <= '9'))
        v = static_cast<unsigned char>(value[0]);
    else if (!parse_number(value, &v))
        return false;
    // Every non-text field is stored as a 4-byte host-order word.
    memcpy(field, &v, 4);
    return true;
}

std::vector<unsigned char> write_block(const VersionInfoBlock &b, BlockByteOrder order)
{
    std::vector<unsigned char> out(BLOCK_RECORD_SIZE);
    // A negative result means serializing failed and gives an empty vector. Otherwise the vector
    // is trimmed to the bytes actually written.
    int n = block_serialize(&b, order, out.data(), out.size());
    out.resize(n < 0 ? 0 : n);
    return out;
}
