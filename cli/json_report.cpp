// The JSON document of a run (--json), written as the run goes: the list of
// files, one object per input as the scan loop tells it, then the version
// groups of the collected blocks and the exit status. Only the order of the
// groups needs memory beyond one value, and that is taken for the while.
//
// The document:
//   {"files":[ {"path","name","size","blocks":[...]} or {..., "error"} ... ],
//    "groups":[ {"group","name","same_version","versions":[
//                 {"sw_version","files":[index...],"paths":[path...]} ...]} ...],
//    "expect":[ {"group","name","sw_version","met","result"} ... ] (with --expect),
//    "status":N}
// described member by member in the man page and the schema
// report/voredavodi-report.schema.json.
#include "cli/cli_detail.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

const char *const file_error_kinds[] = {
    nullptr,         /* FILE_ERROR_NONE */
    "no_info",       /* FILE_ERROR_NO_INFO */
    "unsupported",   /* FILE_ERROR_UNSUPPORTED */
    "access",        /* FILE_ERROR_ACCESS */
    "out_of_memory", /* FILE_ERROR_OUT_OF_MEMORY */
};
static_assert(sizeof file_error_kinds / sizeof file_error_kinds[0] == FILE_ERROR_OUT_OF_MEMORY + 1);

// Whether this machine keeps the lowest byte of a word first.
bool host_is_little_endian()
{
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1;
}

} // namespace

void json_document_begin(ScanRun *run)
{
    JsonWriter *w = &run->json.writer;
    json_start(w, stdout);
    json_open_object(w, nullptr, true);
    json_open_array(w, "files", true);
}

void json_file_begin(ScanRun *run, const InputEntry *entry, int64_t size)
{
    JsonWriter *w = &run->json.writer;
    run->json.blocks_open = false;
    run->json.error = FILE_ERROR_NONE;
    run->json.message[0] = '\0';
    json_open_object(w, nullptr, false);
    json_name(w, "path", "path_bytes", entry->path);
    json_name(w, "name", "name_bytes", base_name(entry->path));
    if (size >= 0)
        json_number(w, "size", size);
    else
        json_null(w, "size");
}

void json_file_block(ScanRun *run, const FoundBlock *f)
{
    JsonWriter *w = &run->json.writer;
    if (!run->json.blocks_open) {
        json_open_array(w, "blocks", false);
        run->json.blocks_open = true;
    }
    render_json_block(w, &f->block, f->offset, f->host_order != host_is_little_endian());
}

void json_file_error(ScanRun *run, int error, const char *format, ...)
{
    if (error <= run->json.error)
        return;
    run->json.error = error;
    va_list args;
    va_start(args, format);
    // The formats come from the callers, each a complete literal that the
    // compiler checks against its arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(run->json.message, sizeof run->json.message, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    const size_t n = strlen(run->json.message);
    if (n > 0 && run->json.message[n - 1] == '\n')
        run->json.message[n - 1] = '\0';
}

void json_file_end(ScanRun *run)
{
    JsonWriter *w = &run->json.writer;
    if (run->json.blocks_open) {
        json_close(w);
    } else if (run->json.error == FILE_ERROR_NONE) {
        // Read, and nothing in it to tell: its blocks were all left out
        // under -i.
        json_open_array(w, "blocks", false);
        json_close(w);
    }
    if (run->json.error != FILE_ERROR_NONE) {
        json_open_object(w, "error", false);
        json_string(w, "kind", file_error_kinds[run->json.error]);
        json_string(w, "message", run->json.message);
        json_close(w);
    }
    json_close(w);
}

// ---------------------------------------------------------------------------
// The groups.

