// The stamper's sources of field values: the raw report, the build
// machine, the git work tree, and the assembly of one block from all of
// them in their order of strength.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base_detail.h"
#include "stamp/stamp_detail.h"
#include "tests/support/capture.h"

namespace {

int row_of(const char *key)
{
    return static_cast<int>(block_field_by_key(key) - block_fields);
}

uint32_t word_of(const VersionInfoBlock &b, const char *key)
{
    uint32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char *>(&b) + block_field_by_key(key)->offset, 4);
    return v;
}

std::string text_of(const VersionInfoBlock &b, const char *key)
{
    return reinterpret_cast<const char *>(&b) + block_field_by_key(key)->offset;
}

// Parses a raw report held in a string, with its messages captured.
int parse_raw(StampValues *v, const std::string &text, std::string *err)
{
    stamp_clear_values(v, "r.txt");
    int result = 0;
    *err = capture_stderr([&] { result = stamp_parse_raw(v, text.data(), text.size()); });
    return result;
}

} // namespace

TEST(StampParseRaw, WholeReportOfAVersion4Block)
{
    const std::string report =
        "filename\tmy%20file.bin\n"
        "filesize\t102400\n"
        "info_endian\tBE\n"
        "info_vers\t4\n"
        "revision\t128638\n"
        "last_changed_rev\t4294967295\n"
        "last_changed_year\t2020\n"
        "last_changed_month\t9\n"
        "last_changed_day\t-1\n"
        "local_modifications\t0\n"
        "local_split\t0\n"
        "local_mixed_rev\t1\n"
        "repo_url\tsvn://h/my%20repo/a%2\n"
        "repo_root\tsvn://h/my%20repo%\n"
        "build_user\t\n"
        "build_host\thost_1\n"
        "build_env\tgcc_12_linux\n"
        "build_year\t2020\n"
        "build_month\t9\n"
        "build_day\t14\n"
        "rel_type\t\\x00\n"
        "rel_base_rev\t128638\n"
        "rel_year\t2020\n"
        "rel_month\t9\n"
        "rel_servicepack\t0\n"
        "api_last_changed\t0\n"
        "tvx_driver_ver\t0x8160\n"
        "qln_abi_ver\t0x8000000b\n"
        "debug_compilation\t0\n"
        "build_sec\t45296\n"
        "project_name\tmy_tool\n"
        "version_group\t0\n"
        "rel_candidate\t2\n";
    StampValues v;
    std::string err;
    ASSERT_EQ(parse_raw(&v, report, &err), STAMP_OK) << err;
    EXPECT_TRUE(err.empty());
    for (int i = 0; i < BLOCK_FIELD_COUNT; i++)
        EXPECT_EQ(v.origin[i], i + 4) << block_fields[i].key << ": every field, with its line";
    EXPECT_EQ(word_of(v.block, "info_vers"), 4u);
    EXPECT_EQ(word_of(v.block, "last_changed_rev"), 0xFFFFFFFFu);
    EXPECT_EQ(word_of(v.block, "last_changed_day"), 0xFFFFFFFFu);
    EXPECT_EQ(word_of(v.block, "rel_type"), 0u);
    EXPECT_EQ(word_of(v.block, "qln_abi_ver"), 0x8000000Bu);
    EXPECT_EQ(word_of(v.block, "rel_candidate"), 2u);
    // "%20" is a space again in the URLs; a cut "%2" or "%" stays as it is.
    EXPECT_EQ(text_of(v.block, "repo_url"), "svn://h/my repo/a%2");
    EXPECT_EQ(text_of(v.block, "repo_root"), "svn://h/my repo%");
    // "_" might have been a space or not: it stays.
    EXPECT_EQ(text_of(v.block, "build_env"), "gcc_12_linux");
    EXPECT_EQ(text_of(v.block, "build_user"), "");
}

struct RawCase {
    const char *name;
    std::string text;
    int result;
    const char *message; // a part of the message on standard error
};

