// JavaCommandLine: its own options, the class path, the heap sizes and the
// Java command it builds.
#include <memory>
#include <string>
#include <vector>

#include "javaCommandLine.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

const char* const kMainClass = "com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx";
const char* const kMakeipxOptions = "-Xmx1500M -XX:+UseParallelGC -Dawt.useSystemAAFontSettings=on";

// Creates the command line with args, its legal notice swallowed and what
// it wrote on standard error kept in err when given.
std::unique_ptr<JavaCommandLine> javaCommand(const Strings& args, const char* main_class = kMainClass,
                                             std::string* err = nullptr) {
    // The pointer array is kept for the whole call, since only its data and count reach the
    // constructor.
    const std::vector<const char*> argv = unit::argumentVector(args);
    std::unique_ptr<JavaCommandLine> command;
    // Construction runs inside the capture, so the legal notice it may print never reaches the
    // test output. The command leaves the lambda through the captured reference.
    const unit::Output output = unit::captureOutput(
        [&] { command = std::make_unique<JavaCommandLine>(main_class, static_cast<int>(argv.size()), argv.data()); });
    // Only standard error is handed back; standard output, where the notice goes, is dropped.
    if (err != nullptr) *err = output.err;
    return command;
}

// Collects, in order, the arguments the command kept for the tool, which are those it did not take
// as its own options.
Strings toolArguments(const JavaCommandLine& command) {
    Strings args;
    for (int32_t i = 0; i < command.getNumOfArgs(); ++i) args.push_back(command.getArg(i));
    return args;
}

class JavaCommandLineTest : public testing::Test {
protected:
    // Each test starts from an empty fake Windows file system. Tests that need POSIX call reset
    // again.
    void SetUp() override { fake::reset(fake::Os::windows); }
};

TEST_F(JavaCommandLineTest, OnlyJarFilesOfADirectoryJoinTheClassPath) {
    // Only the exact lower-case ".jar" suffix counts, so "c.JAR", "x.jarx" and "notes.txt" drop
    // out while ".jar" alone stays. The result is joined with a backslash and ';', and ".jar"
    // (0x2E) sorts before "A.jar" (0x41), which sorts before "b.jar".
    fake::addDirectory("D:/lib", {"b.jar", "A.jar", "c.JAR", "notes.txt", "old.jar", "x.jarx", ".jar"});
    auto command = javaCommand({});
    command->addClassPathDir("D:/lib");
    EXPECT_EQ(command->buildClassPath(), "D:/lib\\.jar;D:/lib\\A.jar;D:/lib\\b.jar;D:/lib\\old.jar");
}

TEST_F(JavaCommandLineTest, MissingDirectoryAddsNothing) {
    auto command = javaCommand({});
    // An unknown directory is not an error. The built command then has no -cp at all, only the
    // quoted java and the quoted main class, each followed by a blank.
    command->addClassPathDir("D:/none");
    EXPECT_EQ(command->getNumOfClasspathJars(), 0);
    EXPECT_EQ(command->buildCommand(), "\"java\" \"" + std::string(kMainClass) + "\" ");
}

TEST_F(JavaCommandLineTest, JarArrayDoublesAndTheClassPathIsSorted) {
    Strings names;
    // Names are listed from j140 down to j100, so the class path only comes out ascending if the
    // jars are sorted. Three-digit numbers make text order match number order.
    for (int n = 40; n >= 0; --n) names.push_back("j" + std::to_string(100 + n) + ".jar");
    for (int count : {16, 17, 32, 33, 41}) {
        SCOPED_TRACE(count);
        // The last count names are j(100+count-1) down to j100, so the expected path runs from
        // j100 upward.
        fake::addDirectory("D:/lib", Strings(names.end() - count, names.end()));
        auto command = javaCommand({});
        command->addClassPathDir("D:/lib");
        EXPECT_EQ(command->getNumOfClasspathJars(), count);
        // The counts sit on both sides of each boundary: up to 16 jars fit the starting array, 17
        // to 32 need 32, and 33 and 41 need 64, so the array doubles.
        EXPECT_EQ(command->getSizeOfClasspathJarArray(), count <= 16 ? 16 : count <= 32 ? 32 : 64);
        std::string expected;
        for (int n = 0; n < count; ++n) expected += (n ? ";" : "") + ("D:/lib\\j" + std::to_string(100 + n) + ".jar");
        EXPECT_EQ(command->buildClassPath(), expected);
    }
}

