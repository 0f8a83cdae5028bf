// The release descriptor shown by the nice report, and the names of the
// version groups shown by the nice report and the summary.
#include "text/text.h"

#include <cstdio>

#include "base/base.h"

const char *version_group_name(uint32_t group)
{
    static const char *const names[] = {
        "VANTREX",   /* 0: the main product */
        "RERUDEZAR", /* 1: the update tool */
    };
    static_assert(sizeof names / sizeof names[0] == 2);
    return group < 2 ? names[group] : nullptr;
}

static const char *release_type_name(uint32_t type)
{
    switch (type) {
    case 'F': return "Feature Build";
    case 'N': return "Nightly Build";
    case 'P': return "Pre-Release";
    case 'R': return "Release";
    case 'S': return "Interim Build";
    default: return "";
    }
}

char *format_release_descriptor(char *buf, size_t size, const VersionInfoBlock *b)
{
    static const char months[13][4] = {
        "", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    };
    uint32_t year = shown_year(b->rel_year);
    uint32_t month = shown_month(b->rel_month);
    uint32_t servicepack = b->rel_servicepack > 99 ? 99 : b->rel_servicepack;

    if (size == 0)
        return buf;
    // Each piece goes to the current end of the text; snprintf keeps the
    // buffer terminated, so a short buffer only loses the tail.
    size_t len = snprintf(buf, size, "%s", release_type_name(b->rel_type));
    if (b->rel_type == 'R') {
        if (len < size)
            len += snprintf(buf + len, size - len, " %s %04i", months[month], (int)year);
        if (b->rel_servicepack != 0 && len < size)
            len += snprintf(buf + len, size - len, " SP%i", (int)servicepack);
    }
    // Candidate 99 and above (negative values too, taken as unsigned) name no
    // candidate.
    if ((b->rel_type == 'P' || b->rel_type == 'R') && b->rel_candidate >= 1 && b->rel_candidate <= 98 && len < size)
        snprintf(buf + len, size - len, " RC%i", (int)b->rel_candidate);
    return buf;
}
