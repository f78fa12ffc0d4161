// Commands too long for the system: the JVM options and the class path go to
// java in an argument file, written in java's own syntax.
#include <memory>
#include <string>
#include <vector>

#include "javaCommandLine.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

// The main class of every command here; past the limit it stays on the command line right after
// the file's reference, never inside the file.
const char* const kMainClass = "com.dunmel.vurn.mxdiff.MxDiffTool";

TEST(ArgumentFileWriter, EachElementQuotedAndEscapedOnALineOfItsOwn) {
    struct Row {
        std::string element;
        std::string bytes;
    };
    // Each element becomes one line in double quotes. Backslashes are doubled, quotes get a
    // backslash, and newline and CR become \n and \r. Tabs, '#', apostrophes and UTF-8 bytes are
    // kept as they are. For example, a backslash followed by a quote gives quote, two backslashes,
    // backslash, quote, quote, newline.
    const Row rows[] = {
        {"-Xmx1500M", "\"-Xmx1500M\"\n"},
        {"", "\"\"\n"},
        {R"~(C:/suite/orvanta/../vurn/lib\a b.jar)~", R"~("C:/suite/orvanta/../vurn/lib\\a b.jar")~" "\n"},
        {R"~(-Dtitle="Big Chip")~", R"~("-Dtitle=\"Big Chip\"")~" "\n"},
        {"it's", "\"it's\"\n"},
        {"line\nend\r", "\"line\\nend\\r\"\n"},
        {"#no comment\there", "\"#no comment\there\"\n"},
        {"\\", "\"\\\\\"\n"},
        {"\\\"", "\"\\\\\\\"\"\n"},
        {"caf\xc3\xa9 \xce\xb1", "\"caf\xc3\xa9 \xce\xb1\"\n"},
    };
    for (const Row& row : rows) {
        // The leading text shows that the element is appended to what out already holds.
        std::string out = "before\n";
        appendArgumentFileElement(out, row.element);
        EXPECT_EQ(out, "before\n" + row.bytes) << row.element;
    }
}

class ArgumentFileTest : public testing::Test {
protected:
    void SetUp() override {
        // On Windows the class path is joined with ';', and the directory holds a jar whose name
        // has a blank.
        fake::reset(fake::Os::windows);
        fake::addDirectory("C:/lib", {"b.jar", "a b.jar"});
    }

    // The diff tool's command with two jars and options that hold quotes.
    std::unique_ptr<JavaCommandLine> command(const Strings& args) {
        const std::vector<const char*> argv = unit::argumentVector(args);
        std::unique_ptr<JavaCommandLine> java;
        // Swallows what the constructor prints while it reads the arguments.
        unit::captureOutput(
            [&] { java = std::make_unique<JavaCommandLine>(kMainClass, static_cast<int>(argv.size()), argv.data()); });
        java->setJavaExePath("C:/rt\\bin\\java.exe");
        java->addClassPathDir("C:/lib");
        java->addJvmOption("-Xmx1500M");
        // kFileContent shows this as two elements, -Dtitle=Big Chip and -Dpath=C:\dir\: the quotes
        // are taken off, and the doubled backslash before the closing quote is read as one.
        java->addJvmOption(R"~(-Dtitle="Big Chip" -Dpath="C:\dir\\")~");
        return java;
    }

    int execute(JavaCommandLine& java) {
        int status = 0;
        // Keeps what execute prints, so the tests can compare it.
        output_ = unit::captureOutput([&] { status = java.execute(); });
        return status;
    }

    unit::Output output_;
};

// The options come first, in the order they were added. Then "-cp" and the class path follow as
// two separate elements.
const char* const kFileContent =
    "\"-Xmx1500M\"\n"
    "\"-Dtitle=Big Chip\"\n"
    "\"-Dpath=C:\\\\dir\\\\\"\n"
    "\"-cp\"\n"
    "\"C:/lib\\\\a b.jar;C:/lib\\\\b.jar\"\n";

TEST_F(ArgumentFileTest, BelowTheLimitTheCommandIsTheUsualOne) {
    auto java = command({"x"});
    const std::string usual = java->buildCommand();
    // A command exactly as long as the limit still runs without a file.
    fake::limitCommands(usual.size(), usual.size());
    EXPECT_EQ(execute(*java), 0);
    ASSERT_EQ(fake::startedProcesses().size(), 1u);
    EXPECT_EQ(fake::startedProcesses()[0].command, usual);
    EXPECT_TRUE(fake::argumentFiles().empty());
}

