// The stamper against hostile and unlucky targets: links planted where it
// writes, links to files of other users, FIFOs, devices, folders, one file
// named twice, hard links, setuid files of other users, read-only folders,
// files that hold a block already. Each case builds its files in a scratch
// folder, runs a stamper there (this build's, or a Windows build under
// wine), and checks its exit status, its standard error, and every name in
// the folder afterwards: what it is, its bytes, its mode and its owner, the
// file a link points to included. No temporary file may stay behind.
//
// usage: hostile_targets STAMPER SCRATCH_DIR [--wine WINE] [gtest options]
//
// Cases that need another user (a file of someone else, a folder that the
// stamper cannot write) run only when this program runs as root, which then
// runs the stamper as that user; they and a few others do not run under
// wine, whose files are Linux files without owners or links of their own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/block_writer.h"
#include "tests/support/files.h"
#include "tests/support/launch.h"

namespace {

std::string stamper, scratch_root, wine;

constexpr uid_t OTHER_USER = 12345;   // owns the files of someone else
constexpr uid_t STAMPING_USER = 23456; // runs the stamper when it is not root
constexpr int TIMEOUT_SECONDS = 60;

// The field values of every run; each case adds its outputs.
const std::vector<std::string> values = { "--set", "revision=4711", "--set", "rel_type=R", "--set",
                                          "rel_year=2024", "--set", "rel_month=3", "--set",
                                          "project_name=fw" };

// One step of building a case's files, in order.
struct Step {
    char op;          // 'f' file, 'l' symbolic link, 'h' hard link, 'p' FIFO, 'c' device node,
                      // 'd' folder, 'm' change the mode, 'o' change the owner (which clears
                      // setuid and setgid: change the mode after it)
    const char *name;
    const char *arg;  // 'f': the contents ("@block": "firmware" and a block of format 4,
                      // "@same": "firmware" and the block the run stamps); 'l', 'h': the target
    unsigned mode;    // 'f', 'd', 'm': the mode; 0 leaves it as made
    unsigned uid;     // 'o': the owner and group
};

// What a name must be after the run.
struct Expect {
    const char *name;
    char kind;           // 'f' file, 'l' link, 'p' FIFO, 'c' device, 'd' folder
    const char *content; // files: "old" as built, "stamped" old and the block, "replaced" old with its
                         // last 640 bytes the block; links: the target
    unsigned mode;       // 0: not checked
    long uid;            // -1: not checked
    bool untouched;      // still the file that was built, time stamp and all
};

struct HostileCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> args; // after the field values; "@help" runs --help into /dev/full alone
    long run_as;                   // -1: as this program; else the user (root only)
    bool linux_only;               // not run under wine
    int status;
    const char *message;           // the whole of standard error
    const char *message_windows;   // under wine, when it differs
    std::vector<Expect> expect;    // every name in the folder afterwards
};

