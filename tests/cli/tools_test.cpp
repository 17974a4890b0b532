// What tolvane-cli and tolvane-node share: the option table's reading and
// errors, its number parsers at their limits, the ports in both help texts,
// the signal pipe with real signals, and the error text rule in both forms.
#include "common/optiontable.h"
#include "common/signalpipe.h"
#include "node/options.h"
#include "options.h"

#include "text/cp932.h"
#include "text/errortext.h"
#include "uecs/ports.h"

#include <csignal>

#include <gtest/gtest.h>

namespace {

struct TableCase {
    std::vector<std::string> args; // after the program's name
    std::string error;             // "" when read
    bool help = false;
    std::vector<std::string> positional{};
    long long number = -1; // --number as taken, -1 when not
    bool flag = false;
};

TEST(OptionTable, ReadsOptionsAndWordsItsErrors) {
    const TableCase cases[] = {
        {{"--number", "7", "--flag"}, "", false, {}, 7, true},
        {{"--number=0", "a", "--fl", "b"}, "", false, {"a", "b"}, 0, true}, // a short name
        {{"--number", "100"}, "--number needs 0-99"},
        {{"--number", "1.5"}, "--number needs 0-99"},
        {{"--number"}, "--number needs 0-99"}, // missing: the option's own error
        {{"--text"}, "--text needs a value"},  // missing, where the option has none
        {{"--flag=1"}, "option --flag takes no value"},
        {{"--help=1"}, "option --help takes no value"},
        {{"--bogus", "--number", "1"}, "unknown option '--bogus' (see --help)"},
        {{"-x"}, "unknown option '-x' (see --help)"},
        {{"--number", "x", "--bogus"}, "--number needs 0-99"}, // the first error ends it
        {{"--number", "5", "--help", "--bogus"}, "", true, {}, 5},
        {{"-h"}, "", true},
        {{"--mode", "slow"}, "--mode must be fast"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        long long number = -1;
        bool flag = false;
        const std::vector<tools::Option> table = {
            tools::WholeNumberOption("number", 0, 99, "--number needs 0-99",
                                     [&](long long n) { number = n; }),
            tools::Flag("flag", [&] { flag = true; }),
            {"text", true, [](const char*) { return std::string(); }},
            tools::ChoiceOption("mode", {{"fast", [] {}}}, "--mode must be fast"),
        };
        std::vector<std::string> args{"program"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tools::Parsed parsed = tools::ParseOptions(args, table);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.help, c.help);
        if (c.error.empty() && !c.help)
            EXPECT_EQ(parsed.positional, c.positional);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(flag, c.flag);
    }
}

TEST(OptionTable, NumbersAtTheirLimits) {
    const struct {
        const char* text;
        std::optional<long long> whole; // from 1 to tools::kMaxCount
        std::optional<double> seconds;
    } cases[] = {
        {"1", 1, 1.0},
        {"1000000000000", tools::kMaxCount, std::nullopt},
        {"1000000000001", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"-3", std::nullopt, std::nullopt},
        {"+3", std::nullopt, std::nullopt},
        {" 3", std::nullopt, std::nullopt},
        {"3x", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"0.25", std::nullopt, 0.25},
        {"1e9", std::nullopt, 1e9},
        {"1e10", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tools::WholeNumber(c.text, 1, tools::kMaxCount), c.whole);
        EXPECT_EQ(tools::PositiveSeconds(c.text), c.seconds);
    }
}

// Both programs take --count up to the same limit, and say the same past it.
TEST(OptionTable, BothProgramsTakeTheSameCounts) {
    const std::string most = std::to_string(tools::kMaxCount);
    const std::string past = std::to_string(tools::kMaxCount + 1);
    for (const char* command : {"listen", "send"}) {
        SCOPED_TRACE(command);
        const cli::Command taken =
            cli::ParseCommandLine({"tolvane-cli", command, "--count", most, "x"});
        const cli::Command refused =
            cli::ParseCommandLine({"tolvane-cli", command, "--count", past, "x"});
        EXPECT_EQ(refused.kind, cli::Command::Kind::Error);
        EXPECT_EQ(refused.error, "--count needs a positive whole number");
        EXPECT_NE(taken.error, refused.error);
    }
    const node::ParsedOptions taken = node::ParseOptions({"--count", most});
    ASSERT_EQ(taken.kind, node::ParsedOptions::Kind::Run) << taken.error;
    EXPECT_EQ(taken.config.count, tools::kMaxCount);
    EXPECT_EQ(node::ParseOptions({"--count", past}).error, "--count needs a positive whole number");
}

// Each help names the three ports by number, with no placeholder left.
TEST(OptionTable, HelpTextsNameThePorts) {
    for (const std::string& help : {cli::UsageText(), node::HelpText()}) {
        SCOPED_TRACE(help.substr(0, 30));
        EXPECT_EQ(help.find('{'), std::string::npos);
        for (const int port : uecs::kPorts)
            EXPECT_NE(help.find(std::to_string(port)), std::string::npos) << port;
    }
    EXPECT_EQ(tools::WithPorts("{data}/{request}/{scan} {x}"),
              std::to_string(uecs::kDataPort) + "/" + std::to_string(uecs::kRequestPort) + "/" +
                  std::to_string(uecs::kScanPort) + " {x}");
}

void (*HandlerOf(int signo))(int) {
    struct sigaction sa {};
    ::sigaction(signo, nullptr, &sa);
    return sa.sa_handler;
}

TEST(SignalPipe, TurnsRealSignalsIntoBytesAndRestoresTheDefaults) {
    {
        tools::SignalPipe pipe(true);
        ASSERT_TRUE(pipe.IsOpen()) << pipe.Error();
        EXPECT_EQ(HandlerOf(SIGPIPE), SIG_IGN);
        const tools::SignalPipe::Arrived none = pipe.Take();
        EXPECT_FALSE(none.hangUp || none.end);
        ASSERT_EQ(::raise(SIGHUP), 0);
        tools::SignalPipe::Arrived a = pipe.Take();
        EXPECT_TRUE(a.hangUp);
        EXPECT_FALSE(a.end);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        a = pipe.Take();
        EXPECT_FALSE(a.hangUp);
        EXPECT_TRUE(a.end);
    }
    for (const int s : {SIGHUP, SIGTERM, SIGINT})
        EXPECT_EQ(HandlerOf(s), SIG_DFL) << s;

    // The node leaves SIGHUP alone.
    tools::SignalPipe pipe(false);
    ASSERT_TRUE(pipe.IsOpen());
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_DFL);
    EXPECT_NE(HandlerOf(SIGTERM), SIG_DFL);
}

// The window's text and tolvane-cli's bytes get "." after the same endings.
TEST(ErrorText, TextAndBytesFollowOneRule) {
    const struct {
        const char* message; // UTF-8
        const char* shown;
    } cases[] = {
        {"Host not found", "Host not found."},
        {"Done.", "Done."},
        {"(code 5)", "(code 5)"},
        {"Stop!", "Stop!"},
        {"a-", "a-"},
        {"a/", "a/."},
        {"ポート", "ポート."},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const QString message = QString::fromUtf8(c.message);
        EXPECT_EQ(text::ErrorText(message), QString::fromUtf8(c.shown));
        EXPECT_EQ(text::ErrorText(QByteArray(c.message)), QByteArray(c.shown));
        // In CP932 (ポ, ー and ト each end in a byte above ".") as in UTF-16.
        EXPECT_EQ(text::ErrorText(text::EncodeCp932(message)),
                  text::EncodeCp932(QString::fromUtf8(c.shown)));
    }
}

} // namespace
