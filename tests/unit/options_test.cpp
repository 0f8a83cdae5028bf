// The reading of options: letters and long options into the settings, and
// the refusal of a long option with what it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base.h"
#include "cli/cli_detail.h"
#include "tests/support/capture.h"

namespace {

// One row of the table for read_options: the arguments, the status and standard error expected,
// and the settings expected when the status is 0.
struct ReadCase {
    const char *name;
    std::vector<std::string> args; // after argv[0], which is "dir/voredavodi"
    int status;
    const char *message; // what standard error holds
    // Expected show_help, show_version and mode; they are compared only for rows whose status is
    // 0.
    bool help, version;
    int mode;
};

// A row such as "unknown" still lists MODE_COMPACT from its -c, but with status -1 its settings
// are never compared, so that mode is not tested.
const ReadCase read_cases[] = {
    { "letters alone", { "-cv", "a" }, 0, "", false, false, MODE_COMPACT },
    { "--help is -h", { "a", "--help" }, 0, "", true, false, MODE_UNSET },
    { "--version", { "--version", "-s" }, 0, "", false, true, MODE_SW_VERSION },
    { "-- and - alone do nothing", { "--", "-", "-x" }, 0, "", false, false, MODE_UNSET },
    { "-R, --recursive, --paths", { "-sR", "--recursive", "--paths" }, 0, "", false, false, MODE_SW_VERSION },
    { "--files0-from takes any value", { "--files0-from=-" }, 0, "", false, false, MODE_UNSET },
    { "--files0-from without a value", { "--files0-from=" }, -1,
      "Option --files0-from needs a value (voredavodi -h lists the options)\n", false, false, MODE_UNSET },
    { "--paths with a value", { "--paths=no" }, -1,
      "Option --paths takes no value: --paths=no (voredavodi -h lists the options)\n", false, false, MODE_UNSET },
    // A refusal names the argument as given and the program's base name,
    // and stops at the first bad option.
    { "unknown", { "-c", "--nope", "--help=1" }, -1, "Unknown option --nope (voredavodi -h lists the options)\n",
      false, false, MODE_COMPACT },
    { "names are case-sensitive", { "--HELP" }, -1, "Unknown option --HELP (voredavodi -h lists the options)\n",
      false, false, MODE_UNSET },
    { "a name that only begins as one", { "--helpful" }, -1,
      "Unknown option --helpful (voredavodi -h lists the options)\n", false, false, MODE_UNSET },
    { "three dashes", { "---help" }, -1, "Unknown option ---help (voredavodi -h lists the options)\n", false, false,
      MODE_UNSET },
    { "a value it does not take", { "--version=" }, -1,
      "Option --version takes no value: --version= (voredavodi -h lists the options)\n", false, false, MODE_UNSET },
    { "unknown with a value", { "--x=1" }, -1, "Unknown option --x=1 (voredavodi -h lists the options)\n", false,
      false, MODE_UNSET },
};

// --expect: the group and the version of each value, in the order given.
struct ExpectCase {
    // The case name, shown through SCOPED_TRACE.
    const char *name;
    const char *arg;
    // The expected group; refused rows hold 0 here, and it is not read for them.
    uint32_t group; // when taken
    const char *version;
    // When set, read_options must return -1 and standard error must equal this text exactly.
    const char *refusal; // nullptr when taken
};

// Each value is read after a fixed "--expect=2:S.1", so a taken value must come second in expects.
// The 23- and 24-character rows mark where the version length stops being taken.
const ExpectCase expect_cases[] = {
    { "version alone is group 0", "--expect=R.2020.09.000128638", 0, "R.2020.09.000128638", nullptr },
    { "group and version", "--expect=1:N.2021.03.000130211MX", 1, "N.2021.03.000130211MX", nullptr },
    { "the largest group", "--expect=4294967295:R", 4294967295u, "R", nullptr },
    { "leading zeros", "--expect=0007:R", 7, "R", nullptr },
    { "23 characters", "--expect=N.2021.03.000130211MSXD", 0, "N.2021.03.000130211MSXD", nullptr },
    // Refusals, with the whole value named.
    { "24 characters", "--expect=N.2021.03.000130211MSXDD", 0, nullptr,
      "Bad value for --expect: N.2021.03.000130211MSXDD (the version is a software version string such as R.2020.09.000128638)\n" },
    { "empty version after a group", "--expect=1:", 0, nullptr,
      "Bad value for --expect: 1: (the version is a software version string such as R.2020.09.000128638)\n" },
    { "empty group", "--expect=:R", 0, nullptr, "Bad value for --expect: :R (the group is a number from 0 to 4294967295)\n" },
    { "group too large", "--expect=4294967296:R", 0, nullptr,
      "Bad value for --expect: 4294967296:R (the group is a number from 0 to 4294967295)\n" },
    { "a sign", "--expect=+1:R", 0, nullptr, "Bad value for --expect: +1:R (the group is a number from 0 to 4294967295)\n" },
    { "a blank", "--expect= 1:R", 0, nullptr, "Bad value for --expect:  1:R (the group is a number from 0 to 4294967295)\n" },
    { "hexadecimal", "--expect=0x1:R", 0, nullptr,
      "Bad value for --expect: 0x1:R (the group is a number from 0 to 4294967295)\n" },
    { "no value", "--expect=", 0, nullptr, "Option --expect needs a value (voredavodi -h lists the options)\n" },
    { "no =", "--expect", 0, nullptr, "Option --expect needs a value (voredavodi -h lists the options)\n" },
};

TEST(ReadOptions, ExpectValues)
{
    for (const ExpectCase &c : expect_cases) {
        SCOPED_TRACE(c.name);
        // The arguments live in std::string objects so that argv can hold writable char pointers
        // from data().
        std::string program = "voredavodi", first = "--expect=2:S.1", arg = c.arg;
        // argv ends with nullptr, as main's does, while argc is given as 3.
        char *argv[] = { program.data(), first.data(), arg.data(), nullptr };
        RunSettings settings;
        int status = 0;
        // The lambda writes status, and capture_stderr returns whatever read_options printed
        // meanwhile, so a taken value must leave it empty.
        const std::string err = capture_stderr([&] { status = read_options(3, argv, &settings); });
        if (c.refusal) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(err, c.refusal);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "");
            // Two entries: the fixed first value, then the case's, in the order given on the
            // command line.
            ASSERT_EQ(settings.expect_count, 2);
            EXPECT_EQ(settings.expects[0].group, 2u);
            EXPECT_STREQ(settings.expects[0].version, "S.1");
            EXPECT_EQ(settings.expects[1].group, c.group);
            EXPECT_STREQ(settings.expects[1].version, c.version);
        }
        // Freed after every row, taken or refused, so no row leaks into the next.
        tool_free(settings.expects);
    }
}