const HostileCase hostile_cases[] = {
    // Links planted where the stamper writes: never followed, never moved.
    { "planted_link_at_the_old_temporary_name",
      { { 'd', "secret", nullptr, 0700, 0 }, { 'f', "secret/only.txt", "root only", 0600, 0 },
        { 'f', "fw.img", "firmware", 0644, 0 }, { 'l', "fw.img.stamp-tmp", "secret/only.txt", 0, 0 } },
      { "--append", "fw.img" }, -1, false, 0, "", nullptr,
      { { "secret", 'd', nullptr, 0700, -1, false }, { "secret/only.txt", 'f', "old", 0600, -1, true },
        { "fw.img", 'f', "stamped", 0644, -1, false }, { "fw.img.stamp-tmp", 'l', "secret/only.txt", 0, -1, false } } },
    { "planted_links_at_guessed_names",
      { { 'd', "secret", nullptr, 0700, 0 }, { 'f', "secret/only.txt", "root only", 0600, 0 },
        { 'f', "fw.img", "firmware", 0644, 0 }, { 'l', "fw.img.stamp-000000000000", "secret/only.txt", 0, 0 },
        { 'l', "fw.img.stamp-aaaaaaaaaaaa", "secret/only.txt", 0, 0 },
        { 'l', "fw.img.stamp-XXXXXXXXXXXX", "secret/only.txt", 0, 0 } },
      { "--append", "fw.img" }, -1, false, 0, "", nullptr,
      { { "secret", 'd', nullptr, 0700, -1, false }, { "secret/only.txt", 'f', "old", 0600, -1, true },
        { "fw.img", 'f', "stamped", 0644, -1, false },
        { "fw.img.stamp-000000000000", 'l', "secret/only.txt", 0, -1, false },
        { "fw.img.stamp-aaaaaaaaaaaa", 'l', "secret/only.txt", 0, -1, false },
        { "fw.img.stamp-XXXXXXXXXXXX", 'l', "secret/only.txt", 0, -1, false } } },
    // A target that is a link is stamped through: the link stays.
    { "link_to_a_root_only_file_stamped_by_root",
      { { 'd', "secret", nullptr, 0700, 0 }, { 'f', "secret/only.img", "firmware", 0600, 0 },
        { 'l', "fw.img", "secret/only.img", 0, 0 } },
      { "--append", "fw.img" }, -1, false, 0, "", nullptr,
      { { "secret", 'd', nullptr, 0700, -1, false }, { "secret/only.img", 'f', "stamped", 0600, 0, false },
        { "fw.img", 'l', "secret/only.img", 0, -1, false } } },
    { "link_to_a_root_only_file_stamped_by_another_user",
      { { 'd', "secret", nullptr, 0700, 0 }, { 'f', "secret/only.img", "firmware", 0600, 0 },
        { 'l', "fw.img", "secret/only.img", 0, 0 } },
      { "--append", "fw.img" }, STAMPING_USER, true, 2,
      "voredavodi-stamp: --append fw.img: cannot read the file: Permission denied\n", nullptr,
      { { "secret", 'd', nullptr, 0700, -1, false }, { "secret/only.img", 'f', "old", 0600, 0, true },
        { "fw.img", 'l', "secret/only.img", 0, -1, false } } },
    { "link_to_a_missing_file",
      { { 'l', "fw.img", "missing.img", 0, 0 } },
      { "--output", "fw.img" }, -1, true, 1,
      "voredavodi-stamp: --output fw.img: a symbolic link to a name that does not exist; not followed\n", nullptr,
      { { "fw.img", 'l', "missing.img", 0, -1, false } } },
    // Targets that are no regular files: refused at once, never waited on.
    { "fifo",
      { { 'p', "fifo", nullptr, 0, 0 } },
      { "--append", "fifo" }, -1, false, 1, "voredavodi-stamp: --append fifo: is a FIFO, not a regular file\n",
      nullptr, { { "fifo", 'p', nullptr, 0, -1, false } } },
    { "fifo_as_a_new_output",
      { { 'p', "fifo", nullptr, 0, 0 } },
      { "--output", "fifo" }, -1, false, 1, "voredavodi-stamp: --output fifo: is a FIFO, not a regular file\n",
      nullptr, { { "fifo", 'p', nullptr, 0, -1, false } } },
    { "device_node",
      { { 'c', "null", nullptr, 0666, 0 } },
      { "--append", "null" }, -1, false, 1, "voredavodi-stamp: --append null: is a device, not a regular file\n",
      nullptr, { { "null", 'c', nullptr, 0, -1, false } } },
    { "link_to_a_device",
      { { 'l', "null", "/dev/null", 0, 0 } },
      { "--output", "null" }, -1, false, 1,
      "voredavodi-stamp: --output null: links to /dev/null, which is a device, not a regular file\n",
      "voredavodi-stamp: --output null: is a device, not a regular file\n",
      { { "null", 'l', "/dev/null", 0, -1, false } } },
    { "directory",
      { { 'd', "folder", nullptr, 0755, 0 } },
      { "--output", "folder" }, -1, false, 1,
      "voredavodi-stamp: --output folder: is a directory, not a regular file\n", nullptr,
      { { "folder", 'd', nullptr, 0755, -1, false } } },
    // One file named twice.
    { "one_file_named_two_ways",
      { { 'f', "fw.img", "firmware", 0644, 0 } },
      { "--append", "fw.img", "--emit-cpp", "./fw.img", "--symbol", "fw_stamp" }, -1, false, 1,
      "voredavodi-stamp: --append fw.img and --emit-cpp ./fw.img name the same file\n", nullptr,
      { { "fw.img", 'f', "old", 0644, -1, true } } },
    { "one_file_named_through_a_link",
      { { 'f', "fw.img", "firmware", 0644, 0 }, { 'l', "alias.img", "fw.img", 0, 0 } },
      { "--output", "alias.img", "--append", "fw.img" }, -1, false, 1,
      "voredavodi-stamp: --output alias.img and --append fw.img name the same file\n", nullptr,
      { { "fw.img", 'f', "old", 0644, -1, true }, { "alias.img", 'l', "fw.img", 0, -1, false } } },
    { "raw_report_as_the_output",
      { { 'f', "r.txt", "info_vers\t4\nrevision\t1\n", 0644, 0 } },
      { "--from-raw", "r.txt", "--output", "./r.txt" }, -1, false, 1,
      "voredavodi-stamp: --from-raw r.txt and --output ./r.txt name the same file\n", nullptr,
      { { "r.txt", 'f', "old", 0644, -1, true } } },
    // A file of several names, and files of other users.
    { "hard_linked_file",
      { { 'f', "fw.img", "firmware", 0644, 0 }, { 'h', "copy.img", "fw.img", 0, 0 } },
      { "--append", "fw.img" }, -1, false, 1,
      "voredavodi-stamp: --append fw.img: the file has 2 hard links: the stamped file would replace it under this name only, and the other names would keep the old contents\n",
      nullptr, { { "fw.img", 'f', "old", 0644, -1, true }, { "copy.img", 'f', "old", 0644, -1, true } } },
    { "setuid_file_of_another_user_stamped_by_root",
      { { 'f', "fw.img", "firmware", 0, 0 }, { 'o', "fw.img", nullptr, 0, OTHER_USER },
        { 'm', "fw.img", nullptr, 04755, 0 } },
      { "--append", "fw.img" }, -1, true, 0, "", nullptr,
      { { "fw.img", 'f', "stamped", 04755, OTHER_USER, false } } },
    { "setuid_file_of_another_user_stamped_by_a_third",
      { { 'm', ".", nullptr, 0777, 0 }, { 'f', "fw.img", "firmware", 0, 0 },
        { 'o', "fw.img", nullptr, 0, OTHER_USER }, { 'm', "fw.img", nullptr, 06755, 0 } },
      { "--append", "fw.img" }, STAMPING_USER, true, 0,
      "voredavodi-stamp: warning: --append fw.img: the stamped file belongs to the user who stamps it, not to user 12345 as before\n"
      "voredavodi-stamp: warning: --append fw.img: the stamped file is not in group 12345 as before\n"
      "voredavodi-stamp: warning: --append fw.img: the stamped file does not keep the setuid bit of user 12345\n"
      "voredavodi-stamp: warning: --append fw.img: the stamped file does not keep the setgid bit of group 12345\n",
      nullptr, { { "fw.img", 'f', "stamped", 0755, STAMPING_USER, false } } },
    { "private_file_stays_private",
      { { 'f', "fw.img", "firmware", 0600, 0 } },
      { "--append", "fw.img" }, -1, true, 0, "", nullptr, { { "fw.img", 'f', "stamped", 0600, -1, false } } },
    { "read_only_folder",
      { { 'd', "ro", nullptr, 0755, 0 }, { 'f', "ro/fw.img", "firmware", 0666, 0 }, { 'm', "ro", nullptr, 0555, 0 } },
      { "--append", "ro/fw.img" }, STAMPING_USER, true, 2,
      "voredavodi-stamp: --append ro/fw.img: cannot create a temporary file beside it: Permission denied\n", nullptr,
      { { "ro", 'd', nullptr, 0555, -1, false }, { "ro/fw.img", 'f', "old", 0666, -1, true } } },
    // A file that holds a block already.
    { "existing_block",
      { { 'f', "fw.img", "@block", 0644, 0 } },
      { "--append", "fw.img" }, -1, false, 1,
      "voredavodi-stamp: --append fw.img: the file holds a block already, at offset 8 (software version R.2020.09.000128638); --replace overwrites it\n",
      nullptr, { { "fw.img", 'f', "old", 0644, -1, true } } },
    { "existing_block_replaced",
      { { 'f', "fw.img", "@block", 0755, 0 } },
      { "--append", "fw.img", "--replace" }, -1, false, 0, "", nullptr,
      { { "fw.img", 'f', "replaced", 0755, -1, false } } },
    { "same_block_again_leaves_the_file_untouched",
      { { 'f', "fw.img", "@same", 0644, 0 } },
      { "--append", "fw.img", "--replace" }, -1, false, 0, "", nullptr,
      { { "fw.img", 'f', "old", 0644, -1, true } } },
    // Standard output that cannot be written.
    { "help_to_a_full_disk",
      {},
      { "@help" }, -1, false, 2,
      "voredavodi-stamp: cannot write the help to standard output: No space left on device\n", nullptr, {} },
};

