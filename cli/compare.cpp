// The comparison of the collected blocks, group by group, the summary on the
// diagnostic channel and the exit status of a run. The groups are found
// with an index by a hash of their numbers; when numbers chosen against the
// hash make its probes too long, by sorting the blocks by group; and when
// memory for either runs out, by walking the list once per group.
#include "cli/cli_detail.h"

#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace {

// ---------------------------------------------------------------------------
// The usual way: one pass down the list with an index of the groups.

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
    int *index;    // -1 for a free slot
    uint32_t mask; // index size - 1, a power of two minus one
};

// The most slots that one look-up or insertion in the index may probe.
// Group numbers chosen to collide can make the probes grow with the number
// of groups; past this bound the index gives up, and the comparison sorts
// instead, so that no numbering costs more than a fixed number of probes
// per block. Ordinary numbers, sequential or random, stay far below it at
// the index's load of at most one half.
constexpr uint32_t PROBE_LIMIT = 64;

// Results of the index besides 0.
constexpr int INDEX_NO_MEMORY = -1;
constexpr int INDEX_GAVE_UP = -2; // a probe ran past PROBE_LIMIT

uint32_t group_hash(uint32_t group, uint32_t mask)
{
    uint32_t h = group * 0x9E3779B1u;
    return (h ^ (h >> 15)) & mask;
}

// Puts group number g's position into the first free slot of its probe
// sequence. Returns 0, or INDEX_GAVE_UP.
int index_insert(int *index, uint32_t mask, uint32_t group, int g)
{
    uint32_t h = group_hash(group, mask);
    for (uint32_t probes = 0; index[h] >= 0; h = (h + 1) & mask) {
        if (++probes > PROBE_LIMIT)
            return INDEX_GAVE_UP;
    }
    index[h] = g;
    return 0;
}

// Doubles the group array and the index (index kept at most half full).
// Returns 0, INDEX_NO_MEMORY or INDEX_GAVE_UP (the table is unchanged then).
int grow_groups(GroupTable *t)
{
    int room = t->room ? t->room * 2 : 64;
    uint32_t slots = static_cast<uint32_t>(room) * 2;
    GroupResult *groups = static_cast<GroupResult *>(tool_alloc(sizeof(GroupResult) * room));
    int *index = static_cast<int *>(tool_alloc(sizeof(int) * slots));
    int result = groups && index ? 0 : INDEX_NO_MEMORY;
    if (result == 0) {
        if (t->count)
            memcpy(groups, t->groups, sizeof(GroupResult) * t->count);
        memset(index, 0xFF, sizeof(int) * slots);
        for (int g = 0; g < t->count && result == 0; g++)
            result = index_insert(index, slots - 1, groups[g].group, g);
    }
    if (result != 0) {
        tool_free(groups);
        tool_free(index);
        return result;
    }
    tool_free(t->groups);
    tool_free(t->index);
    t->groups = groups;
    t->index = index;
    t->room = room;
    t->mask = slots - 1;
    return 0;
}

void free_groups(GroupTable *t)
{
    tool_free(t->groups);
    tool_free(t->index);
}

