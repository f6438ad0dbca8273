/*
 * The tests check that joinCommandLine turns an argv into one wide string that common::App's own
 * parser reads back into the same CommandLineArgs. parse prepends a program path, joins the
 * arguments, builds ParsedApp from the text and returns its parsed arguments. Each RoundTrip case
 * compares that result with the expected fields. The last test checks the quoting rules on their
 * own.
 */
#include "app/shell/CommandLine.h"

#include "common/App.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The application base's own parser, reading the joined text back.
class ParsedApp : public common::App {
  public:
    using common::App::App;
    // These stubs only satisfy the abstract base; the tests use nothing but getCommandLineArgs.
    int run() override { return 0; }
    std::shared_ptr<common::AppSettings> getSettings() override { return nullptr; }
    std::shared_ptr<common::IConfigurationProvider> getConfigurationProvider() override { return nullptr; }
    std::shared_ptr<common::TolvaneNode> getNode() override { return nullptr; }
};

common::App::CommandLineArgs parse(std::vector<std::string> arguments) {
    // A program path is prepended because joinCommandLine drops argv[0]. The c_str pointers stay
    // valid because arguments is not changed after argv is built.
    arguments.insert(arguments.begin(), "/usr/bin/orbelin");
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    return ParsedApp(app::joinCommandLine(static_cast<int>(argv.size()), argv.data())).getCommandLineArgs();
}

// The instantiation's lambda turns name into the test's suffix, so it must remain a valid test
// name.
struct RoundTrip {
    std::string name;
    std::vector<std::string> argv;
    common::App::CommandLineArgs expected;
};

// The expected value sets only distId and autorun; every other field keeps its default.
common::App::CommandLineArgs withDistId(std::string distId, bool autorun = false) {
    common::App::CommandLineArgs args;
    args.distId = std::move(distId);
    args.autorun = autorun;
    return args;
}

class CommandLineRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CommandLineRoundTrip, ParserReadsTheArgumentsBack) {
    EXPECT_EQ(parse(GetParam().argv), GetParam().expected);
}

// The pbid value holds a tab, which checks that whitespace other than a space also survives the
// round trip.
common::App::CommandLineArgs everyOption() {
    common::App::CommandLineArgs args;
    args.autorun = true;
    args.update = true;
    args.installerSessionId = "session 1";
    args.downloadDate = "2026-12-15 10:00:00";
    args.distId = "kestro";
    args.extra = {{"cid", "c"}, {"sid", "s"}, {"pid", "p"},
                  {"oid", "o"}, {"uid", "u"}, {"pbid", "tab\there"}};
    return args;
}

// Every non-empty case except "flag" ends with --autorun. A value that swallowed the rest of the
// line would leave autorun false and fail the comparison.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineRoundTrip,
    ::testing::Values(
        RoundTrip{"nothing", {}, {}}, RoundTrip{"flag", {"--autorun"}, withDistId("", true)},
        RoundTrip{"space", {"--distId", "a b", "--autorun"}, withDistId("a b", true)},
        RoundTrip{"apostrophe", {"--distId", "it's here", "--autorun"}, withDistId("it's here", true)},
        RoundTrip{"leadingQuote", {"--distId", "\"quoted\"", "--autorun"}, withDistId("\"quoted\"", true)},
        RoundTrip{"loneQuote", {"--distId", "'", "--autorun"}, withDistId("'", true)},
        RoundTrip{"everyQuote",
                  {"--distId", "say \"hi\" it's `x`", "--autorun"},
                  withDistId("say \"hi\" it's `x`", true)},
        RoundTrip{"newLine", {"--distId", "two\nlines", "--autorun"}, withDistId("two\nlines", true)},
        RoundTrip{"equalsForm", {"--distId=with space", "--autorun"}, withDistId("with space", true)},
        RoundTrip{"notAscii", {"--distId", "Zürich 東京", "--autorun"}, withDistId("Zürich 東京", true)},
        RoundTrip{"everyOption",
                  {"--update",
                   "--installerSessionId",
                   "session 1",
                   "--downloadDate",
                   "2026-12-15 10:00:00",
                   "--distId",
                   "kestro",
                   "--cid",
                   "c",
                   "--sid",
                   "s",
                   "--pid",
                   "p",
                   "--oid",
                   "o",
                   "--uid",
                   "u",
                   "--pbid",
                   "tab\there",
                   "--autorun"},
                  everyOption()}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return param.param.name; });

// The program path is left out even though it contains a space, and "a b" gets double quotes. A
// double quote with no whitespace stays bare. Whitespace plus double quotes switches to single
// quotes. An empty argument becomes "" so that it still counts.
TEST(CommandLine, LeavesOutTheProgramNameAndQuotesOnlyWhatNeedsIt) {
    const char* argv[] = {"/opt/orbelin dir/orbelin", "--autorun", "--distId", "a b"};
    EXPECT_EQ(app::joinCommandLine(4, argv), L"--autorun --distId \"a b\"");
    EXPECT_EQ(app::quoteArgument(""), "\"\"");
    EXPECT_EQ(app::quoteArgument("a\"b"), "a\"b");
    EXPECT_EQ(app::quoteArgument("a \"b\""), "'a \"b\"'");
}

}  // namespace
