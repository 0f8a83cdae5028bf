// The raw report: one "key<TAB>value" line per field of a block, for
// scripts. Spaces in texts are rewritten, and control bytes in the file
// name escaped, so every value is one token on its line.
#include "report/report.h"

#include <cstdio>
#include <cstring>

char *replace_char(char *dst, size_t capacity, const char *src, char ch, const char *replacement)
{
    size_t limit = capacity - 1, n = 0;
    for (const char *s = src; *s && n < limit; s++) {
        if (*s != ch) {
            dst[n++] = *s;
            continue;
        }
        // The last replacement may be cut in the middle by the limit.
        for (const char *r = replacement; *r && n < limit; r++)
            dst[n++] = *r;
    }
    dst[n] = 0;
    return dst;
}

// The raw report, with the filename value cut at 127 characters as every
// rewritten value is, or whole.
static void render_raw_body(const VersionInfoBlock *b, const char *name, uint32_t file_size, bool whole_name)
{
    char text[128]; // one rewritten value at a time

    if (whole_name) {
        // Pieces of 42 bytes, whose escaped form (3 characters a byte at
        // most) always fits the buffer whole.
        printf("filename\t");
        char piece[43];
        for (size_t done = 0, len = strlen(name); done < len; done += sizeof piece - 1) {
            const size_t n = len - done < sizeof piece - 1 ? len - done : sizeof piece - 1;
            memcpy(piece, name + done, n);
            piece[n] = '\0';
            printf("%s", escape_name(text, sizeof text, piece));
        }
        printf("\n");
    } else {
        printf("filename\t%s\n", escape_name(text, sizeof text, name));
    }
    printf("filesize\t%u\n", file_size);
    // The block reaches the report in host order, so this names the host's
    // byte order.
    printf("info_endian\t%cE\n", reinterpret_cast<const unsigned char *>(b)[0] == 0xBE ? 'B' : 'L');
    printf("info_vers\t%d\n", (int)b->info_vers);
    printf("revision\t%s\n", replace_char(text, sizeof text, b->revision, ' ', "_"));
    printf("last_changed_rev\t%u\n", b->last_changed_rev);
    printf("last_changed_year\t%d\n", (int)b->last_changed_year);
    printf("last_changed_month\t%d\n", (int)b->last_changed_month);
    printf("last_changed_day\t%d\n", (int)b->last_changed_day);
    printf("local_modifications\t%d\n", (int)b->local_modifications);
    printf("local_split\t%d\n", (int)b->local_split);
    printf("local_mixed_rev\t%d\n", (int)b->local_mixed_rev);
    printf("repo_url\t%s\n", replace_char(text, sizeof text, b->repo_url, ' ', "%20"));
    printf("repo_root\t%s\n", replace_char(text, sizeof text, b->repo_root, ' ', "%20"));
    printf("build_user\t%s\n", replace_char(text, sizeof text, b->build_user, ' ', "_"));
    printf("build_host\t%s\n", replace_char(text, sizeof text, b->build_host, ' ', "_"));
    printf("build_env\t%s\n", replace_char(text, sizeof text, b->build_env, ' ', "_"));
    printf("build_year\t%u\n", b->build_year);
    printf("build_month\t%d\n", (int)b->build_month);
    printf("build_day\t%d\n", (int)b->build_day);
    if (b->rel_type >= 32 && b->rel_type <= 127)
        printf("rel_type\t%c\n", (int)b->rel_type);
    else
        printf("rel_type\t\\x%02x\n", b->rel_type);
    printf("rel_base_rev\t%d\n", (int)b->rel_base_rev);
    printf("rel_year\t%d\n", (int)b->rel_year);
    printf("rel_month\t%d\n", (int)b->rel_month);
    printf("rel_servicepack\t%d\n", (int)b->rel_servicepack);
    printf("api_last_changed\t%u\n", b->api_last_changed);
    printf("tvx_driver_ver\t0x%x\n", b->tvx_driver_ver);
    printf("qln_abi_ver\t0x%x\n", b->qln_abi_ver);
    printf("debug_compilation\t%d\n", (int)b->debug_compilation);
    if (b->info_vers >= 2) {
        printf("build_sec\t%d\n", (int)b->build_sec);
        printf("project_name\t%s\n", replace_char(text, sizeof text, b->project_name, ' ', "_"));
    }
    if (b->info_vers >= 3)
        printf("version_group\t%d\n", (int)b->version_group);
    if (b->info_vers >= 4)
        printf("rel_candidate\t%d\n", (int)b->rel_candidate);
}

void render_raw(const VersionInfoBlock *b, const char *name, uint32_t file_size)
{
    render_raw_body(b, name, file_size, false);
}

void render_raw_path(const VersionInfoBlock *b, const char *path, uint32_t file_size)
{
    render_raw_body(b, path, file_size, true);
}