namespace {

// Opens the object of a version group.
void open_group(JsonWriter *w, uint32_t group, bool same_version)
{
    json_open_object(w, nullptr, false);
    json_number(w, "group", group);
    if (const char *name = version_group_name(group))
        json_string(w, "name", name);
    else
        json_null(w, "name");
    json_bool(w, "same_version", same_version);
    json_open_array(w, "versions", false);
}

// One software version of a group and the inputs that carry it:
// for_each(visit) calls visit with each node of the version in the order of
// the list, and is called twice. An input that carries the version in
// several blocks is named once.
template <typename ForEach>
void write_version(const ScanRun *run, JsonWriter *w, const char *sw_version, ForEach for_each)
{
    json_open_object(w, nullptr, false);
    json_string(w, "sw_version", sw_version);
    json_open_array(w, "files", false);
    int64_t last = -1;
    for_each([&](const InfoNode *n) {
        if (n->input != last)
            json_number(w, nullptr, n->input);
        last = n->input;
    });
    json_close(w);
    json_open_array(w, "paths", false);
    last = -1;
    for_each([&](const InfoNode *n) {
        if (n->input != last)
            json_string(w, nullptr, run->inputs.entries[n->input].path);
        last = n->input;
    });
    json_close(w);
    json_close(w);
}

// One collected block as the groups are ordered: its group and version,
// where the first block of each stands in the list, and its own place.
struct Member {
    const InfoNode *node;
    uint32_t at;            // the node's place in the list
    uint32_t group_first;   // the place of the first block of its group
    uint32_t version_first; // the place of the first block of its version in the group
    uint32_t versions;      // how many versions its group holds
};

// Writes the groups with the blocks ordered in memory: by group and version
// to find the first block of each, then by those firsts, which is the
// order of the document. Returns false, having written nothing, when the
// memory cannot be had.
bool write_groups_sorted(const ScanRun *run, JsonWriter *w)
{
    const InfoList *list = &run->collected;
    const size_t n = list->count;
    if (n > UINT32_MAX || n > SIZE_MAX / sizeof(Member))
        return false;
    Member *m = static_cast<Member *>(tool_alloc(n * sizeof(Member) + 1));
    if (!m)
        return false;
    uint32_t at = 0;
    for (const InfoNode *node = list->head; node; node = node->next, at++)
        m[at] = Member{ node, at, 0, 0, 0 };
    std::sort(m, m + n, [](const Member &a, const Member &b) {
        if (a.node->version_group != b.node->version_group)
            return a.node->version_group < b.node->version_group;
        const int order = strcmp(a.node->sw_version, b.node->sw_version);
        return order != 0 ? order < 0 : a.at < b.at;
    });
    for (size_t i = 0; i < n;) {
        const uint32_t group = m[i].node->version_group;
        size_t end = i;
        uint32_t first = m[i].at, versions = 0;
        for (; end < n && m[end].node->version_group == group; end++) {
            // Within a version the places ascend: its first member is its
            // first block.
            const bool opens = end == i || strcmp(m[end].node->sw_version, m[end - 1].node->sw_version) != 0;
            versions += opens;
            m[end].version_first = opens ? m[end].at : m[end - 1].version_first;
            first = std::min(first, m[end].at);
        }
        for (size_t k = i; k < end; k++) {
            m[k].group_first = first;
            m[k].versions = versions;
        }
        i = end;
    }
    std::sort(m, m + n, [](const Member &a, const Member &b) {
        if (a.group_first != b.group_first)
            return a.group_first < b.group_first;
        if (a.version_first != b.version_first)
            return a.version_first < b.version_first;
        return a.at < b.at;
    });
    for (size_t i = 0; i < n;) {
        open_group(w, m[i].node->version_group, m[i].versions == 1);
        const uint32_t group_first = m[i].group_first;
        while (i < n && m[i].group_first == group_first) {
            size_t end = i;
            while (end < n && m[end].group_first == group_first && m[end].version_first == m[i].version_first)
                end++;
            write_version(run, w, m[i].node->sw_version, [&](auto visit) {
                for (size_t k = i; k < end; k++)
                    visit(m[k].node);
            });
            i = end;
        }
        json_close(w);
        json_close(w);
    }
    tool_free(m);
    return true;
}

// The same document without memory: the list is walked once per group to
// learn whether it holds one version, and twice per version for its files
// and paths. The processed mark tells the blocks already written.
void write_groups_walking(ScanRun *run, JsonWriter *w)
{
    InfoList *list = &run->collected;
    for (InfoNode *n = list->head; n; n = n->next)
        n->processed = 0;
    for (InfoNode *open = list->head; open; open = open->next) {
        if (open->processed)
            continue;
        const uint32_t group = open->version_group;
        bool same = true;
        for (const InfoNode *n = open; n && same; n = n->next)
            same = n->version_group != group || strcmp(n->sw_version, open->sw_version) == 0;
        open_group(w, group, same);
        for (InfoNode *v = open; v; v = v->next) {
            if (v->version_group != group || v->processed)
                continue;
            // The blocks of this version, from v on, in the order of the
            // list; once written, they are marked.
            auto of_version = [&](const InfoNode *n) {
                return n->version_group == group && !n->processed && strcmp(n->sw_version, v->sw_version) == 0;
            };
            write_version(run, w, v->sw_version, [&](auto visit) {
                for (const InfoNode *n = v; n; n = n->next) {
                    if (of_version(n))
                        visit(n);
                }
            });
            for (InfoNode *n = v->next; n; n = n->next) {
                if (of_version(n))
                    n->processed = 1;
            }
            v->processed = 1;
        }
        json_close(w);
        json_close(w);
    }
}

} // namespace

void json_document_end(ScanRun *run, int status)
{
    JsonWriter *w = &run->json.writer;
    json_close(w); // the files
    json_open_array(w, "groups", true);
    if (!write_groups_sorted(run, w))
        write_groups_walking(run, w);
    json_close(w);
    if (run->settings.expect_count > 0) {
        static const char *const results[] = {
            "met",           /* EXPECT_MET */
            "other_version", /* EXPECT_OTHER_VERSION */
            "no_file",       /* EXPECT_NO_FILE */
        };
        json_open_array(w, "expect", true);
        for (int i = 0; i < run->settings.expect_count; i++) {
            const Expectation *e = &run->settings.expects[i];
            const int fares = check_expectation(e, &run->collected);
            json_open_object(w, nullptr, false);
            json_number(w, "group", e->group);
            if (const char *name = version_group_name(e->group))
                json_string(w, "name", name);
            else
                json_null(w, "name");
            json_string(w, "sw_version", e->version);
            json_bool(w, "met", fares == EXPECT_MET);
            json_string(w, "result", results[fares]);
            json_close(w);
        }
        json_close(w);
    }
    json_number(w, "status", status);
    json_close(w);
}
