// The comparison of the collected blocks, group by group, the summary on the
// diagnostic channel and the exit status of a run.
#include "cli/cli.h"

#include <cstring>

#include "text/text.h"

namespace {

// What the comparison learns of one version group.
struct GroupResult {
    uint32_t group;
    bool differences;
    const char *reference; // software version string of the group's first block
};

// The groups in the order their first blocks stand in the list, and an
// open-addressing index from group number to position in that order.
struct GroupTable {
    GroupResult *groups;
    int count, room;
    int *index;      // -1 for a free slot
    uint32_t mask;   // index size - 1, a power of two minus one
};

uint32_t group_hash(uint32_t group, uint32_t mask)
{
    uint32_t h = group * 0x9E3779B1u;
    return (h ^ (h >> 15)) & mask;
}

// Doubles the group array and the index (index kept at most half full).
// Returns 0, or -1 when memory ran out (the table is then unchanged).
int grow_groups(GroupTable *t)
{
    int room = t->room ? t->room * 2 : 64;
    uint32_t slots = static_cast<uint32_t>(room) * 2;
    GroupResult *groups = static_cast<GroupResult *>(tool_alloc(sizeof(GroupResult) * room));
    int *index = static_cast<int *>(tool_alloc(sizeof(int) * slots));
    if (!groups || !index) {
        tool_free(groups);
        tool_free(index);
        return -1;
    }
    if (t->count)
        memcpy(groups, t->groups, sizeof(GroupResult) * t->count);
    memset(index, 0xFF, sizeof(int) * slots);
    uint32_t mask = slots - 1;
    for (int g = 0; g < t->count; g++) {
        uint32_t h = group_hash(groups[g].group, mask);
        while (index[h] >= 0)
            h = (h + 1) & mask;
        index[h] = g;
    }
    tool_free(t->groups);
    tool_free(t->index);
    t->groups = groups;
    t->index = index;
    t->room = room;
    t->mask = mask;
    return 0;
}

void free_groups(GroupTable *t)
{
    tool_free(t->groups);
    tool_free(t->index);
}

// Compares every block with the first block of its group, in one pass over
// the list, so that the cost stays linear in the number of blocks however
// many groups there are. Marks every node processed. Returns 0, or -1 when
// memory ran out (nodes seen so far stay processed; the caller starts over).
int compare_in_one_pass(InfoList *list, GroupTable *t)
{
    for (InfoNode *n = list->head; n; n = n->next) {
        uint32_t group = n->version_group;
        int g = -1;
        if (t->room) {
            for (uint32_t h = group_hash(group, t->mask); t->index[h] >= 0; h = (h + 1) & t->mask) {
                if (t->groups[t->index[h]].group == group) {
                    g = t->index[h];
                    break;
                }
            }
        }
        if (g < 0) {
            if (t->count == t->room && grow_groups(t) != 0)
                return -1;
            g = t->count++;
            GroupResult *r = &t->groups[g];
            r->group = group;
            r->differences = false;
            r->reference = n->sw_version;
            uint32_t h = group_hash(group, t->mask);
            while (t->index[h] >= 0)
                h = (h + 1) & t->mask;
            t->index[h] = g;
        } else if (strcmp(n->sw_version, t->groups[g].reference) != 0) {
            t->groups[g].differences = true;
        }
        n->processed = 1;
    }
    return 0;
}

// The same comparison without any storage: walk the list once per group,
// from the group's first block to the end, and hand each group's result to
// report_group in the order of the groups' first blocks. The cost grows with
// the number of groups times the number of blocks, so this serves only when
// the one-pass tables cannot be had.
template <typename ReportGroup>
void compare_by_walking(InfoList *list, ReportGroup report_group)
{
    for (InfoNode *n = list->head; n; n = n->next)
        n->processed = 0;
    for (InfoNode *open = list->head; open; open = open->next) {
        if (open->processed)
            continue;
        uint32_t group = open->version_group;
        bool differences = false;
        for (InfoNode *n = open; n; n = n->next) {
            if (n->version_group != group)
                continue;
            if (strcmp(n->sw_version, open->sw_version) != 0)
                differences = true;
            n->processed = 1;
        }
        report_group(group, differences);
    }
}

} // namespace

int compare_versions(const RunSettings *settings, int input_count, InfoList *list, int outcome)
{
    bool show = input_count >= 2 && !settings->quiet;
    int result = 0;

    if (show)
        report_diagnostic("\n");

    // First learn every group's result, then report them in the order of
    // their first blocks. Whether the list holds several groups is known only
    // once the whole list has been seen.
    GroupTable table = {};
    bool several = false;
    auto report_group = [&](uint32_t group, bool differences) {
        if (differences)
            result = 1;
        if (!show)
            return;
        if (several) {
            const char *name = version_group_name(group);
            if (!name)
                name = "?";
            size_t len = strlen(name);
            int width = len <= 9 ? static_cast<int>(9 - len) : 0;
            if (differences)
                report_diagnostic("Some files of Group #%u (%s) are not of the same software version\n", group, name);
            else
                report_diagnostic("All files of Group #%u (%s)%*s have the same software version\n", group, name, width, "");
        } else if (differences) {
            report_diagnostic("Some files are not of the same software version.\n");
        } else if (outcome == 0) {
            report_diagnostic("All fine! All files are of the same software version\n");
        }
    };

    if (compare_in_one_pass(list, &table) == 0) {
        several = table.count > 1;
        for (int g = 0; g < table.count; g++)
            report_group(table.groups[g].group, table.groups[g].differences);
    } else {
        for (InfoNode *n = list->head; n; n = n->next) {
            if (n->version_group != list->head->version_group) {
                several = true;
                break;
            }
        }
        compare_by_walking(list, report_group);
    }
    free_groups(&table);

    if (outcome == 0) {
        if (list->head || !settings->ignore_special)
            return result;
        if (show)
            report_diagnostic("Ignored all files matching the input pattern! Are you sure about used option \"-i\" ?\n");
        return -5;
    }
    // Each set bit adds its line; the last in this order decides the status.
    int status = 0;
    if (outcome & OUTCOME_NO_INFO) {
        if (show)
            report_diagnostic("Some files contain no version info\n");
        status = 2;
    }
    if (outcome & OUTCOME_UNSUPPORTED_INFO) {
        if (show)
            report_diagnostic("Some files contain no supported version info\n");
        status = 3;
    }
    if (outcome & OUTCOME_ACCESS_FAILED) {
        if (show)
            report_diagnostic("Some files can't be accessed\n");
        status = 4;
    }
    if (outcome & OUTCOME_COMPARE_FAILED) {
        if (show)
            report_diagnostic("Failed to compare the version of some files\n");
        status = 6;
    }
    return status;
}