// Plain unsigned byte order over the whole path; duplicates stay.
TEST_F(JavaCommandLineTest, ClassPathIsInUnsignedByteOrder) {
    // Jars named by option need not exist on disk. Here "Z" (0x5A) precedes "z" (0x7A), the
    // shorter "z.jar" precedes "z.jar.jar", and the byte 0xE4 sorts last because bytes compare
    // unsigned.
    auto command = javaCommand({"--wrapper-add-jar=\xE4.jar", "--wrapper-add-jar=z.jar", "--wrapper-add-jar=Z.jar",
                                "--wrapper-add-jar=z.jar", "--wrapper-add-jar=z.jar.jar"});
    EXPECT_EQ(command->buildClassPath(), "Z.jar;z.jar;z.jar;z.jar.jar;\xE4.jar");
}

TEST_F(JavaCommandLineTest, IsJarFileDecidesByTheExactName) {
    // The check is static and looks only at the name: a blank or backslash in the path does not
    // matter, and ".jar" with nothing before it passes.
    for (const char* name : {"a.jar", ".jar", "C:\\x y\\a.jar"}) EXPECT_TRUE(JavaCommandLine::isJarFile(name)) << name;
    for (const char* name : {"", "jar", "a.JAR", "a.jarx", "a.jar.zip", "a.ja"}) {
        EXPECT_FALSE(JavaCommandLine::isJarFile(name)) << name;
    }
}

TEST_F(JavaCommandLineTest, AddJarOptionForms) {
    // The path is 412 characters long and must be kept whole in the class path.
    const std::string long_path = "C:\\" + std::string(400, 'p') + "\\long.jar";
    struct Row {
        std::string arg;
        std::string class_path;
        Strings tool_args;
    };
    // Whatever follows the first '=' is the path, even with letters between the prefix and '=', or
    // a second '='. A non-jar value or a bare option adds nothing and is still not passed to the
    // tool, but a mixed-case spelling is not the option and goes to the tool. "C:" sorts before
    // "D:", and "D:/lib" sorts before any lower-case path.
    const Row rows[] = {
        {"--wrapper-add-jar=C:\\Abs Dir\\m.jar", "C:\\Abs Dir\\m.jar;D:/lib\\b.jar", {}},
        {"--wrapper-add-jarfoo=x.jar", "D:/lib\\b.jar;x.jar", {}},
        {"--wrapper-add-jar=a=b.jar", "D:/lib\\b.jar;a=b.jar", {}},
        {"--wrapper-add-jar=x.zip", "D:/lib\\b.jar", {}},
        {"--wrapper-add-jar", "D:/lib\\b.jar", {}},
        {"--wrapper-add-jar=" + long_path, long_path + ";D:/lib\\b.jar", {}},
        {"--Wrapper-Add-Jar=x.jar", "D:/lib\\b.jar", {"--Wrapper-Add-Jar=x.jar"}},
    };
    // The listing does not change between rows, so it is added once; each row builds a fresh
    // command.
    fake::addDirectory("D:/lib", {"b.jar"});
    for (const Row& row : rows) {
        // The trace is cut to 40 characters so the long-path row stays readable.
        SCOPED_TRACE(row.arg.substr(0, 40));
        auto command = javaCommand({row.arg});
        command->addClassPathDir("D:/lib");
        EXPECT_EQ(command->buildClassPath(), row.class_path);
        EXPECT_EQ(toolArguments(*command), row.tool_args);
    }
}

