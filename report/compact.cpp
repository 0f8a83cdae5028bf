// The compact report: one line per block, for runs over many files.
#include "report/report.h"

#include <cstdio>
#include <cstring>

#include "text/text.h"

// True when the file is named after the project: the base name equals the
// project name, or is the project name followed by "." and an extension.
static bool named_after_project(const char *name, const char *project)
{
    size_t len = strlen(project);
    return strncmp(name, project, len) == 0 && (name[len] == 0 || name[len] == '.');
}

void render_compact(const VersionInfoBlock *b, const char *name, uint32_t file_size)
{
    char text[64]; // the software version string, later the revision range

    printf("%-18s %7.1fKB  ", name, (double)file_size * 0.0009765625);
    printf("%-23s ", format_sw_version(text, sizeof text, b));

    // A tree with local modifications is dated by its last change, since its
    // build date says nothing about what was built.
    uint32_t year = b->local_modifications ? b->last_changed_year : b->build_year;
    uint32_t month = b->local_modifications ? b->last_changed_month : b->build_month;
    uint32_t day = b->local_modifications ? b->last_changed_day : b->build_day;
    if (year > 9999)
        year = 9999;
    if (month > 12)
        month = 0;
    if (day > 31)
        day = 0;
    printf("%04i-%02i-%02i ", (int)year, (int)month, (int)day);

    if (b->rel_base_rev == b->last_changed_rev) {
        printf("%14u", b->last_changed_rev);
    } else {
        snprintf(text, sizeof text, "%u--%u", b->rel_base_rev, b->last_changed_rev);
        printf("%14s", text);
    }
    printf(" %-11s", b->build_user);
    if (b->info_vers >= 3 && b->version_group != 0)
        printf(" Group #%-2u", b->version_group);
    else
        printf("%11s", "");
    if (b->info_vers >= 2 && b->project_name[0] && !named_after_project(name, b->project_name))
        printf(" (%s)", b->project_name);
    printf("\n");
}