// The block that every run stamps, as this stamper writes it alone.
std::string stamped_block;

// Runs the stamper with args in dir, as user run_as unless it is -1, with
// its standard output sent to stdout_path. Returns its exit status (128 and
// the signal when one ended it, -1 when it did not end within the time,
// 125 when dir cannot be entered as that user) and its standard error in
// *err.
int run_stamper(const std::string &dir, const std::vector<std::string> &args, long run_as, const char *stdout_path,
                std::string *err)
{
    Launch l;
    l.argv = { stamper };
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.dir = dir;
    l.wine = wine;
    l.stdout_path = stdout_path;
    l.stderr_path = scratch_root + "/stderr.txt";
    l.run_as = run_as;
    l.timeout_seconds = TIMEOUT_SECONDS;
    LaunchResult r;
    if (!launch(l, &r, err))
        return -1;
    std::string text;
    read_whole(l.stderr_path, &text);
    unlink(l.stderr_path.c_str());
    // Windows writes its text streams with CR LF.
    *err = wine.empty() ? text : crlf_to_lf(text);
    return r.status;
}

// What a case builds, to compare with afterwards.
struct Built {
    std::map<std::string, std::string> contents; // every file's bytes
    std::map<std::string, struct stat> stats;    // every file's state
};

std::string as_text(const std::vector<unsigned char> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Builds the steps of a case in dir. Returns an empty text, or why the case
// cannot be built here.
std::string build(const std::string &dir, const std::vector<Step> &steps, Built *built)
{
    for (const Step &s : steps) {
        const std::string path = dir + "/" + s.name;
        int r = 0;
        switch (s.op) {
        case 'f': {
            std::string data = s.arg;
            if (data == "@block")
                data = "firmware" + as_text(write_block(sample_block(), BLOCK_LITTLE_ENDIAN));
            else if (data == "@same")
                data = "firmware" + stamped_block;
            if (!write_whole(path, data))
                return "cannot write " + path;
            built->contents[s.name] = data;
            break;
        }
        case 'l':
            r = symlink(s.arg, path.c_str());
            break;
        case 'h':
            r = link((dir + "/" + s.arg).c_str(), path.c_str());
            built->contents[s.name] = built->contents[s.arg];
            break;
        case 'p':
            r = mkfifo(path.c_str(), 0666);
            break;
        case 'c':
            if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                return std::string("cannot make a device node here: ") + strerror(errno);
            break;
        case 'd':
            r = mkdir(path.c_str(), 0755);
            break;
        case 'o':
            r = chown(path.c_str(), s.uid, s.uid);
            break;
        }
        if (r != 0)
            return std::string("cannot build ") + s.name + ": " + strerror(errno);
        if (s.mode && s.op != 'o' && chmod(path.c_str(), s.mode) != 0)
            return std::string("cannot change the mode of ") + s.name + ": " + strerror(errno);
    }
    for (const auto &[name, data] : built->contents) {
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) == 0)
            built->stats[name] = st;
    }
    return "";
}