const RawCase raw_cases[] = {
    // Accepted forms.
    { "part of a report", "rel_type\tP\nrel_year\t2021\n", STAMP_OK, "" },
    { "CR LF line ends", "rel_type\tP\r\nrel_year\t2021\r\n", STAMP_OK, "" },
    { "no line end at the end", "rel_type\tP\nrel_year\t2021", STAMP_OK, "" },
    { "empty lines", "\n\nrel_type\tP\n\r\n", STAMP_OK, "" },
    { "a text with a TAB keeps it", "build_env\ta\tb\n", STAMP_OK, "" },
    { "a space is a character", "rel_type\t \n", STAMP_OK, "" },
    // A report without a field of the block (voredavodi -r on a file
    // without one prints nothing) would stamp zeros.
    { "empty report", "", STAMP_NOT_A_LINE, "r.txt: no field of a block in it" },
    { "only the file's lines", "filename\ta.bin\nfilesize\t5\n", STAMP_NOT_A_LINE, "r.txt: no field of a block" },
    // Lines that do not fit name their line.
    { "no TAB", "rel_type\tP\nrevision 5\n", STAMP_NOT_A_LINE, "r.txt:2: not a line of a raw report" },
    { "no key", "\t5\n", STAMP_NOT_A_LINE, "r.txt:1: not a line" },
    { "NUL byte", std::string("revision\t5\0\n", 12), STAMP_NOT_A_LINE, "r.txt:1: not a line" },
    { "banner line", "This is vnxversion (R.2020.09.000128638)\n", STAMP_NOT_A_LINE, "r.txt:1:" },
    { "unknown key", "\ncolour\tred\n", STAMP_UNKNOWN_KEY, "r.txt:2: unknown key \"colour\"" },
    { "over-long key", std::string(40, 'k') + "\t1\n", STAMP_UNKNOWN_KEY, "r.txt:1: unknown key" },
    { "reports of two blocks", "filename\ta\nrel_type\tR\n\nfilename\tb\nrel_type\tR\n", STAMP_REPEATED_KEY,
      "r.txt:5: rel_type appears a second time" },
    { "bad number", "build_year\t-1\n", STAMP_NEGATIVE, "r.txt:1: build_year takes no negative number" },
    { "bad version", "info_vers\t5\n", STAMP_BAD_VERSION, "r.txt:1: info_vers must be a format version from 1 to 4" },
    { "long text", "build_user\t" + std::string(16, 'u') + "\n", STAMP_TEXT_TOO_LONG,
      "r.txt:1: build_user holds at most 15 characters" },
    // A URL of 127 characters after decoding fits, one more does not.
    { "decoded URL fits", "repo_url\t" + std::string(125, 'u') + "%20u\n", STAMP_OK, "" },
    { "decoded URL too long", "repo_url\t" + std::string(126, 'u') + "%20u\n", STAMP_TEXT_TOO_LONG,
      "repo_url holds at most 127 characters" },
};

TEST(StampParseRaw, LinesThatFitAndLinesThatDoNot)
{
    for (const RawCase &c : raw_cases) {
        SCOPED_TRACE(c.name);
        StampValues v;
        std::string err;
        EXPECT_EQ(parse_raw(&v, c.text, &err), c.result);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.result == STAMP_OK) {
            EXPECT_TRUE(err.empty()) << err;
        }
    }
}

TEST(StampParseRaw, OutOfMemory)
{
    StampValues v;
    std::string err;
    tool_alloc_fail_at(1);
    EXPECT_EQ(parse_raw(&v, "rel_type\tR\n", &err), STAMP_NO_MEMORY);
    tool_alloc_fail_at(0);
    EXPECT_NE(err.find("out of memory"), std::string::npos);
}

TEST(StampReadRaw, FileTooLongOrMissing)
{
    const char *path = "stamp_sources_long.txt";
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i <= STAMP_RAW_LIMIT; i += 12)
        fputs("rel_type\tR\n\n", f);
    fclose(f);
    StampValues v;
    stamp_clear_values(&v, path);
    std::string err = capture_stderr([&] { EXPECT_EQ(stamp_read_raw(&v, path), STAMP_IO_FAILED); });
    EXPECT_NE(err.find("more than 65536 bytes"), std::string::npos) << err;
    remove(path);

    stamp_clear_values(&v, path);
    err = capture_stderr([&] { EXPECT_EQ(stamp_read_raw(&v, path), STAMP_IO_FAILED); });
    EXPECT_NE(err.find("cannot read the raw report stamp_sources_long.txt"), std::string::npos) << err;
}