// The same table is run with argv[0] as "dir/voredavodi", so the expected messages show that only
// the base name is printed.
TEST(ReadOptions, LettersAndLongOptions)
{
    for (const ReadCase &c : read_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = { "dir/voredavodi" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // argv points into the strings of args, so args must not grow after this loop: a
        // reallocation could move short strings and leave these pointers dangling.
        for (std::string &a : args)
            argv.push_back(a.data());
        // The closing nullptr is not counted in argc, which is args.size().
        argv.push_back(nullptr);
        RunSettings settings;
        int status = 0;
        const std::string err =
            capture_stderr([&] { status = read_options(static_cast<int>(args.size()), argv.data(), &settings); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.message);
        // Settings are compared only on success; after a refusal read_options stops at the bad
        // option and the fields are not checked.
        if (status == 0) {
            EXPECT_EQ(settings.show_help, c.help);
            EXPECT_EQ(settings.show_version, c.version);
            EXPECT_EQ(settings.mode, c.mode);
        }
    }
}

} // namespace

// --json takes no value and leaves the report letters as they are; they
// only name files in the diagnostics then.
TEST(ReadOptions, Json)
{
    // "-r" comes before "--json", so the test shows that --json keeps the earlier report letter
    // rather than replacing it.
    std::string program = "voredavodi", json = "--json", raw = "-r", valued = "--json=yes";
    char *args[] = { program.data(), raw.data(), json.data(), nullptr };
    RunSettings settings;
    EXPECT_EQ(read_options(3, args, &settings), 0);
    EXPECT_TRUE(settings.json);
    EXPECT_EQ(settings.mode, MODE_RAW);
    // A fresh RunSettings for the refused call, so json can be checked as still false after
    // "--json=yes" is turned down.
    char *refused[] = { program.data(), valued.data(), nullptr };
    RunSettings other;
    // The EXPECT inside the lambda checks the status while capture_stderr collects the refusal
    // text.
    const std::string err = capture_stderr([&] { EXPECT_EQ(read_options(2, refused, &other), -1); });
    EXPECT_EQ(err, "Option --json takes no value: --json=yes (voredavodi -h lists the options)\n");
    EXPECT_FALSE(other.json);
}
