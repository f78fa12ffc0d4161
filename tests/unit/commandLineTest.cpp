// CommandLine: the quoted command string, the splitting that reads it back,
// the wrapper options, the argument array and the child process.
#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "commandLine.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

// Builds the string through the same calls a caller makes: setProgram, then processArg once per
// element, then buildCommand. The round-trip test and the run fixture both take their expected
// command from here.
std::string commandOf(const char* program, const Strings& args) {
    CommandLine command;
    command.setProgram(program);
    for (const std::string& arg : args) command.processArg(arg.c_str());
    return command.buildCommand();
}

// Random elements made of what breaks naive quoting.
class ElementGenerator {
public:
    // The fixed seed makes every run produce the same 20000 vectors, so the vector number printed
    // with a failure can be run again.
    explicit ElementGenerator(unsigned seed) : rng_(seed) {}

    // About one argument in fifty (pick(0, 49) == 0) is long, with 200 to 2000 pieces; the rest
    // have 0 to 10. A draw of 0 pieces gives the empty argument, which must come back as its own
    // element. A piece can be a run of backslashes, so the text may be longer than its piece
    // count.
    std::string argument() {
        const bool long_text = pick(0, 49) == 0;
        const int pieces = long_text ? pick(200, 2000) : pick(0, 10);
        std::string text;
        for (int i = 0; i < pieces; ++i) appendPiece(text);
        return text;
    }

    // Both ends are included: count(8) yields 0 to 8 extra elements.
    int count(int max) { return pick(0, max); }

private:
    // A fresh distribution is made on each call, but every call draws from the one engine, so the
    // sequence depends only on the seed and the order of calls.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // Seven outcomes with equal chance: blank, tab, double quote, a run of 1 to 5 backslashes, one
    // byte from 0x80 to 0xFF, and, for both 5 and 6 through default, a printable ASCII character.
    // Printable characters therefore come twice as often as each other kind. A backslash run that
    // happens to precede a quote or the end of the element is the case the quoting has to double.
    void appendPiece(std::string& text) {
        switch (pick(0, 6)) {
        case 0: text += ' '; break;
        case 1: text += '\t'; break;
        case 2: text += '"'; break;
        case 3: text.append(pick(1, 5), '\\'); break;
        // Bytes above 0x7F check that the quoting and the splitting pass non-ASCII bytes through
        // unchanged.
        case 4: text += static_cast<char>(pick(0x80, 0xFF)); break;
        default: text += static_cast<char>(pick('!', '~')); break;
        }
    }

    std::mt19937 rng_;
};

// The program element is generated too, so its quoting is held to the same round trip as the
// arguments.
TEST(CommandLineTest, SplittingTheBuiltCommandGivesBackEveryElement) {
    ElementGenerator generate(20240611);
    for (int n = 0; n < 20000; ++n) {
        Strings expected = {generate.argument()};
        for (int i = generate.count(8); i > 0; --i) expected.push_back(generate.argument());
        // Every element but the first becomes an argument; the first goes to setProgram.
        const Strings args(expected.begin() + 1, expected.end());
        // ASSERT stops at the first vector that fails, and n names it.
        ASSERT_EQ(splitArguments(commandOf(expected[0].c_str(), args)), expected) << "vector " << n;
    }
}

