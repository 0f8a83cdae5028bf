// The sources of field values: a raw report, the git work tree and the
// build machine, and the assembly of one block from all sources in their
// order of strength. Parsing single values is left to values.cpp.
#include "stamp/stamp_detail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

void stamp_clear_values(StampValues *v, const char *name)
{
    memset(v, 0, sizeof *v);
    v->name = name;
}

static int field_index(const BlockField *f)
{
    return static_cast<int>(f - block_fields);
}

static bool is_location(const BlockField *f)
{
    return f->offset == offsetof(VersionInfoBlock, repo_url) || f->offset == offsetof(VersionInfoBlock, repo_root);
}

// Undoes the raw report's rewriting of spaces in repo_url and repo_root:
// every "%20" becomes a space, in place. (A "%20" that the field held
// itself comes back as a space too; the report does not tell them apart.)
static void decode_spaces(char *text)
{
    char *out = text;
    for (const char *in = text; *in;) {
        if (in[0] == '%' && in[1] == '2' && in[2] == '0') {
            *out++ = ' ';
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

int stamp_parse_raw(StampValues *v, const char *text, size_t length)
{
    // One copy of a value at a time; no value is longer than the report.
    char *value = static_cast<char *>(tool_alloc(length + 1));
    if (!value) {
        report_diagnostic("voredavodi-stamp: %s: out of memory\n", v->name);
        return STAMP_NO_MEMORY;
    }
    char where[300];
    int result = STAMP_OK;
    int line_no = 0;
    bool given = false; // a field of the block, not only the file's lines
    for (size_t at = 0; at < length && result == STAMP_OK;) {
        const char *line = text + at;
        const char *nl = static_cast<const char *>(memchr(line, '\n', length - at));
        size_t len = nl ? static_cast<size_t>(nl - line) : length - at;
        at += len + (nl ? 1 : 0);
        line_no++;
        if (len > 0 && line[len - 1] == '\r')
            len--;
        if (len == 0)
            continue;
        snprintf(where, sizeof where, "%s:%d", v->name, line_no);

        const char *tab = static_cast<const char *>(memchr(line, '\t', len));
        if (!tab || tab == line || memchr(line, 0, len)) {
            report_diagnostic("voredavodi-stamp: %s: not a line of a raw report (a key, a TAB and a value)\n", where);
            result = STAMP_NOT_A_LINE;
            break;
        }
        char key[32];
        size_t key_len = static_cast<size_t>(tab - line);
        if (key_len >= sizeof key)
            key_len = sizeof key - 1; // long enough to be no key, and to show
        memcpy(key, line, key_len);
        key[key_len] = 0;
        size_t value_len = len - (static_cast<size_t>(tab - line) + 1);
        memcpy(value, tab + 1, value_len);
        value[value_len] = 0;

        // What the report tells of the file and of the reading host is no
        // field of the block.
        if (strcmp(key, "filename") == 0 || strcmp(key, "filesize") == 0 || strcmp(key, "info_endian") == 0)
            continue;
        const BlockField *f = block_field_by_key(key);
        if (!f) {
            stamp_report_value_error(STAMP_UNKNOWN_KEY, where, key, value);
            result = STAMP_UNKNOWN_KEY;
            break;
        }
        if (v->origin[field_index(f)]) {
            report_diagnostic("voredavodi-stamp: %s: %s appears a second time (give the report of one block)\n", where,
                             key);
            result = STAMP_REPEATED_KEY;
            break;
        }
        if (is_location(f))
            decode_spaces(value);
        result = stamp_parse_value(&v->block, f, value);
        if (result != STAMP_OK) {
            stamp_report_value_error(result, where, key, value);
            break;
        }
        v->origin[field_index(f)] = line_no;
        given = true;
    }
    tool_free(value);
    // An empty report is what voredavodi -r prints for a file without a
    // block: taking it would stamp a block of zeros without a word.
    if (result == STAMP_OK && !given) {
        report_diagnostic("voredavodi-stamp: %s: no field of a block in it (voredavodi -r prints the raw report)\n",
                         v->name);
        result = STAMP_NOT_A_LINE;
    }
    return result;
}

int stamp_read_raw(StampValues *v, const char *path)
{
    bool from_stdin = strcmp(path, "-") == 0;
    FILE *f = from_stdin ? stdin : fopen(path, "rb");
    if (!f) {
        report_diagnostic("voredavodi-stamp: cannot read the raw report %s: %s\n", path, strerror(errno));
        return STAMP_IO_FAILED;
    }
    // One byte more than the limit tells a report that is too long.
    char *text = static_cast<char *>(tool_alloc(STAMP_RAW_LIMIT + 1));
    if (!text) {
        if (!from_stdin)
            fclose(f);
        report_diagnostic("voredavodi-stamp: %s: out of memory\n", v->name);
        return STAMP_NO_MEMORY;
    }
    errno = 0;
    size_t length = fread(text, 1, STAMP_RAW_LIMIT + 1, f);
    bool failed = ferror(f) != 0;
    int read_error = errno ? errno : EIO;
    if (!from_stdin)
        fclose(f);
    int result;
    if (failed) {
        report_diagnostic("voredavodi-stamp: cannot read the raw report %s: %s\n", path, strerror(read_error));
        result = STAMP_IO_FAILED;
    } else if (length > STAMP_RAW_LIMIT) {
        report_diagnostic("voredavodi-stamp: %s: more than %zu bytes: no raw report of one block\n", v->name,
                         STAMP_RAW_LIMIT);
        result = STAMP_IO_FAILED;
    } else {
        result = stamp_parse_raw(v, text, length);
    }
    tool_free(text);
    return result;
}

// Stores a text that the machine or git gave into field key of v. A text
// too long for its field is cut, with a warning: a long host name or URL
// should not stop a build.
static void put_fact_text(StampValues *v, const char *key, const char *text)
{
    const BlockField *f = block_field_by_key(key);
    char *field = reinterpret_cast<char *>(&v->block) + f->offset;
    size_t len = strlen(text);
    if (len > static_cast<size_t>(f->size - 1)) {
        report_diagnostic("voredavodi-stamp: warning: %s cut to its first %d characters: %.*s%s\n", key, f->size - 1,
                         stamp_quote_length(text), text, stamp_quote_tail(text));
        len = f->size - 1;
    }
    memset(field, 0, f->size);
    memcpy(field, text, len);
    v->origin[field_index(f)] = 1;
}

static void put_fact_number(StampValues *v, const char *key, uint32_t value)
{
    const BlockField *f = block_field_by_key(key);
    memcpy(reinterpret_cast<unsigned char *>(&v->block) + f->offset, &value, 4);
    v->origin[field_index(f)] = 1;
}

// Removes the line ends at the end of text, in place.
static void trim_line_end(char *text)
{
    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r'))
        text[--len] = 0;
}

// Runs "git -C dir" with args and stores its output's first line in out
// (size bytes; the start of a longer line, and then *whole is false when
// given). Returns 0 when git ended with status 0 and gave a line, else -1.
static int git_line(const char *dir, const char *args, char *out, size_t size, bool *whole = nullptr)
{
    char command[512];
    snprintf(command, sizeof command, "git -C %s %s", dir, args);
    bool complete;
    int status = platform_run_capture(command, out, size, &complete);
    char *nl = strchr(out, '\n');
    if (nl)
        *nl = 0;
    trim_line_end(out);
    if (whole)
        *whole = complete || nl;
    return status == 0 && out[0] ? 0 : -1;
}

// Does the text from s to its end start with a URL scheme and "://"?
// Returns the length up to and with "://", or 0.
static size_t scheme_length(const char *s)
{
    if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z')))
        return 0;
    size_t i = 1;
    while ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9') ||
           s[i] == '+' || s[i] == '-' || s[i] == '.')
        i++;
    static const char separator[] = "://";
    constexpr size_t separator_len = sizeof separator - 1;
    return strncmp(s + i, separator, separator_len) == 0 ? i + separator_len : 0;
}

int stamp_strip_credentials(char *url)
{
    size_t start = scheme_length(url);
    if (start == 0)
        return 0;
    // The last "@" counts, so that a password with an "@" of its own goes
    // with the rest.
    size_t end = start + strcspn(url + start, "/?#");
    size_t at = end;
    while (at > start && url[at - 1] != '@')
        at--;
    if (at == start)
        return 0;
    memmove(url + start, url + at, strlen(url + at) + 1);
    return 1;
}

// Reads a decimal number of at most 18 digits from the whole text.
static int read_decimal(const char *text, int64_t *out)
{
    int64_t v = 0;
    int digits = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || ++digits > 18)
            return -1;
        v = v * 10 + (*p - '0');
    }
    if (digits == 0)
        return -1;
    *out = v;
    return 0;
}

