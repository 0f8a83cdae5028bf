// The nice report: one labelled line per property of a block, the values
// starting in column 13. Lines that do not apply to the block are left out.
#include "report/report.h"

#include <cstdio>

#include "base/base.h"
#include "text/text.h"

// Returns text, or fallback when text is empty.
static const char *or_else(const char *text, const char *fallback)
{
    return text[0] ? text : fallback;
}

void render_nice(const VersionInfoBlock *b, const char *name, uint32_t file_size)
{
    // Two buffers, each reused once its text is printed: the software
    // version string and then the time part; the release descriptor and
    // then the date part.
    char first[64], second[64];

    printf("File:       %s (%.2f KB)\n", name, (double)file_size * 0.0009765625);
    if (b->info_vers >= 2 && b->project_name[0])
        printf("Project:    %s\n", b->project_name);
    if (b->info_vers >= 3 && b->version_group != 0) {
        const char *group_name = version_group_name(b->version_group);
        if (group_name)
            printf("Group:      #%u %s\n", b->version_group, group_name);
        else
            printf("Group:      #%u\n", b->version_group);
    }
    printf("Sw.Version: %-23s (%s%s)\n", format_sw_version(first, sizeof first, b),
           b->debug_compilation ? "DEBUG " : "", format_release_descriptor(second, sizeof second, b));
    printf("Revision:   %s\n", or_else(b->revision, "n/a"));
    if (b->rel_base_rev == b->last_changed_rev)
        printf("Build:      %u\n", b->last_changed_rev);
    else
        printf("Build:      %u--%u\n", b->rel_base_rev, b->last_changed_rev);
    // The release date decides whether the last-change date is shown; the
    // last-change date itself is printed as stored.
    if (date_shown_whole(b->rel_year, b->rel_month))
        printf("LastChange: %u (%04i-%02i-%02i)\n", b->last_changed_rev, (int)b->last_changed_year,
               (int)b->last_changed_month, (int)b->last_changed_day);
    else
        printf("LastChange: %u\n", b->last_changed_rev);
    if (b->version_group == 0) {
        if (b->api_last_changed != 0)
            printf("Remote API: %u\n", b->api_last_changed);
        else
            printf("Remote API: n/a\n");
        if (b->tvx_driver_ver != 0)
            printf("Travix Drv: 0x%04x\n", b->tvx_driver_ver);
        else
            printf("Travix Drv: n/a\n");
        if (b->qln_abi_ver != 0)
            printf("Quelon API: 0x%04x\n", b->qln_abi_ver);
        else
            printf("Quelon API: n/a\n");
    }

    // Time part, then the date part that holds it. Format version 1 has no
    // time of day.
    first[0] = 0;
    if (b->info_vers >= 2) {
        uint32_t s = b->build_sec;
        snprintf(first, sizeof first, " %02i:%02i:%02i", (int)(s / 3600 % 24), (int)(s / 60 % 60), (int)(s % 60));
    }
    // The time part has nine characters at most; the precision says so to
    // the compiler's check of the buffer size as well.
    second[0] = 0;
    if (date_shown_whole(b->build_year, b->build_month))
        snprintf(second, sizeof second, " (%04i-%02i-%02i%.9s)", (int)b->build_year, (int)b->build_month,
                 (int)b->build_day, first);
    printf("Compile:    %s by %s%s\n", or_else(b->repo_url, "?"), or_else(b->build_user, "?"), second);
    printf("CompileEnv: %s on %s \n", or_else(b->build_env, "n/a"), or_else(b->build_host, "?"));
}