// The C runtime's rules, checked on hand-written command strings; the
// program is read like every other element.
TEST(CommandLineTest, SplitArgumentsFollowsTheRuntimeRules) {
    struct Row {
        const char* command;
        Strings elements;
    };
    // Backslashes are literal unless a quote follows: 2n of them before a quote give n backslashes
    // and the quote toggles quoting, so a\\\\"b c" gives a\\b c; 2n+1 give n backslashes and a
    // literal quote, so a\\\"b gives a\"b. Inside quotes a doubled quote gives one quote and
    // quoting continues, as "a"" b" shows. A quote left open runs to the end of the string.
    const Row rows[] = {
        {R"~("C:\Program Files\x.exe" a b)~", {R"~(C:\Program Files\x.exe)~", "a", "b"}},
        {R"~(C:\a\b.exe x)~", {R"~(C:\a\b.exe)~", "x"}},
        {R"~("C:\dir\"x y)~", {R"~(C:\dir"x y)~"}},
        {R"~("/opt/q\"uote/java" x)~", {R"~(/opt/q"uote/java)~", "x"}},
        {R"~(pro"g ram"s x)~", {"prog rams", "x"}},
        {R"~(p a\\\\"b c")~", {"p", R"~(a\\b c)~"}},
        {R"~(p a\\\"b)~", {"p", R"~(a\"b)~"}},
        {R"~(p a\b\\c \\)~", {"p", R"~(a\b\\c)~", R"~(\\)~"}},
        {R"~(p "a""b")~", {"p", R"~(a"b)~"}},
        {R"~(p """")~", {"p", "\""}},
        {R"~(p "a"" b")~", {"p", "a\" b"}},
        {R"~(p "" "")~", {"p", "", ""}},
        {R"~(p a"b c"d)~", {"p", "ab cd"}},
        {R"~(p "a\")~", {"p", "a\""}},
        {R"~(p "a b)~", {"p", "a b"}},
        {"p \t a \t b  ", {"p", "a", "b"}},
        {"", {}},
    };
    // EXPECT rather than ASSERT, so every row is reported; the command names the row.
    for (const Row& row : rows) EXPECT_EQ(splitArguments(row.command), row.elements) << row.command;
}

TEST(CommandLineTest, SplitArgumentsReadsEveryElementWithTheRules) {
    // Blanks before the first element and after the last produce no empty elements, and \" outside
    // quotes is a literal quote.
    EXPECT_EQ(splitArguments(R"~(  "a b"  c\"d  )~"), (Strings{"a b", "c\"d"}));
    EXPECT_EQ(splitArguments(" \t "), Strings{});
}

TEST(CommandLineTest, BuildCommand) {
    struct Row {
        const char* program;
        Strings args;
        const char* command;
    };
    const Row rows[] = {
        {"tool.exe", {}, R"~("tool.exe" )~"},
        {"", {}, R"~("" )~"},
        {"tool.exe", {""}, R"~("tool.exe" "" )~"},
        {"tool.exe", {"-v", "two words"}, R"~("tool.exe" "-v" "two words" )~"},
        {R"~(C:\Program Files\tool.exe)~", {R"~(a\b)~"}, R"~("C:\Program Files\tool.exe" "a\b" )~"},
        {"tool.exe", {R"~(C:\My Dir\)~", "next"}, R"~("tool.exe" "C:\My Dir\\" "next" )~"},
        {"tool.exe", {R"~(say "hi")~"}, R"~("tool.exe" "say \"hi\"" )~"},
        {"tool.exe", {R"~(a\"b)~"}, R"~("tool.exe" "a\\\"b" )~"},
        {"tool.exe", {"\""}, R"~("tool.exe" "\"" )~"},
        {R"~(/opt/q"uote/java)~", {}, R"~("/opt/q\"uote/java" )~"},
        {R"~(/opt/dir\)~", {}, R"~("/opt/dir\\" )~"},
    };
    for (const Row& row : rows) {
        const std::string command = commandOf(row.program, row.args);
        // For the fourth row each element costs its length plus two quotes and a blank: 8+3, 2+3
        // and 9+3, so 11 + 5 + 12 = 28, the size checked after the loop.
        EXPECT_EQ(command, row.command);
        // Every element is quoted and followed by one blank, the last one too.
        EXPECT_EQ(command.compare(command.size() - 2, 2, "\" "), 0) << command;
    }
    // The worked example, counted apart from the table: tool.exe with -v and
    // "two words" gives a string of 28 characters.
    EXPECT_EQ(commandOf("tool.exe", {"-v", "two words"}).size(), 28u);
}

// The rows show that each option is consumed wherever it stands, is compared exactly and with
// case, and may be repeated; any other spelling, a suffix such as =1, or a trailing blank stays an
// ordinary argument. When no option is given, verbose is false and execution is enabled.
TEST(CommandLineTest, WrapperOptionsAreConsumedAnywhere) {
    struct Row {
        Strings given;
        Strings kept;
        bool verbose;
        bool exec_enabled;
    };
    const Row rows[] = {
        {{"--wrapper-verbose", "a"}, {"a"}, true, true},
        {{"a", "--wrapper-disable-exec", "b"}, {"a", "b"}, false, false},
        {{"a", "--wrapper-verbose", "--wrapper-verbose"}, {"a"}, true, true},
        {{"--WRAPPER-VERBOSE", "--Wrapper-Disable-Exec"}, {"--WRAPPER-VERBOSE", "--Wrapper-Disable-Exec"}, false, true},
        {{"--wrapper-verbose=1", "--wrapper-disable-exec ", "--wrapper-other"},
         {"--wrapper-verbose=1", "--wrapper-disable-exec ", "--wrapper-other"}, false, true},
    };
    for (const Row& row : rows) {
        CommandLine command;
        const std::vector<const char*> argv = unit::argumentVector(row.given);
        // The program is passed separately, and the count covers only the given elements.
        command.parseArgs("tool.exe", static_cast<int>(argv.size()), argv.data());
        Strings kept;
        for (int32_t i = 0; i < command.getNumOfArgs(); ++i) kept.push_back(command.getArg(i));
        EXPECT_EQ(kept, row.kept);
        EXPECT_EQ(command.isVerbose(), row.verbose);
        EXPECT_EQ(command.isExecEnabled(), row.exec_enabled);
        // The program given to parseArgs is kept as it is; consuming options never touches it.
        EXPECT_EQ(command.getProgram(), "tool.exe");
    }
}

// The array starts with 16 slots and doubles only when full: the 17th element makes it 32, the
// 33rd 64 and the 65th 128.
TEST(CommandLineTest, ArgumentArrayDoublesAndKeepsOrder) {
    CommandLine command;
    EXPECT_EQ(command.getSizeOfArgArray(), 16);
    for (int n = 1; n <= 70; ++n) {
        command.processArg(std::to_string(n).c_str());
        ASSERT_EQ(command.getNumOfArgs(), n);
        ASSERT_EQ(command.getSizeOfArgArray(), n <= 16 ? 16 : n <= 32 ? 32 : n <= 64 ? 64 : 128);
    }
    // After three reallocations every element is still in place and in order: getArg(i) holds i +
    // 1.
    for (int32_t i = 0; i < command.getNumOfArgs(); ++i) EXPECT_EQ(command.getArg(i), std::to_string(i + 1));
}

// The subclass reaches num_of_args and size_of_arg_array directly, which no public call allows, in
// order to build a state that appending must reject.
class BrokenCommandLine : public CommandLine {
public:
    // One more element counted than there are slots.
    void breakInvariant() { num_of_args = size_of_arg_array + 1; }
};

TEST(CommandLineDeathTest, AppendingAssertsTheInvariant) {
    BrokenCommandLine command;
    command.breakInvariant();
    // The pattern must match the assertion's message on stderr, which names commandLine.cpp and
    // the condition; the escaped dot matches only a literal dot.
    EXPECT_DEATH(command.processArg("x"), "commandLine\\.cpp.*num_of_args <= size_of_arg_array");
}

class CommandLineRunTest : public testing::Test {
protected:
    // Each test starts from a fake Windows backend made afresh.
    void SetUp() override { fake::reset(fake::Os::windows); }

    // Runs tool.exe with args; the command string goes to command_.
    unit::Output run(const Strings& args) {
        CommandLine command;
        command.setProgram("tool.exe");
        // processArg consumes wrapper options just as parseArgs does: the expected echo below
        // lacks them.
        for (const std::string& arg : args) command.processArg(arg.c_str());
        command_ = commandOf("tool.exe", args);
        // The lambda stores the status through its reference capture while captureOutput collects
        // stdout and stderr.
        return unit::captureOutput([&] { status_ = command.execute(); });
    }

    std::string command_;
    int status_ = 0;
};

TEST_F(CommandLineRunTest, DisabledExecutionStartsNothing) {
    // Disabling execution gives status 0, starts no process, and without --wrapper-verbose prints
    // nothing.
    unit::Output output = run({"a b", "--wrapper-disable-exec"});
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(fake::startedProcesses().empty());

    // With verbose, the command is echoed once with a newline even though nothing starts; the two
    // options may stand on either side of the argument.
    output = run({"--wrapper-verbose", "a b", "--wrapper-disable-exec"});
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(output.out, "\"tool.exe\" \"a b\" \n");
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(fake::startedProcesses().empty());
}

TEST_F(CommandLineRunTest, ExitCodeOfTheChildIsTheStatus) {
    // The status is the child's exit code unchanged, at both extremes of int and at -1, the value
    // a failed start also returns.
    for (int code : {0, 3, 255, -1, INT_MAX, INT_MIN}) {
        // Reset for each code, so that exactly one started process is counted per run.
        fake::reset(fake::Os::windows);
        fake::processExitsWith(code);
        const unit::Output output = run({"--wrapper-verbose", "x"});
        EXPECT_EQ(status_, code);
        EXPECT_EQ(output.out, command_ + "\n");
        ASSERT_EQ(fake::startedProcesses().size(), 1u);
        const fake::StartedProcess& child = fake::startedProcesses()[0];
        EXPECT_EQ(child.command, command_);
        EXPECT_TRUE(child.hide_window);
        EXPECT_TRUE(child.wait);
        // Zero unflushed bytes at the start means the echo was flushed first, so it cannot appear
        // after the child's own output.
        EXPECT_EQ(child.unflushed_output, 0u) << "the echo must be out before the child starts";
    }
}

// The documented line, then the system's reason where the backend gives one.
TEST_F(CommandLineRunTest, FailedStartIsReportedOnce) {
    for (const std::string reason : {"", "execvp failed (error 2: No such file or directory)"}) {
        SCOPED_TRACE(reason);
        fake::reset(fake::Os::windows);
        fake::processFailsToStart();
        fake::explainLaunchFailures(reason);
        // An argument ending in a backslash puts the doubled backslash into the command that the
        // error line quotes.
        const unit::Output output = run({"--wrapper-verbose", "C:\\My Dir\\"});
        EXPECT_EQ(status_, -1);
        EXPECT_EQ(output.out, command_ + "\n");
        // The error line quotes the same built command as the echo; the reason line follows only
        // when the backend gives a reason.
        EXPECT_EQ(output.err, "Error - failed to launch '" + command_ + "'.\n" + (reason.empty() ? "" : reason + "\n"));
        // One run_process call, whether or not a reason is given: the launch is not retried.
        EXPECT_EQ(fake::counters().run_process, 1);
    }
}

}  // namespace