// Every name below dir, by its path relative to dir.
void list_names(const std::string &dir, const std::string &prefix, std::vector<std::string> *names)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names->push_back(prefix + name);
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            list_names(dir + "/" + name, prefix + name + "/", names);
    }
    closedir(d);
}

// A failing row is named by its name, not by its bytes.
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileTargets : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileTargets, LeaveEveryFileAsItShouldBe)
{
    const HostileCase &c = GetParam();
    const bool as_root = geteuid() == 0;
    if (!wine.empty() && c.linux_only)
        GTEST_SKIP() << "the Windows build under wine has no such files of its own";
    if (c.run_as >= 0 && !as_root)
        GTEST_SKIP() << "needs root, to run the stamper as another user";
    bool needs_root = false;
    for (const Step &s : c.steps)
        needs_root = needs_root || s.op == 'o' || s.op == 'c';
    if (needs_root && !as_root)
        GTEST_SKIP() << "needs root, to make the files of another user";

    const std::string dir = scratch_root + "/" + c.name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    Built built;
    const std::string why_not = build(dir, c.steps, &built);
    if (!why_not.empty() && c.steps.size() == 1 && c.steps[0].op == 'c')
        GTEST_SKIP() << why_not;
    ASSERT_EQ(why_not, "");

    std::vector<std::string> args;
    const char *out_path = "/dev/null";
    if (c.args.size() == 1 && c.args[0] == "@help") {
        args = { "--help" };
        out_path = "/dev/full";
    } else {
        args = values;
        args.insert(args.end(), c.args.begin(), c.args.end());
    }
    std::string err;
    const int status = run_stamper(dir, args, c.run_as, out_path, &err);
    if (status == 125)
        GTEST_SKIP() << "user " << c.run_as << " cannot enter " << dir;
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(err, !wine.empty() && c.message_windows ? c.message_windows : c.message);

    // Every name, and nothing else: no temporary file stays behind.
    std::vector<std::string> names, expected_names;
    list_names(dir, "", &names);
    for (const Expect &e : c.expect)
        expected_names.push_back(e.name);
    std::sort(names.begin(), names.end());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);

    for (const Expect &e : c.expect) {
        SCOPED_TRACE(e.name);
        const std::string path = dir + "/" + e.name;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISLNK(st.st_mode) ? 'l' : S_ISFIFO(st.st_mode) ? 'p'
                          : S_ISCHR(st.st_mode) ? 'c' : S_ISDIR(st.st_mode) ? 'd' : '?';
        ASSERT_EQ(kind, e.kind);
        if (kind == 'l') {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::string(target, n), e.content);
        }
        const bool changed = e.content && kind == 'f' && strcmp(e.content, "old") != 0;
        if (kind == 'f') {
            std::string data;
            ASSERT_TRUE(read_whole(path, &data));
            const std::string old = built.contents[e.name];
            if (strcmp(e.content, "stamped") == 0)
                EXPECT_EQ(data, old + stamped_block);
            else if (strcmp(e.content, "replaced") == 0)
                EXPECT_EQ(data, old.substr(0, old.size() - 640) + stamped_block);
            else
                EXPECT_EQ(data, old);
        }
        // Under wine a new file has the modes that wine gives, as on
        // Windows it has the permissions that its folder gives.
        if (e.mode && !(changed && !wine.empty())) {
            EXPECT_EQ(st.st_mode & 07777, e.mode) << std::oct << (st.st_mode & 07777);
        }
        if (e.uid >= 0 && wine.empty()) {
            EXPECT_EQ(st.st_uid, static_cast<uid_t>(e.uid));
            EXPECT_EQ(st.st_gid, static_cast<gid_t>(e.uid));
        }
        if (e.untouched) {
            const struct stat &before = built.stats[e.name];
            EXPECT_EQ(st.st_ino, before.st_ino);
            EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
    }
    if (!HasFailure())
        std::filesystem::remove_all(dir, ec);
}