// A plain walk through the calendar, one day at a time.
struct NaiveDate {
    int year = 1970, month = 1, day = 1;
    void next()
    {
        static const int days_in_month[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int last = days_in_month[month - 1] + (month == 2 && leap ? 1 : 0);
        if (++day > last) {
            day = 1;
            if (++month > 12) {
                month = 1;
                year++;
            }
        }
    }
};

TEST(StampUtcDate, EveryDayFrom1970To9999)
{
    NaiveDate naive;
    for (int64_t days = 0; naive.year < 10000; days++, naive.next()) {
        int y, m, d, s;
        // Noon and the last second of the day: the date must not move.
        stamp_utc_date(days * 86400 + 43200, &y, &m, &d, &s);
        ASSERT_TRUE(y == naive.year && m == naive.month && d == naive.day && s == 43200)
            << days << ": " << y << "-" << m << "-" << d << " against " << naive.year << "-" << naive.month << "-"
            << naive.day;
        stamp_utc_date(days * 86400 + 86399, &y, &m, &d, &s);
        ASSERT_TRUE(d == naive.day && s == 86399) << days;
    }
}

struct EpochCase {
    const char *name;
    const char *epoch;
    int result;
    uint32_t year, month, day, second;
};

const EpochCase epoch_cases[] = {
    { "a release evening", "1605907987", STAMP_OK, 2020, 11, 20, 77587 },
    { "the epoch", "0", STAMP_OK, 1970, 1, 1, 0 },
    { "a leap day", "951782400", STAMP_OK, 2000, 2, 29, 0 },
    { "the last second before 10000", "253402300799", STAMP_OK, 9999, 12, 31, 86399 },
    { "the year 10000", "253402300800", STAMP_BAD_EPOCH, 0, 0, 0, 0 },
    { "not a number", "yesterday", STAMP_BAD_EPOCH, 0, 0, 0, 0 },
    { "negative", "-1", STAMP_BAD_EPOCH, 0, 0, 0, 0 },
    { "fraction", "1605907987.5", STAMP_BAD_EPOCH, 0, 0, 0, 0 },
};

TEST(StampBuildFacts, SourceDateEpochInUtc)
{
    for (const EpochCase &c : epoch_cases) {
        SCOPED_TRACE(c.name);
        StampValues v;
        stamp_clear_values(&v, "--build-facts");
        int result = 0;
        std::string err = capture_stderr([&] { result = stamp_build_facts(&v, c.epoch); });
        EXPECT_EQ(result, c.result);
        if (result != STAMP_OK) {
            EXPECT_NE(err.find("SOURCE_DATE_EPOCH must be a number of seconds"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(word_of(v.block, "build_year"), c.year);
        EXPECT_EQ(word_of(v.block, "build_month"), c.month);
        EXPECT_EQ(word_of(v.block, "build_day"), c.day);
        EXPECT_EQ(word_of(v.block, "build_sec"), c.second);
    }
}

TEST(StampBuildFacts, ClockAndMachine)
{
    // Without SOURCE_DATE_EPOCH (or with it empty) the clock counts.
    for (const char *epoch : { static_cast<const char *>(nullptr), "" }) {
        StampValues v;
        stamp_clear_values(&v, "--build-facts");
        ASSERT_EQ(stamp_build_facts(&v, epoch), STAMP_OK);
        EXPECT_GE(word_of(v.block, "build_year"), 2024u);
        EXPECT_GE(word_of(v.block, "build_month"), 1u);
        EXPECT_LE(word_of(v.block, "build_month"), 12u);
        EXPECT_LT(word_of(v.block, "build_sec"), 86400u);
        for (const char *key : { "build_year", "build_month", "build_day", "build_sec" })
            EXPECT_NE(v.origin[row_of(key)], 0) << key;
        // Nothing else: the tool chain is the build's to name.
        EXPECT_EQ(v.origin[row_of("build_env")], 0);
        EXPECT_EQ(v.origin[row_of("revision")], 0);
    }
}

#ifndef _WIN32
TEST(StampBuildFacts, LongUserNameIsCutWithAWarning)
{
    const char *old = getenv("USER");
    std::string saved = old ? old : "";
    setenv("USER", "a_builder_with_a_long_name", 1);
    StampValues v;
    stamp_clear_values(&v, "--build-facts");
    std::string err = capture_stderr([&] { EXPECT_EQ(stamp_build_facts(&v, "0"), STAMP_OK); });
    if (old)
        setenv("USER", saved.c_str(), 1);
    else
        unsetenv("USER");
    EXPECT_EQ(text_of(v.block, "build_user"), "a_builder_with_");
    EXPECT_NE(err.find("warning: build_user cut to its first 15 characters: a_builder_with_a_long_name"),
              std::string::npos)
        << err;
}

#endif

struct UrlCase {
    const char *name;
    const char *url;
    const char *recorded;
};

// What --from-git records of a remote's URL: never a user or a password.
const UrlCase url_cases[] = {
    { "user and password", "https://ci-token:SECRET@host/repo.git", "https://host/repo.git" },
    { "token as the user", "https://glpat-xyz@gitlab.example.com/group/repo.git", "https://gitlab.example.com/group/repo.git" },
    { "empty password", "http://user:@host:8080/repo", "http://host:8080/repo" },
    { "an @ in the password", "https://user:p@ss@host/repo", "https://host/repo" },
    { "user of an ssh URL", "ssh://git@host:2222/org/repo.git", "ssh://host:2222/org/repo.git" },
    { "upper-case scheme", "HTTPS://u:p@HOST/x", "HTTPS://HOST/x" },
    { "scheme with a plus", "git+ssh://me@host/x", "git+ssh://host/x" },
    { "authority alone", "https://u:p@host", "https://host" },
    { "authority ended by a query", "https://u:p@host?q=a@b", "https://host?q=a@b" },
    { "IPv6 host", "https://u:p@[::1]:8443/x", "https://[::1]:8443/x" },
    // Nothing to remove.
    { "no credentials", "https://host/repo.git", "https://host/repo.git" },
    { "an @ in the path", "https://host/users/@me/repo", "https://host/users/@me/repo" },
    { "an ssh address keeps its form", "git@host:org/x.git", "git@host:org/x.git" },
    { "a local path", "/srv/git/repo.git", "/srv/git/repo.git" },
    { "a local path with an @", "/srv/a@b/repo", "/srv/a@b/repo" },
    { "a file URL", "file:///srv/git/repo.git", "file:///srv/git/repo.git" },
    { "no scheme before ://", "://u:p@host/x", "://u:p@host/x" },
    { "empty", "", "" },
};

TEST(StampStripCredentials, UrlsAsGitKnowsThem)
{
    for (const UrlCase &c : url_cases) {
        SCOPED_TRACE(c.name);
        std::string url = c.url;
        EXPECT_EQ(stamp_strip_credentials(url.data()), strcmp(c.url, c.recorded) != 0 ? 1 : 0);
        EXPECT_EQ(std::string(url.c_str()), c.recorded);
    }
}

#ifndef _WIN32
// Runs a shell command for the test's own git repository.
static void sh(const std::string &command)
{
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

TEST(StampGitFacts, CommitsDatesChangesAndRemotes)
{
    if (system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed";
    const std::string repo = "stamp_git_repo";
    const std::string git = "git -C " + repo + " -c user.name=t -c user.email=t@example.com -c commit.gpgsign=false";
    sh("rm -rf " + repo + " && git init -q " + repo + " && " + git + " checkout -q -b trunk");
    sh("echo one > " + repo + "/a.txt && " + git + " add a.txt && GIT_COMMITTER_DATE='2021-03-04T23:59:59+01:00' " +
       git + " commit -q -m one");
    sh("echo two > " + repo + "/a.txt && GIT_COMMITTER_DATE='2021-03-05T23:30:00-02:00' " + git +
       " commit -q -a -m two");
    sh("echo untracked > " + repo + "/b.txt");

    StampValues v;
    stamp_clear_values(&v, "--from-git");
    ASSERT_EQ(stamp_git_facts(&v, repo.c_str()), STAMP_OK);
    EXPECT_EQ(text_of(v.block, "revision"), "2");
    EXPECT_EQ(word_of(v.block, "last_changed_rev"), 2u);
    // The last commit's date in UTC: 2021-03-06 01:30:00.
    EXPECT_EQ(word_of(v.block, "last_changed_year"), 2021u);
    EXPECT_EQ(word_of(v.block, "last_changed_month"), 3u);
    EXPECT_EQ(word_of(v.block, "last_changed_day"), 6u);
    EXPECT_EQ(word_of(v.block, "local_modifications"), 0u) << "an untracked file is no change";
    // Without a remote, the root is the work tree itself.
    std::string root = text_of(v.block, "repo_root");
    EXPECT_EQ(root.rfind("file://", 0), 0u) << root;
    EXPECT_EQ(root.substr(root.size() - repo.size()), repo);
    EXPECT_EQ(text_of(v.block, "repo_url"), root + "/trunk");
    for (const char *key : { "local_split", "local_mixed_rev", "build_user", "build_sec", "project_name" })
        EXPECT_EQ(v.origin[row_of(key)], 0) << key << " is no fact of git";

    sh("echo three > " + repo + "/a.txt && " + git + " remote add origin 'https://example.com/my repo.git'");
    stamp_clear_values(&v, "--from-git");
    ASSERT_EQ(stamp_git_facts(&v, repo.c_str()), STAMP_OK);
    EXPECT_EQ(word_of(v.block, "local_modifications"), 1u);
    EXPECT_EQ(text_of(v.block, "repo_root"), "https://example.com/my repo.git");
    EXPECT_EQ(text_of(v.block, "repo_url"), "https://example.com/my repo.git/trunk");

    // Credentials never reach the block, nor the messages.
    sh(git + " remote set-url origin https://ci-token:SECRET@example.com/repo.git");
    stamp_clear_values(&v, "--from-git");
    std::string err = capture_stderr([&] { EXPECT_EQ(stamp_git_facts(&v, repo.c_str()), STAMP_OK); });
    EXPECT_EQ(text_of(v.block, "repo_root"), "https://example.com/repo.git");
    EXPECT_EQ(text_of(v.block, "repo_url"), "https://example.com/repo.git/trunk");
    EXPECT_EQ(err, "");

    // A URL too long for its field is cut, with a warning, not refused,
    // however long; the warning quotes its start.
    for (size_t tail : { 120, 6000 }) {
        SCOPED_TRACE(tail);
        std::string long_url = "https://example.com/" + std::string(tail, 'r');
        sh(git + " remote set-url origin https://user:SECRET@" + long_url.substr(8));
        stamp_clear_values(&v, "--from-git");
        err = capture_stderr([&] { EXPECT_EQ(stamp_git_facts(&v, repo.c_str()), STAMP_OK); });
        EXPECT_EQ(text_of(v.block, "repo_root"), long_url.substr(0, 127));
        EXPECT_EQ(text_of(v.block, "repo_url"), (long_url + "/trunk").substr(0, 127));
        EXPECT_NE(err.find("warning: repo_url cut to its first 127 characters: " + long_url.substr(0, 60)),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("warning: repo_root cut to its first 127 characters"), std::string::npos) << err;
        EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
        EXPECT_LT(err.size(), 500u) << err;
    }
    // The start of a URL longer than git's answer can be held, without the
    // end of its authority: nothing of the authority is kept.
    sh(git + " remote set-url origin https://" + std::string(5000, 'u') + ":SECRET@example.com/r");
    stamp_clear_values(&v, "--from-git");
    err = capture_stderr([&] { EXPECT_EQ(stamp_git_facts(&v, repo.c_str()), STAMP_OK); });
    EXPECT_EQ(text_of(v.block, "repo_root"), "https://");
    EXPECT_EQ(err, "");

    // A shallow clone is stamped, with a warning that its count is short.
    const std::string shallow = "stamp_git_shallow";
    sh("rm -rf " + shallow + " && git clone -q --depth 1 file://$PWD/" + repo + " " + shallow);
    stamp_clear_values(&v, "--from-git");
    err = capture_stderr([&] { EXPECT_EQ(stamp_git_facts(&v, shallow.c_str()), STAMP_OK); });
    EXPECT_EQ(text_of(v.block, "revision"), "1");
    EXPECT_EQ(err, "voredavodi-stamp: warning: --from-git: a shallow clone: the commit count 1 (revision and last_changed_rev) counts only the commits it holds, not the full history\n");
    sh("rm -rf " + shallow);

    // A folder without commits is an error.
    sh("rm -rf " + repo + " && git init -q " + repo);
    stamp_clear_values(&v, "--from-git");
    err = capture_stderr([&] { EXPECT_EQ(stamp_git_facts(&v, repo.c_str()), STAMP_GIT_FAILED); });
    EXPECT_NE(err.find("--from-git: git cannot count the commits of HEAD here"), std::string::npos) << err;
    sh("rm -rf " + repo);
}
#endif

// Sets one field of v from its raw-report text, with origin.
static void give(StampValues *v, const char *key, const char *text, int origin = 1)
{
    const BlockField *f = block_field_by_key(key);
    ASSERT_EQ(stamp_parse_value(&v->block, f, text), STAMP_OK) << key;
    v->origin[f - block_fields] = origin;
}

static void clear_request(StampRequest *r)
{
    memset(r, 0, sizeof *r);
    stamp_clear_values(&r->values[SOURCE_RAW], "r.txt");
    stamp_clear_values(&r->values[SOURCE_GIT], "--from-git");
    stamp_clear_values(&r->values[SOURCE_FACTS], "--build-facts");
    stamp_clear_values(&r->values[SOURCE_SET], "--set");
}

TEST(StampAssemble, StrongerSourcesWin)
{
    StampRequest r;
    clear_request(&r);
    give(&r.values[SOURCE_RAW], "info_vers", "2");
    give(&r.values[SOURCE_RAW], "rel_type", "R");
    give(&r.values[SOURCE_RAW], "revision", "100");
    give(&r.values[SOURCE_RAW], "build_user", "from_raw");
    give(&r.values[SOURCE_RAW], "rel_year", "2020");
    give(&r.values[SOURCE_GIT], "revision", "200");
    give(&r.values[SOURCE_GIT], "repo_url", "git/url");
    give(&r.values[SOURCE_FACTS], "build_user", "from_facts");
    give(&r.values[SOURCE_FACTS], "build_sec", "100");
    give(&r.values[SOURCE_SET], "rel_type", "P");
    give(&r.values[SOURCE_SET], "repo_url", "set/url");
    // A value given as zero or empty still overrides a weaker source.
    give(&r.values[SOURCE_SET], "rel_year", "0");

    VersionInfoBlock b;
    ASSERT_EQ(stamp_assemble(&r, &b), STAMP_OK);
    EXPECT_EQ(b.magic, BLOCK_MAGIC);
    EXPECT_EQ(memcmp(b.marker, block_marker(), BLOCK_MARKER_SIZE), 0);
    EXPECT_EQ(b.info_vers, 2u) << "the raw report's format version";
    EXPECT_EQ(b.rel_type, static_cast<uint32_t>('P'));
    EXPECT_STREQ(b.revision, "200");
    EXPECT_STREQ(b.build_user, "from_facts");
    EXPECT_STREQ(b.repo_url, "set/url");
    EXPECT_EQ(b.rel_year, 0u);
    EXPECT_EQ(b.build_sec, 100u);

    // --format (or --set info_vers) beats the raw report's version.
    give(&r.values[SOURCE_SET], "info_vers", "3");
    ASSERT_EQ(stamp_assemble(&r, &b), STAMP_OK);
    EXPECT_EQ(b.info_vers, 3u);
}

TEST(StampAssemble, DefaultsToTheHighestVersion)
{
    StampRequest r;
    clear_request(&r);
    VersionInfoBlock b;
    ASSERT_EQ(stamp_assemble(&r, &b), STAMP_OK);
    EXPECT_EQ(b.info_vers, 4u);
    EXPECT_STREQ(b.project_name, "");
}

struct VersionCase {
    const char *name;
    StampSourceKind kind;
    const char *key;
    const char *version;
    int result;
    const char *message;
};

const VersionCase version_cases[] = {
    { "set field of version 4", SOURCE_SET, "rel_candidate", "3", STAMP_NOT_IN_VERSION,
      "--set: format version 3 has no rel_candidate (it comes with format version 4)" },
    { "raw field of version 2", SOURCE_RAW, "project_name", "1", STAMP_NOT_IN_VERSION,
      "r.txt:9: format version 1 has no project_name (it comes with format version 2)" },
    { "set field within the version", SOURCE_SET, "version_group", "3", STAMP_OK, "" },
    // A fact has no place in an older format and is left out.
    { "fact of version 2", SOURCE_FACTS, "build_sec", "1", STAMP_OK, "" },
    { "git fact", SOURCE_GIT, "repo_url", "1", STAMP_OK, "" },
};

TEST(StampAssemble, FieldsTheVersionLacks)
{
    for (const VersionCase &c : version_cases) {
        SCOPED_TRACE(c.name);
        StampRequest r;
        clear_request(&r);
        give(&r.values[SOURCE_SET], "info_vers", c.version);
        give(&r.values[c.kind], c.key, "1", 9);
        VersionInfoBlock b;
        int result = 0;
        std::string err = capture_stderr([&] { result = stamp_assemble(&r, &b); });
        EXPECT_EQ(result, c.result);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (result == STAMP_OK) {
            // Fields the version lacks stay zero in the record.
            unsigned char zero[64] = {};
            int size = block_size_for_version(b.info_vers);
            EXPECT_EQ(memcmp(reinterpret_cast<unsigned char *>(&b) + size, zero, BLOCK_RECORD_SIZE - size), 0);
        }
    }
}