void stamp_utc_date(int64_t seconds, int *year, int *month, int *day, int *second_of_day)
{
    // Days since 1970-01-01 to a civil date, counting in 400-year eras of
    // 146097 days that start on March 1st, so that the leap day ends a year.
    int64_t days = seconds / 86400;
    *second_of_day = static_cast<int>(seconds % 86400);
    days += 719468; // from 0000-03-01 to 1970-01-01
    int64_t era = days / 146097;
    int64_t doe = days - era * 146097;                                // day of the era, 0..146096
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // year of the era, 0..399
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // day of the year from March 1st
    int64_t mp = (5 * doy + 2) / 153;                                 // month from March, 0..11
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

int stamp_git_facts(StampValues *v, const char *dir)
{
    char count[64], time_text[64], status[64], root[4096], branch[256];
    int64_t commits, commit_time;
    if (git_line(dir, "rev-list --count HEAD", count, sizeof count) != 0 || read_decimal(count, &commits) != 0 ||
        commits > UINT32_MAX) {
        report_diagnostic("voredavodi-stamp: --from-git: git cannot count the commits of HEAD here (is this a git work tree with a commit?)\n");
        return STAMP_GIT_FAILED;
    }
    if (git_line(dir, "log -1 --format=%ct HEAD", time_text, sizeof time_text) != 0 ||
        read_decimal(time_text, &commit_time) != 0) {
        report_diagnostic("voredavodi-stamp: --from-git: git cannot tell the time of the last commit\n");
        return STAMP_GIT_FAILED;
    }
    // A shallow clone counts only the commits it holds.
    char shallow[16];
    if (git_line(dir, "rev-parse --is-shallow-repository", shallow, sizeof shallow) == 0 &&
        strcmp(shallow, "true") == 0)
        report_diagnostic("voredavodi-stamp: warning: --from-git: a shallow clone: the commit count %s (revision and last_changed_rev) counts only the commits it holds, not the full history\n",
                         count);
    put_fact_text(v, "revision", count);
    put_fact_number(v, "last_changed_rev", static_cast<uint32_t>(commits));
    int year, month, day, second;
    stamp_utc_date(commit_time, &year, &month, &day, &second);
    put_fact_number(v, "last_changed_year", static_cast<uint32_t>(year));
    put_fact_number(v, "last_changed_month", static_cast<uint32_t>(month));
    put_fact_number(v, "last_changed_day", static_cast<uint32_t>(day));

    // Only tracked files count: a build folder inside the tree is no change.
    char command[512];
    snprintf(command, sizeof command, "git -C %s status --porcelain --untracked-files=no", dir);
    bool complete;
    int rc = platform_run_capture(command, status, sizeof status, &complete);
    if (rc != 0) {
        report_diagnostic("voredavodi-stamp: --from-git: git cannot tell the state of the work tree\n");
        return STAMP_GIT_FAILED;
    }
    put_fact_number(v, "local_modifications", status[0] ? 1 : 0);

    // The root is the remote the tree came from, else the tree itself; the
    // URL adds the branch that was built ("HEAD" when none is checked out).
    // Credentials in the remote's URL stay out of the block, and out of
    // the warning when it is cut.
    char url[sizeof root + sizeof branch + 8];
    bool whole = true;
    if (git_line(dir, "config --get remote.origin.url", root, sizeof root, &whole) == 0) {
        // The start of a URL longer than the buffer: whatever lies before
        // its end may be credentials, unless the authority ends in it.
        size_t start = scheme_length(root);
        if (!whole && start && !strpbrk(root + start, "/?#"))
            root[start] = 0;
        stamp_strip_credentials(root);
    } else {
        char top[sizeof root - 8];
        if (git_line(dir, "rev-parse --show-toplevel", top, sizeof top) != 0) {
            report_diagnostic("voredavodi-stamp: --from-git: git cannot tell the top folder of the work tree\n");
            return STAMP_GIT_FAILED;
        }
        snprintf(root, sizeof root, "file://%s", top);
    }
    if (git_line(dir, "rev-parse --abbrev-ref HEAD", branch, sizeof branch) != 0)
        snprintf(branch, sizeof branch, "HEAD");
    snprintf(url, sizeof url, "%s/%s", root, branch);
    put_fact_text(v, "repo_root", root);
    put_fact_text(v, "repo_url", url);
    return STAMP_OK;
}

int stamp_build_facts(StampValues *v, const char *source_date_epoch)
{
    int year, month, day, second;
    if (source_date_epoch && source_date_epoch[0]) {
        int64_t epoch;
        // 253402300800 is 10000-01-01: later dates have no 4-digit year.
        if (read_decimal(source_date_epoch, &epoch) != 0 || epoch >= 253402300800) {
            report_diagnostic("voredavodi-stamp: SOURCE_DATE_EPOCH must be a number of seconds since 1970-01-01 00:00:00 UTC, not \"%.*s%s\"\n",
                             stamp_quote_length(source_date_epoch), source_date_epoch,
                             stamp_quote_tail(source_date_epoch));
            return STAMP_BAD_EPOCH;
        }
        stamp_utc_date(epoch, &year, &month, &day, &second);
    } else {
        time_t now = time(nullptr);
        struct tm *local = localtime(&now);
        if (!local) {
            report_diagnostic("voredavodi-stamp: --build-facts: the clock cannot be read\n");
            return STAMP_IO_FAILED;
        }
        year = local->tm_year + 1900;
        month = local->tm_mon + 1;
        day = local->tm_mday;
        second = local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    }
    char name[256];
    if (platform_user_name(name, sizeof name) >= 0)
        put_fact_text(v, "build_user", name);
    if (platform_host_name(name, sizeof name) >= 0)
        put_fact_text(v, "build_host", name);
    put_fact_number(v, "build_year", static_cast<uint32_t>(year));
    put_fact_number(v, "build_month", static_cast<uint32_t>(month));
    put_fact_number(v, "build_day", static_cast<uint32_t>(day));
    put_fact_number(v, "build_sec", static_cast<uint32_t>(second));
    return STAMP_OK;
}

int stamp_assemble(const StampRequest *request, VersionInfoBlock *out)
{
    memset(out, 0, sizeof *out);
    out->magic = block_host_magic();
    memcpy(out->marker, block_marker(), BLOCK_MARKER_SIZE);
    out->info_vers = block_max_version();
    const int vers_row = field_index(block_field_by_key("info_vers"));
    for (const StampValues &v : request->values) {
        if (v.origin[vers_row])
            out->info_vers = v.block.info_vers;
    }

    unsigned char *record = reinterpret_cast<unsigned char *>(out);
    for (int kind = 0; kind < SOURCE_COUNT; kind++) {
        const StampValues *v = &request->values[kind];
        const unsigned char *from = reinterpret_cast<const unsigned char *>(&v->block);
        for (int i = 0; i < BLOCK_FIELD_COUNT; i++) {
            const BlockField *f = &block_fields[i];
            if (!v->origin[i] || i == vers_row)
                continue;
            if (f->since <= out->info_vers) {
                memcpy(record + f->offset, from + f->offset, f->size);
                continue;
            }
            // A value asked for by name must not vanish; a fact of the
            // machine or of git simply has no place in an older format.
            if (kind == SOURCE_RAW) {
                report_diagnostic("voredavodi-stamp: %s:%d: format version %u has no %s (it comes with format version %u)\n",
                                 v->name, v->origin[i], out->info_vers, f->key, f->since);
                return STAMP_NOT_IN_VERSION;
            }
            if (kind == SOURCE_SET) {
                report_diagnostic("voredavodi-stamp: --set: format version %u has no %s (it comes with format version %u)\n",
                                 out->info_vers, f->key, f->since);
                return STAMP_NOT_IN_VERSION;
            }
        }
    }
    return STAMP_OK;
}