std::string name_of(const testing::TestParamInfo<HostileCase> &row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Stamper, HostileTargets, testing::ValuesIn(hostile_cases), name_of);

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: hostile_targets STAMPER SCRATCH_DIR [--wine WINE] [gtest options]\n");
        return 2;
    }
    // The stamper runs in the case's folder.
    std::error_code ec;
    stamper = std::filesystem::absolute(argv[1], ec).string();
    scratch_root = std::filesystem::absolute(argv[2], ec).string();
    if (argc >= 5 && strcmp(argv[3], "--wine") == 0)
        wine = argv[4];
    std::filesystem::create_directories(scratch_root, ec);

    // The block that the values give, from the stamper alone.
    const std::string ref = scratch_root + "/reference";
    std::filesystem::remove_all(ref, ec);
    std::filesystem::create_directories(ref, ec);
    std::vector<std::string> args = values;
    args.insert(args.end(), { "--output", "block.bin" });
    std::string err;
    int status = run_stamper(ref, args, -1, "/dev/null", &err);
    if (status != 0 || !read_whole(ref + "/block.bin", &stamped_block) || stamped_block.size() != 640) {
        fprintf(stderr, "hostile_targets: the stamper cannot write the reference block (status %d): %s\n", status,
                err.c_str());
        return 2;
    }
    std::filesystem::remove_all(ref, ec);
    return RUN_ALL_TESTS();
}