// Compares every block with the first block of its group, in one pass over
// the list: the nodes are read in the order they were made, and the index
// of a few groups stays in the cache. Marks every node processed. Returns
// 0, INDEX_NO_MEMORY or INDEX_GAVE_UP (nodes seen so far stay processed;
// the caller starts over another way).
int compare_by_hashing(InfoList *list, GroupTable *t)
{
    for (InfoNode *n = list->head; n; n = n->next) {
        const uint32_t group = n->version_group;
        int g = -1;
        if (t->room) {
            uint32_t probes = 0;
            for (uint32_t h = group_hash(group, t->mask); t->index[h] >= 0; h = (h + 1) & t->mask) {
                if (t->groups[t->index[h]].group == group) {
                    g = t->index[h];
                    break;
                }
                if (++probes > PROBE_LIMIT)
                    return INDEX_GAVE_UP;
            }
        }
        if (g < 0) {
            if (t->count == t->room) {
                const int grown = grow_groups(t);
                if (grown != 0)
                    return grown;
            }
            g = t->count;
            if (index_insert(t->index, t->mask, group, g) != 0)
                return INDEX_GAVE_UP;
            t->count++;
            GroupResult *r = &t->groups[g];
            r->group = group;
            r->differences = false;
            r->reference = n->sw_version;
        } else if (strcmp(n->sw_version, t->groups[g].reference) != 0) {
            t->groups[g].differences = true;
        }
        n->processed = 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// When the index gives up: sorting by group.

// One collected block as the comparison sorts it: its group and its
// position in the list, from 0.
struct Keyed {
    uint32_t group;
    uint32_t at;
};

// One group as the comparison learns it: its first block in the list, and
// whether a later block of the group carries another software version.
struct GroupRun {
    const InfoNode *opener; // null until the walk meets the group's first block
    bool differences;
};

// Sorts the n records at records by group, keeping the list order within
// each group, and returns the array that holds the result: records or
// spare (n records of room); the other one is free again.
//
// A least-significant-digit radix sort: one counting pass per byte of the
// group number, from the lowest byte up, each stable, so that the order of
// the earlier passes survives among equal bytes. A byte in which every group
// agrees is left out. The cost is at most four passes over the records
// whatever the group numbers are: no choice of numbers makes it slower,
// which a hash of the numbers cannot promise for numbers chosen against it.
Keyed *sort_by_group(Keyed *records, Keyed *spare, size_t n)
{
    // The number of records with each value of each byte.
    uint32_t counts[4][256] = {};
    for (size_t i = 0; i < n; i++) {
        const uint32_t group = records[i].group;
        counts[0][group & 0xFF]++;
        counts[1][(group >> 8) & 0xFF]++;
        counts[2][(group >> 16) & 0xFF]++;
        counts[3][group >> 24]++;
    }
    for (int d = 0; d < 4; d++) {
        uint32_t *count = counts[d];
        if (count[(records[0].group >> (8 * d)) & 0xFF] == n)
            continue;
        // Each byte value's first place in the output.
        uint32_t place = 0;
        for (int v = 0; v < 256; v++) {
            const uint32_t c = count[v];
            count[v] = place;
            place += c;
        }
        for (size_t i = 0; i < n; i++)
            spare[count[(records[i].group >> (8 * d)) & 0xFF]++] = records[i];
        Keyed *sorted = spare;
        spare = records;
        records = sorted;
    }
    return records;
}

// Compares every block with the first block of its group and hands each
// group's result to report_group in the order of the groups' first blocks,
// with the number of groups. The blocks are sorted by group to number the
// groups; the versions are then compared in one walk down the list, so that
// the nodes are read in the order they were made. Marks every node
// processed. Returns 0, or -1 when memory ran out (nothing is changed or
// reported then).
template <typename ReportGroup>
int compare_by_sorting(InfoList *list, ReportGroup report_group)
{
    const size_t n = list->count;
    if (n == 0)
        return 0;
    // Positions and group indexes are kept in 32 bits.
    if (n > UINT32_MAX || n > SIZE_MAX / (2 * sizeof(Keyed)))
        return -1;
    Keyed *records = static_cast<Keyed *>(tool_alloc(2 * n * sizeof(Keyed)));
    if (!records)
        return -1;
    Keyed *spare = records + n;

    uint32_t at = 0;
    for (const InfoNode *node = list->head; node; node = node->next, at++)
        records[at] = Keyed{ node->version_group, at };
    Keyed *sorted = sort_by_group(records, spare, n);

    // Each block's group index, by position, in the array that the sort
    // left free.
    uint32_t *group_of = reinterpret_cast<uint32_t *>(sorted == records ? spare : records);
    uint32_t groups = 0;
    for (size_t i = 0; i < n; groups++) {
        const uint32_t group = sorted[i].group;
        for (; i < n && sorted[i].group == group; i++)
            group_of[sorted[i].at] = groups;
    }
    GroupRun *runs = static_cast<GroupRun *>(tool_alloc(groups * sizeof(GroupRun)));
    if (!runs) {
        tool_free(records);
        return -1;
    }
    for (uint32_t g = 0; g < groups; g++)
        runs[g] = GroupRun{ nullptr, false };

    // A group's first block is the first of its blocks that the walk meets;
    // the groups are listed in that order, where the sorted records were.
    uint32_t *in_order = reinterpret_cast<uint32_t *>(sorted);
    uint32_t opened = 0;
    at = 0;
    for (InfoNode *node = list->head; node; node = node->next, at++) {
        GroupRun *run = &runs[group_of[at]];
        if (!run->opener) {
            run->opener = node;
            in_order[opened++] = group_of[at];
        } else if (strcmp(node->sw_version, run->opener->sw_version) != 0) {
            run->differences = true;
        }
        node->processed = 1;
    }
    for (uint32_t g = 0; g < groups; g++) {
        const GroupRun *run = &runs[in_order[g]];
        report_group(run->opener->version_group, run->differences, groups);
    }
    tool_free(runs);
    tool_free(records);
    return 0;
}

// ---------------------------------------------------------------------------
// When memory for either runs out: walking the list once per group.

// The same comparison without any storage: walk the list once per group,
// from the group's first block to the end, and hand each group's result to
// report_group in the order of the groups' first blocks. The cost grows with
// the number of groups times the number of blocks, so this serves only when
// the memory for sorting cannot be had.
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

// What the outcome bits add to the summary and to the exit status: one row
// per line of the summary, in the order the summary gives them, which is
// also the order of rank: the last row whose bits are set decides the
// status.
struct OutcomeRow {
    int bits;
    const char *summary;
    int status;
};

const OutcomeRow outcome_rows[] = {
    { OUTCOME_NO_INFO,                              "Some files contain no version info\n",           2 },
    { OUTCOME_UNSUPPORTED_INFO,                     "Some files contain no supported version info\n", 3 },
    { OUTCOME_ACCESS_FAILED,                        "Some files can't be accessed\n",                 4 },
    { OUTCOME_NOT_COLLECTED | OUTCOME_NOT_SEARCHED, "Failed to compare the version of some files\n",  6 },
};

} // namespace

int check_expectation(const Expectation *e, const InfoList *list)
{
    bool found = false;
    for (const InfoNode *n = list->head; n; n = n->next) {
        if (n->version_group != e->group)
            continue;
        if (strcmp(n->sw_version, e->version) != 0)
            return EXPECT_OTHER_VERSION;
        found = true;
    }
    return found ? EXPECT_MET : EXPECT_NO_FILE;
}

int compare_versions(const RunSettings *settings, int input_count, InfoList *list, int outcome)
{
    bool show = input_count >= 2 && !settings->quiet;
    int result = 0;
    // The expectations are known before the summary: one that fails takes
    // the "All fine!" line away.
    int unmet = 0;
    for (int i = 0; i < settings->expect_count; i++)
        unmet += check_expectation(&settings->expects[i], list) != EXPECT_MET;

    if (show)
        report_diagnostic("\n");

    // First learn every group's result, then report them in the order of
    // their first blocks. Whether the list holds several groups is known only
    // once the whole list has been seen.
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
        } else if (outcome == 0 && unmet == 0) {
            report_diagnostic("All fine! All files are of the same software version\n");
        }
    };

    auto report_sorted = [&](uint32_t group, bool differences, uint32_t groups) {
        several = groups > 1;
        report_group(group, differences);
    };
    GroupTable table = {};
    const int hashed = compare_by_hashing(list, &table);
    if (hashed == 0) {
        several = table.count > 1;
        for (int g = 0; g < table.count; g++)
            report_group(table.groups[g].group, table.groups[g].differences);
    }
    free_groups(&table);
    if (hashed != 0 && compare_by_sorting(list, report_sorted) != 0) {
        for (InfoNode *n = list->head; n; n = n->next) {
            if (n->version_group != list->head->version_group) {
                several = true;
                break;
            }
        }
        compare_by_walking(list, report_group);
    }

    // The expectations that failed, each on a line after the groups' lines,
    // told even for a single input (they were asked for), but not under -q.
    for (int i = 0; i < settings->expect_count; i++) {
        const Expectation *e = &settings->expects[i];
        const int fares = check_expectation(e, list);
        if (fares == EXPECT_MET || settings->quiet)
            continue;
        const char *name = version_group_name(e->group);
        if (!name)
            name = "?";
        if (fares == EXPECT_OTHER_VERSION)
            report_diagnostic("Group #%u (%s) is not %s\n", e->group, name, e->version);
        else
            report_diagnostic("Group #%u (%s) is not %s: it has no file\n", e->group, name, e->version);
    }
    if (unmet)
        result = 1;

    if (outcome == 0) {
        if (list->head || !settings->ignore_special)
            return result;
        if (show)
            report_diagnostic("Ignored all files matching the input pattern! Are you sure about used option \"-i\" ?\n");
        return -5;
    }
    // Each row whose bits are set adds its line; the last such row decides
    // the status.
    int status = 0;
    for (const OutcomeRow &row : outcome_rows) {
        if (!(outcome & row.bits))
            continue;
        if (show)
            report_diagnostic("%s", row.summary);
        status = row.status;
    }
    return status;
}