TEST_F(ArgumentFileTest, PastTheLimitOptionsAndClassPathGoToAFileRemovedAfterwards) {
    // "--wrapper-verbose" is taken by the wrapper; "@x" reaches the tool as an ordinary argument,
    // not as a file reference.
    auto java = command({"--wrapper-verbose", "@x", "two words"});
    fake::limitCommands(10, 10000);
    // The process's exit status comes back from execute unchanged.
    fake::processExitsWith(3);
    EXPECT_EQ(execute(*java), 3);
    ASSERT_EQ(fake::argumentFiles().size(), 1u);
    const fake::ArgumentFile& file = fake::argumentFiles()[0];
    EXPECT_EQ(file.content, kFileContent);
    EXPECT_TRUE(file.removed);
    // The main class and the tool's arguments stay on the command line, quoted as ever.
    const std::string run = "\"C:/rt\\bin\\java.exe\" \"@" + file.reference + "\" \"" + kMainClass + "\" \"@x\" \"two words\" ";
    ASSERT_EQ(fake::startedProcesses().size(), 1u);
    EXPECT_EQ(fake::startedProcesses()[0].command, run);
    // Verbose shows what runs, then the file.
    EXPECT_EQ(output_.out, run + "\n" + kFileContent);
}

TEST_F(ArgumentFileTest, CommandTheSystemRefusesAfterAllIsRetriedOnceWithAFile) {
    auto java = command({"x"});
    // The first attempt is refused before it starts, so it is counted as run but not as started.
    fake::limitCommands(100000, 100);
    EXPECT_EQ(execute(*java), 0);
    ASSERT_EQ(fake::argumentFiles().size(), 1u);
    EXPECT_EQ(fake::argumentFiles()[0].content, kFileContent);
    EXPECT_EQ(fake::counters().run_process, 2);
    EXPECT_EQ(fake::startedProcesses().size(), 1u);
}

// Too long even with its file (the environment may fill the room): the
// command that was tried, the system's reason, -1, and the file removed.
TEST_F(ArgumentFileTest, TooLongEvenWithAFileIsAFailureWithTheSystemsReason) {
    auto java = command({"x"});
    fake::limitCommands(10, 10);
    fake::explainLaunchFailures("execvp failed (error 7: Argument list too long)");
    EXPECT_EQ(execute(*java), -1);
    ASSERT_EQ(fake::argumentFiles().size(), 1u);
    const fake::ArgumentFile& file = fake::argumentFiles()[0];
    const std::string tried = "\"C:/rt\\bin\\java.exe\" \"@" + file.reference + "\" \"" + kMainClass + "\" \"x\" ";
    // The message quotes the command that used the file, followed by the system's own reason.
    EXPECT_EQ(output_.err, "Error - failed to launch '" + tried + "'.\nexecvp failed (error 7: Argument list too long)\n");
    EXPECT_TRUE(file.removed);
    // A command that already uses a file gets no further attempt.
    EXPECT_EQ(fake::counters().run_process, 1);
}

TEST_F(ArgumentFileTest, NothingIsWrittenWhenNothingRuns) {
    auto disabled = command({"--wrapper-disable-exec", "--wrapper-verbose"});
    fake::limitCommands(10, 10);
    EXPECT_EQ(execute(*disabled), 0);
    // Even past the limit, verbose prints the usual command and no file is made.
    EXPECT_EQ(output_.out, disabled->buildCommand() + "\n");

    // Loading the JVM in-process starts no process, so no file is needed.
    auto in_process = command({"--wrapper-disable-exec", "--wrapper-load-jvm-in-process"});
    EXPECT_EQ(execute(*in_process), 0);
    EXPECT_TRUE(fake::argumentFiles().empty());
    EXPECT_EQ(fake::counters().run_process, 0);
}

TEST_F(ArgumentFileTest, AFileThatCannotBeMadeIsOneClearLineAndMinusOne) {
    auto java = command({"x"});
    fake::limitCommands(10, 10);
    // The failure's reason appears verbatim in the single error line, and java is never run.
    fake::failArgumentFiles("the system's code page 1252 cannot hold U+03B1 (\xce\xb1)");
    EXPECT_EQ(execute(*java), -1);
    EXPECT_EQ(output_.err,
              "Error - cannot hand the Java command to java in an argument file: "
              "the system's code page 1252 cannot hold U+03B1 (\xce\xb1)\n");
    EXPECT_EQ(fake::counters().run_process, 0);
}

}  // namespace
