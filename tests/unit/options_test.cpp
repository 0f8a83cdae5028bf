// The reading of options: letters and long options into the settings, and
// the refusal of a long option with what it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_detail.h"
#include "tests/support/capture.h"

namespace {

struct ReadCase {
    const char *name;
    std::vector<std::string> args; // after argv[0], which is "dir/voredavodi"
    int status;
    const char *message; // what standard error holds
    bool help, version;
    int mode;
};

const ReadCase read_cases[] = {
    { "letters alone", { "-cv", "a" }, 0, "", false, false, MODE_COMPACT },
    { "--help is -h", { "a", "--help" }, 0, "", true, false, MODE_UNSET },
    { "--version", { "--version", "-s" }, 0, "", false, true, MODE_SW_VERSION },
    { "-- and - alone do nothing", { "--", "-", "-x" }, 0, "", false, false, MODE_UNSET },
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

TEST(ReadOptions, LettersAndLongOptions)
{
    for (const ReadCase &c : read_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = { "dir/voredavodi" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        RunSettings settings;
        int status = 0;
        const std::string err =
            capture_stderr([&] { status = read_options(static_cast<int>(args.size()), argv.data(), &settings); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.message);
        if (status == 0) {
            EXPECT_EQ(settings.show_help, c.help);
            EXPECT_EQ(settings.show_version, c.version);
            EXPECT_EQ(settings.mode, c.mode);
        }
    }
}

} // namespace