// java cuts a class path at every separator, so such a jar cannot be named
// there: it is left off, with one line each, wherever it comes from.
TEST_F(JavaCommandLineTest, JarPathHoldingTheListSeparatorIsLeftOff) {
    struct Row {
        fake::Os os;
        std::string dir;
        Strings names;
        Strings args;
        std::string class_path;
        Strings left_off;
    };
    // The separator is ';' on Windows and ':' on POSIX, so "d:e.jar" and "c;d.jar" each stay on
    // their own system. Warnings for option jars come first, in argument order, because the
    // constructor reads them, and the directory's jars follow. In the last row the directory name
    // itself holds ';', so every jar in it is left off.
    const Row rows[] = {
        {fake::Os::windows, "D:/lib", {"a;b.jar", "c.jar", "d:e.jar"},
         {"--wrapper-add-jar=E:\\x;y\\z.jar", "--wrapper-add-jar=F:\\w.jar", "--wrapper-add-jar=;.jar"},
         "D:/lib\\c.jar;D:/lib\\d:e.jar;F:\\w.jar",
         {"E:\\x;y\\z.jar", ";.jar", "D:/lib\\a;b.jar"}},
        {fake::Os::posix, "/opt/lib", {"a:b.jar", "c;d.jar"}, {"--wrapper-add-jar=/x:y/z.jar"}, "/opt/lib/c;d.jar",
         {"/x:y/z.jar", "/opt/lib/a:b.jar"}},
        {fake::Os::windows, "D:/my;lib", {"a.jar", "b.jar"}, {}, "", {"D:/my;lib\\a.jar", "D:/my;lib\\b.jar"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dir);
        // Resetting per row switches the system and clears the previous row's directory.
        fake::reset(row.os);
        fake::addDirectory(row.dir, row.names);
        const std::vector<const char*> argv = unit::argumentVector(row.args);
        std::unique_ptr<JavaCommandLine> command;
        // addClassPathDir runs inside the capture too, so its warnings land in output.err after
        // the constructor's.
        const unit::Output output = unit::captureOutput([&] {
            command = std::make_unique<JavaCommandLine>("Main", static_cast<int>(argv.size()), argv.data());
            command->addClassPathDir(row.dir);
        });
        std::string warnings;
        for (const std::string& path : row.left_off) {
            warnings += "Warning - jar path holds the class-path separator, left off the class path: '" + path + "'\n";
        }
        EXPECT_EQ(output.err, warnings);
        EXPECT_EQ(command->buildClassPath(), row.class_path);
        // Option jars that are left off are not passed to the tool either.
        EXPECT_EQ(toolArguments(*command), Strings{});
        if (row.class_path.empty()) {
            // With every jar left off, the command carries no -cp option at all.
            EXPECT_EQ(command->buildCommand(), "\"java\" \"Main\" ") << "no class path on the command";
        }
    }
}

TEST_F(JavaCommandLineTest, OwnOptionsAreConsumed) {
    // Own options are taken wherever they sit among the tool's arguments, heap sizes included. The
    // remaining "a" and "b" keep their order.
    auto command = javaCommand({"a", "--wrapper-load-jvm-in-process", "--re-exec-jni-with-env", "--wrapper-verbose",
                                "--jvm-max-heap-size=1g", "--jvm-init-heap-size=1m", "b"});
    EXPECT_TRUE(command->loadsJvmInProcess());
    EXPECT_TRUE(command->reExecsJniWithEnv());
    EXPECT_TRUE(command->isVerbose());
    EXPECT_EQ(toolArguments(*command), (Strings{"a", "b"}));

    // Matching is case-sensitive, and the heap option needs its '=', so both arguments pass to the
    // tool untouched.
    auto plain = javaCommand({"--WRAPPER-LOAD-JVM-IN-PROCESS", "--jvm-max-heap-size"});
    EXPECT_FALSE(plain->loadsJvmInProcess());
    EXPECT_EQ(toolArguments(*plain), (Strings{"--WRAPPER-LOAD-JVM-IN-PROCESS", "--jvm-max-heap-size"}));
}

// A launcher option mistyped goes to the tool unchanged, as any argument the
// launcher does not take, with one warning line that names the nearest option.
TEST_F(JavaCommandLineTest, MistypedLauncherOptionsArePassedOnWithAWarning) {
    // This ending is used when no launcher option is close enough to suggest.
    const std::string no_such = " is passed to the tool; the launcher has no such option (--wrapper-help lists them)\n";
    struct Row {
        const char* arg;
        std::string warning;  // empty: none
    };
    // Per the rows, an argument draws a check when it begins with "--wrapper-" in any case. A
    // suggestion follows for near spellings, a trailing "=1" on a flag, a case change, or a
    // shortened name. "--wrapper-debug" and a bare "--wrapper-" get no suggestion. The last four
    // rows lack that exact prefix, so they pass on silently.
    const Row rows[] = {
        {"--wrapper-verbos", "warning: --wrapper-verbos is passed to the tool; did you mean --wrapper-verbose?\n"},
        {"--wrapper-verbose=1", "warning: --wrapper-verbose=1 is passed to the tool; did you mean --wrapper-verbose?\n"},
        {"--Wrapper-Verbose", "warning: --Wrapper-Verbose is passed to the tool; did you mean --wrapper-verbose?\n"},
        {"--wrapper-versoin", "warning: --wrapper-versoin is passed to the tool; did you mean --wrapper-version?\n"},
        {"--wrapper-halp", "warning: --wrapper-halp is passed to the tool; did you mean --wrapper-help?\n"},
        {"--wrapper-disable-exe", "warning: --wrapper-disable-exe is passed to the tool; did you mean "
                                  "--wrapper-disable-exec?\n"},
        {"--wrapper-in-process", "warning: --wrapper-in-process is passed to the tool; did you mean "
                                 "--wrapper-load-jvm-in-process?\n"},
        {"--WRAPPER-LOAD-JVM-IN-PROCESS", "warning: --WRAPPER-LOAD-JVM-IN-PROCESS is passed to the tool; did you mean "
                                          "--wrapper-load-jvm-in-process?\n"},
        {"--wrapper-cache-state", "warning: --wrapper-cache-state is passed to the tool; did you mean "
                                  "--wrapper-cache-status?\n"},
        {"--wrapper-debug", "warning: --wrapper-debug" + no_such},
        {"--wrapper-", "warning: --wrapper-" + no_such},
        {"--verbose", ""},
        {"-wrapper-verbose", ""},
        {"--wrapperverbose", ""},
        {"wrapper-help", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        std::string err;
        // "x" comes first to show that the mistyped option keeps its place behind it.
        auto command = javaCommand({"x", row.arg}, kMainClass, &err);
        EXPECT_EQ(err, row.warning);
        EXPECT_EQ(toolArguments(*command), (Strings{"x", row.arg}));
        // A mistyped option sets no flag, even when its letters differ only in case.
        EXPECT_FALSE(command->isVerbose());
        EXPECT_FALSE(command->loadsJvmInProcess());
    }
}

// What the launcher takes for itself draws no warning, the --wrapper-add-jar
// prefix with any letters after it included.
TEST_F(JavaCommandLineTest, LauncherOptionsDrawNoWarning) {
    std::string err;
    // Any text after the "--wrapper-add-jar" prefix, or none, is taken silently, and
    // --wrapper-disable-exec is consumed like the other flags.
    auto command = javaCommand({"--wrapper-verbose", "--wrapper-disable-exec", "--wrapper-load-jvm-in-process",
                                "--wrapper-add-jar=a.jar", "--wrapper-add-jarx=b.jar", "--wrapper-add-jar",
                                "--re-exec-jni-with-env", "--jvm-init-heap-size=1m", "--jvm-max-heap-size=1g"},
                               kMainClass, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(toolArguments(*command), Strings{});
}

TEST_F(JavaCommandLineTest, HeapSizesBecomeOptionsWhenTheCommandIsBuilt) {
    struct Row {
        const char* trace;
        const char* options;
        Strings args;
        const char* result;
    };
    // A -Xmx or -Xms key counts only where it starts a token outside quotes, and the old value
    // runs to the next blank or tab outside quotes. For example, in "-Xmx\"4g\t\" -Da=1" the whole
    // quoted "4g\t" is replaced by 2g. An empty value is ignored and cancels an earlier one, the
    // last value wins, and a size with no key in the profile is appended at the end.
    const Row rows[] = {
        {"maximum replaces in place", kMakeipxOptions, {"--jvm-max-heap-size=4g"},
         "-Xmx4g -XX:+UseParallelGC -Dawt.useSystemAAFontSettings=on"},
        {"initial is appended", kMakeipxOptions, {"--jvm-init-heap-size=512m"},
         "-Xmx1500M -XX:+UseParallelGC -Dawt.useSystemAAFontSettings=on -Xms512m"},
        {"both", kMakeipxOptions, {"--jvm-init-heap-size=512m", "--jvm-max-heap-size=4g"},
         "-Xmx4g -XX:+UseParallelGC -Dawt.useSystemAAFontSettings=on -Xms512m"},
        {"empty value", kMakeipxOptions, {"--jvm-max-heap-size="}, kMakeipxOptions},
        {"last one wins", kMakeipxOptions, {"--jvm-max-heap-size=2g", "--jvm-max-heap-size=3g"},
         "-Xmx3g -XX:+UseParallelGC -Dawt.useSystemAAFontSettings=on"},
        {"empty cancels an earlier value", kMakeipxOptions, {"--jvm-max-heap-size=2g", "--jvm-max-heap-size="},
         kMakeipxOptions},
        {"no maximum in the profile", "-Dawt.useSystemAAFontSettings=on", {"--jvm-max-heap-size=2g"},
         "-Dawt.useSystemAAFontSettings=on -Xmx2g"},
        {"no options at all", "", {"--jvm-max-heap-size=2g"}, "-Xmx2g"},
        {"key in the middle", "-Da=1 -Xms64m -Db=2", {"--jvm-init-heap-size=1g"}, "-Da=1 -Xms1g -Db=2"},
        {"key at the end", "-Da=1 -Xms64m", {"--jvm-init-heap-size=1g"}, "-Da=1 -Xms1g"},
        {"key inside a path", "-Xmx8g -splash:\"/a-Xmsb/s.png\"", {"--jvm-init-heap-size=1g"},
         "-Xmx8g -splash:\"/a-Xmsb/s.png\" -Xms1g"},
        {"key after a blank inside quotes", "-Dq=\"a -Xms2m\" -Xms64m", {"--jvm-init-heap-size=1g"},
         "-Dq=\"a -Xms2m\" -Xms1g"},
        {"key after an escaped quote", "-Dq=\\\"a\t-Xms64m", {"--jvm-init-heap-size=1g"}, "-Dq=\\\"a\t-Xms1g"},
        // The old value ends at a tab as at a blank, outside quotes only.
        {"a tab after the value", "-Xms64m\t-Dacc.tab=1", {"--jvm-init-heap-size=128m"}, "-Xms128m\t-Dacc.tab=1"},
        {"a quoted option after a tab", "-Xms64m\t\"-Dq=a b\" -Da=1", {"--jvm-init-heap-size=128m"},
         "-Xms128m\t\"-Dq=a b\" -Da=1"},
        {"a quoted value with a tab", "-Xmx\"4g\t\" -Da=1", {"--jvm-max-heap-size=2g"}, "-Xmx2g -Da=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trace);
        auto command = javaCommand(row.args);
        // An empty profile adds no option, so the "no options at all" row starts with none.
        if (*row.options) command->addJvmOption(row.options);
        // Sizes are merged only when the command is built, so options are read after the build.
        // The second build must not append -Xms again or replace anything twice.
        const std::string first = command->buildCommand();
        EXPECT_EQ(command->getJvmOptions(), row.result);
        EXPECT_EQ(command->buildCommand(), first) << "a second build gives the same command";
        // Heap-size options are consumed; none reach the tool.
        EXPECT_EQ(command->getNumOfArgs(), 0);
    }
}

// What the JVM reads as a size, less hexadecimal; the machine's limits are
// the JVM's to judge.
TEST(HeapSizeRuleTest, DigitsWithAnOptionalUnitThatFitIn64Bits) {
    // These are the texts heapSizeFault returns. A null result means the value is readable.
    const std::string malformed = "a size is digits with an optional k, m, g or t";
    const std::string too_large = "the size does not fit in 64 bits";
    const std::string zero = "the maximum heap size cannot be zero";
    struct Row {
        const char* value;
        bool maximum;
        std::string fault;  // empty: readable
    };
    // Units are powers of 1024, and the limit is 2^64-1. 17179869184 is 2^34 and 16777216 is 2^24,
    // so 2^34 g and 2^24 t reach exactly 2^64 and are refused, while one less fits.
    // 18014398509481984 k is 2^54 times 2^10, which also reaches 2^64. Leading zeros are neither
    // octal nor counted toward size. Zero is refused only as a maximum, whatever its unit or
    // leading zeros. Blanks, signs, hexadecimal, fractions, quotes, a 'b' or a doubled unit all
    // make a value malformed.
    const Row rows[] = {
        {"", true, ""},  // no heap option
        {"1", true, ""},
        {"4g", true, ""},
        {"4G", true, ""},
        {"1500M", true, ""},
        {"512m", false, ""},
        {"64k", false, ""},
        {"64K", false, ""},
        {"1t", true, ""},
        {"1T", true, ""},
        {"010m", true, ""},
        {"00000000000000000000000000001g", true, ""},
        {"18446744073709551615", true, ""},
        {"17179869183g", true, ""},
        {"16777215t", true, ""},
        {"0", false, ""},
        {"0g", false, ""},
        {"0", true, zero},
        {"0k", true, zero},
        {"000G", true, zero},
        {"18446744073709551616", true, too_large},
        {"99999999999999999999999", false, too_large},
        {"17179869184g", true, too_large},
        {"16777216t", false, too_large},
        {"18014398509481984k", true, too_large},
        {"4g -Dinjected=1", true, malformed},
        {"1g\"", true, malformed},
        {"\"1g\"", true, malformed},
        {"4gb", true, malformed},
        {"4gg", true, malformed},
        {"lots", true, malformed},
        {"g", true, malformed},
        {"0x100000000", true, malformed},
        {"0X10", false, malformed},
        {"-1g", false, malformed},
        {"+1g", false, malformed},
        {" 4g", true, malformed},
        {"4g ", true, malformed},
        {"4\tg", true, malformed},
        {"4 g", true, malformed},
        {"1.5g", true, malformed},
        {"4b", true, malformed},
        {"4g\n", true, malformed},
        {"\xEF\xBC\x94g", true, malformed},  // a full-width digit four
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.value) + (row.maximum ? " as a maximum" : " as an initial size"));
        // The second argument says whether the value is the maximum, which alone decides whether
        // zero is refused.
        const char* const fault = heapSizeFault(row.value, row.maximum);
        // Mapping null to "" lets readable and faulty values share one comparison.
        EXPECT_EQ(fault == nullptr ? "" : fault, row.fault);
    }
}

TEST_F(JavaCommandLineTest, CommandOrder) {
    fake::addDirectory("D:/lib", {"b.jar", "a.jar"});
    auto command = javaCommand({"x", "two words", "C:\\dir\\"});
    // The executable path is quoted exactly as given, with its mixed slashes kept.
    command->setJavaExePath("C:/jre\\bin\\java.exe");
    command->addClassPathDir("D:/lib");
    command->addJvmOption("-Xmx1g");
    command->addJvmOption("-Dq=\"a b\"");
    EXPECT_EQ(command->buildCommand(),
              "\"C:/jre\\bin\\java.exe\" -Xmx1g -Dq=\"a b\" -cp \"D:/lib\\a.jar;D:/lib\\b.jar\" \"" +
                  std::string(kMainClass) + "\" \"x\" \"two words\" \"C:\\dir\\\\\" ");
}

TEST_F(JavaCommandLineTest, PosixClassPath) {
    fake::reset(fake::Os::posix);
    // On POSIX, jars are joined to the directory with '/' and to each other with ':'.
    fake::addDirectory("/opt/lib", {"b.jar", "a.jar"});
    auto command = javaCommand({});
    command->addClassPathDir("/opt/lib");
    EXPECT_EQ(command->buildClassPath(), "/opt/lib/a.jar:/opt/lib/b.jar");
}

TEST_F(JavaCommandLineTest, LegalNoticeUnlessTheMainClassIsSilent) {
    // Each row gives a main class and whether the notice is printed. The second row is matched
    // exactly, while "x...commandlineX" is silent, so that package name counts anywhere inside the
    // class name. The lower-case last row prints even though "KbCatalogTool" is silent.
    const std::pair<const char*, bool> rows[] = {
        {kMainClass, true},
        {"com.dunmel.embeddedsw.commandline.app_lib.AppUpdateMakefileCommand", false},
        {"x.com.dunmel.embeddedsw.commandlineX", false},
        {"com.dunmel.embeddedsw.Other", true},
        {"com.dunmel.BspEditorApp", false},
        {"com.dunmel.KbCatalogTool", false},
        {"com.dunmel.kbcatalog", true},
    };
    for (const auto& row : rows) {
        // A count of zero with a null vector must be accepted, since nothing else is passed.
        const unit::Output output = unit::captureOutput([&] { JavaCommandLine command(row.first, 0, nullptr); });
        EXPECT_EQ(output.out, row.second ? legal_notice : "") << row.first;
    }
}

// A line of 63 asterisks, seven lines of text, 63 asterisks, an empty line.
TEST_F(JavaCommandLineTest, LegalNoticeShape) {
    Strings lines;
    // The text is cut at each line feed; the assertion stops the loop if the last piece has no
    // line feed after it.
    for (std::size_t start = 0; start < legal_notice.size();) {
        const std::size_t end = legal_notice.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "ends with a line feed";
        lines.push_back(legal_notice.substr(start, end - start));
        start = end + 1;
    }
    // Ten pieces with an empty last one mean the notice ends with two line feeds in a row.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], std::string(63, '*'));
    for (int i = 1; i <= 7; ++i) EXPECT_FALSE(lines[i].empty());
    EXPECT_EQ(lines[8], std::string(63, '*'));
    EXPECT_EQ(lines[9], "");
}

}  // namespace
