// The main sequence of the launchers, run with the nine profiles against the
// fake platform: the Java command started, the environment it inherits and
// what the launcher prints.
#include <stdio_ext.h>

#include <string>
#include <vector>

#include "commandLine.hpp"
#include "javaCommandLine.hpp"
#include "launcherMain.hpp"
#include "toolProfiles.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

const char* const kLauncher = "C:\\Tools\\Suite\\vurn\\bin\\tool.exe";
// The lib folder is the root followed by "/../vurn/lib", kept unnormalised, which is how it
// appears in the class path.
const char* const kLibDir = "C:/tools/suite/orvanta/../vurn/lib";
// kJava is the quoted java path plus a space, the start of every command on the standard install.
// jvmOptions cuts it off by its length.
const std::string kJava = "\"C:/tools/suite/orvanta/bin64\\jre64\\bin\\java.exe\" ";
// a.jar before b.jar, joined by ';', although freshInstall lists b.jar first.
const std::string kClassPath = "C:/tools/suite/orvanta/../vurn/lib\\a.jar;C:/tools/suite/orvanta/../vurn/lib\\b.jar";
const std::string kAa = "-Dawt.useSystemAAFontSettings=on";
const std::string kParallel = "-Xmx1500M -XX:+UseParallelGC " + kAa;
const std::string kG1 = "-Xmx6g -XX:+UseG1GC -XX:+UseStringDeduplication " + kAa;
const std::string kEditorBase = "-Xmx8g -XX:+UseG1GC -XX:+UseStringDeduplication";
const std::string kEditor = kEditorBase + " " + kAa;
// The runtime's server folder, where useClassCache places jvm.dll.
const std::string kServer = "C:/tools/suite/orvanta/bin64\\jre64\\bin\\server";
const char* const kCache = "C:\\Cache";
const char* const kInProcess = "--wrapper-load-jvm-in-process";

// The image sits in the lib folder, quoted, with forward slashes.
std::string splash(const char* image) {
    return "-splash:\"C:/tools/suite/orvanta/../vurn/lib/" + std::string(image) + "\"";
}

// Each notice begins with a newline. Two notices in a row are plain concatenation.
std::string ignoringNotice(const char* name, const char* value) {
    return "\nIgnoring env var, " + std::string(name) + "=" + value +
           "\nPlease use env var, VURN_EDIT_JVM_ARGS, to apply your JVM arguments to Vurn Pro\n";
}

class LauncherTest : public testing::Test {
protected:
    void SetUp() override { freshInstall(); }

    // The standard installation, its lib directory holding b.jar and a.jar.
    void freshInstall() {
        unit::useWindowsInstall();
        fake::setEnv("PATH", "C:\\Windows\\system32;C:\\Windows");
        fake::addDirectory(kLibDir, {"b.jar", "a.jar"});
    }

    void launch(const ToolProfile& profile, const Strings& args) {
        const std::vector<const char*> argv = unit::argumentVector(args, kLauncher);
        output_ = unit::captureOutput([&] {
            status_ = runLauncher(profile, static_cast<int>(argv.size()), argv.data());
            // __fpending from stdio_ext.h counts the bytes still buffered in a stream. It is read
            // right after runLauncher returns, so a non-zero sum means the launcher returned with
            // output unflushed.
            unflushed_ = __fpending(stdout) + __fpending(stderr);
        });
    }

    // A runtime that the start-up cache serves, and the cache's directory set.
    void useClassCache() {
        // The runtime gets a release file and a jvm.dll, and the cache gets an empty folder, so
        // any check or file the cache makes would show up in kCache.
        fake::addDirectory(kServer, {});
        fake::addFile("C:/tools/suite/orvanta/bin64\\jre64\\release", "JAVA_VERSION=\"17.0.9\"\n");
        fake::addFile(kServer + "\\jvm.dll", "jvm");
        fake::addDirectory(kCache, {});
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", kCache);
    }

    // The one Java command the run started.
    std::string started() const {
        const std::vector<fake::StartedProcess>& processes = fake::startedProcesses();
        // Anything other than exactly one start gives a marker with the count, so a mismatch shows
        // up in the failure message.
        return processes.size() == 1 ? processes[0].command : "(" + std::to_string(processes.size()) + " started)";
    }

    // The JVM options of the started command, as written there.
    std::string jvmOptions() const {
        const std::string command = started();
        // Commands that do not start with the suite's java are returned whole with a marker, so
        // the comparison fails readably.
        if (command.compare(0, kJava.size(), kJava) != 0) return "(not the suite's java) " + command;
        // The options are the text between kJava and " -cp \"". For makeipx this gives kParallel.
        // Without -cp, find yields npos and substr runs to the end.
        return command.substr(kJava.size(), command.find(" -cp \"") - kJava.size());
    }

    // The arguments the tool receives: what follows the main class.
    Strings toolArguments(const char* main_class) const {
        // The command is split back into arguments, and everything after the first element equal
        // to the main class is returned.
        const Strings elements = splitArguments(started());
        for (auto it = elements.begin(); it != elements.end(); ++it) {
            if (*it == main_class) return Strings(it + 1, elements.end());
        }
        return {"(no main class)"};
    }

    unit::Output output_;
    int status_ = 0;
    std::size_t unflushed_ = 0;
};

TEST_F(LauncherTest, MakeipxWithTwoArguments) {
    // The child exits with 7, and runLauncher returns that status.
    fake::processExitsWith(7);
    launch(makeipx_profile, {"x", "y"});
    EXPECT_EQ(started(), kJava + "-Xmx1500M -XX:+UseParallelGC -Dawt.useSystemAAFontSettings=on -cp \"" + kClassPath +
                             "\" \"com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx\" \"x\" \"y\" ");
    EXPECT_EQ(status_, 7);
    EXPECT_EQ(output_.out, legal_notice);
    EXPECT_EQ(output_.err, "");

    const fake::Environment& child = fake::startedProcesses().at(0).environment;
    // The runtime's bin64 and vurn/bin are put ahead of the existing PATH, joined by ';'.
    EXPECT_EQ(child.at("PATH"),
              "C:/tools/suite/orvanta/bin64;C:/tools/suite/orvanta/../vurn/bin;C:\\Windows\\system32;C:\\Windows");
    EXPECT_EQ(child.at("ORVANTA_ROOTDIR"), "C:/tools/suite/orvanta");
    EXPECT_EQ(child.at("ORVANTA_BINDIR"), "C:/tools/suite/orvanta\\bin64");
    // The Windows install adds no LD_LIBRARY_PATH to the child.
    EXPECT_EQ(child.count("LD_LIBRARY_PATH"), 0u);
}

TEST_F(LauncherTest, EveryProfile) {
    struct Row {
        const ToolProfile* profile;
        const char* main_class;
        std::string options;
        bool notice;
    };
    // Each profile's main class and its option set. Only makefile_profile prints no legal notice,
    // and only the editor adds a splash, placed between its base options and kAa.
    const Row rows[] = {
        {&makeipx_profile, "com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx", kParallel, true},
        {&diff_profile, "com.dunmel.vurn.mxdiff.MxDiffTool", kParallel, true},
        {&makefile_profile, "com.dunmel.embeddedsw.commandline.app_lib.AppUpdateMakefileCommand", kG1, false},
        {&validator_profile, "com.dunmel.vurn.generate.SystemBlackboxIntegrityValidator", kG1, true},
        {&generate_profile, "com.dunmel.kavumodel.kbtools.kbgenerate.KbGenerate", kG1, true},
        {&datasheet_profile, "com.dunmel.kavureport.datasheet.KbDatasheet", kParallel, true},
        {&editor_profile, "com.dunmel.ipedit.VurnEditorApp",
         kEditorBase + " " + splash("marvane_splashscreen_2020.png") + " " + kAa, true},
        {&deploy_profile, "com.dunmel.vurn.generate.PlatformBuilderDeploy", kG1, true},
        {&simscript_profile, "com.dunmel.kavumodel.kbtools.simscriptgen.SimScriptGen", kAa, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.main_class);
        // A fresh install for each row, so the single started command belongs to this row.
        freshInstall();
        launch(*row.profile, {"in"});
        EXPECT_EQ(started(), kJava + row.options + " -cp \"" + kClassPath + "\" \"" + row.main_class + "\" \"in\" ");
        EXPECT_EQ(output_.out, row.notice ? legal_notice : "");
    }
}

TEST_F(LauncherTest, SplashIndexComesFromTheLastArgument) {
    const std::string normal = kEditorBase + " " + splash("marvane_splashscreen_2020.png") + " " + kAa;
    const std::string ip = kEditorBase + " " + splash("marvane_ip_splashscreen_2020.png") + " " + kAa;
    struct Row {
        const ToolProfile* profile;
        Strings args;
        std::string options;
        Strings tool_args;
    };
    // Only a --splash=N in the last position is taken, and it never reaches the tool. 0, 2, an
    // empty value or text without a number keep the normal image. 1, including " +1" and "1x"
    // whose leading number is read, picks the second image. 3, -1 and a value too large for the
    // index drop the splash. A case-exact --help anywhere drops it too, and --HELP does not.
    // makeipx_profile takes the argument without showing a splash.
    const Row rows[] = {
        {&editor_profile, {}, normal, {}},
        {&editor_profile, {"--splash=0"}, normal, {}},
        {&editor_profile, {"--splash=1"}, ip, {}},
        {&editor_profile, {"--splash=2"}, normal, {}},
        {&editor_profile, {"--splash=3"}, kEditor, {}},
        {&editor_profile, {"--splash=-1"}, kEditor, {}},
        {&editor_profile, {"--splash=99999999999"}, kEditor, {}},
        {&editor_profile, {"--splash=abc"}, normal, {}},
        {&editor_profile, {"--splash="}, normal, {}},
        {&editor_profile, {"--splash= +1"}, ip, {}},
        {&editor_profile, {"--splash=1x"}, ip, {}},
        {&editor_profile, {"--splash=1", "x"}, normal, {"--splash=1", "x"}},
        {&editor_profile, {"--splash=2", "--splash=1"}, ip, {"--splash=2"}},
        {&editor_profile, {"--SPLASH=1"}, normal, {"--SPLASH=1"}},
        {&editor_profile, {"--help"}, kEditor, {"--help"}},
        {&editor_profile, {"--help", "--splash=1"}, kEditor, {"--help"}},
        {&editor_profile, {"--splash=1", "--help"}, kEditor, {"--splash=1", "--help"}},
        {&editor_profile, {"--HELP"}, normal, {"--HELP"}},
        {&makeipx_profile, {"--splash=0"}, kParallel, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        freshInstall();
        launch(*row.profile, row.args);
        // Both the JVM options and the tool's arguments are checked, since a consumed --splash
        // must disappear from the arguments.
        EXPECT_EQ(jvmOptions(), row.options);
        EXPECT_EQ(toolArguments(row.profile->main_class), row.tool_args);
    }
}

// The editor is recognised by the first 31 characters of its main class.
TEST_F(LauncherTest, EditorOptionsFromTheEnvironment) {
    const char* const extra = "-Dx=1  -Dy=\"a b\"";
    const std::pair<const char*, bool> rows[] = {
        {"com.dunmel.ipedit.VurnEditorApp", true},
        {"com.dunmel.ipedit.VurnEditorAppLite", true},
        {"com.dunmel.ipedit.VurnEditorAp", false},
        {"com.dunmel.ipedit.vurneditorapp", false},
        {"x.com.dunmel.ipedit.VurnEditorApp", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        freshInstall();
        fake::setEnv("VURN_EDIT_JVM_ARGS", extra);
        // A copy with only the main class changed, so the editor check depends on the main class
        // and not on which profile object is passed.
        ToolProfile profile = makeipx_profile;
        profile.main_class = row.first;
        launch(profile, {});
        // The notice quotes the variable's value as given, double space and quotes included, and
        // the same text is appended to the options.
        const std::string applying = "Applying env var to Vurn Pro, VURN_EDIT_JVM_ARGS=" + std::string(extra) + "\n";
        EXPECT_EQ(jvmOptions(), row.second ? kParallel + " " + extra : kParallel);
        EXPECT_EQ(output_.out, row.second ? legal_notice + applying : legal_notice);
    }
}

TEST_F(LauncherTest, EmptyEditorOptionsAreIgnored) {
    // An empty variable adds no options and prints no "Applying" notice.
    fake::setEnv("VURN_EDIT_JVM_ARGS", "");
    launch(editor_profile, {"--splash=3"});
    EXPECT_EQ(jvmOptions(), kEditor);
    EXPECT_EQ(output_.out, legal_notice);
}

// Heap sizes are applied when the command is built, after every option is in.
TEST_F(LauncherTest, HeapSizeOptions) {
    struct Row {
        const ToolProfile* profile;
        const char* editor_args;
        Strings args;
        std::string options;
    };
    // An -Xmx already in the options is replaced in place, and one that is missing is appended, as
    // for simscript. Only each option's last value counts: "lots" and "4gb" are replaced by later
    // values, and an empty last value keeps the default. The editor's -Xms64m from the variable
    // becomes -Xms1g where it stood.
    const Row rows[] = {
        {&makeipx_profile, "", {"--jvm-max-heap-size=4g"}, "-Xmx4g -XX:+UseParallelGC " + kAa},
        {&simscript_profile, "", {"--jvm-max-heap-size=2g"}, kAa + " -Xmx2g"},
        {&makeipx_profile, "", {"--jvm-max-heap-size=lots", "--jvm-max-heap-size=4g"},
         "-Xmx4g -XX:+UseParallelGC " + kAa},
        {&makeipx_profile, "", {"--jvm-max-heap-size=4gb", "--jvm-max-heap-size="}, kParallel},
        {&editor_profile, "-Dx=1 -Xms64m -Dy=2", {"--jvm-init-heap-size=1g", "--jvm-max-heap-size=12g", "--splash=3"},
         "-Xmx12g -XX:+UseG1GC -XX:+UseStringDeduplication " + kAa + " -Dx=1 -Xms1g -Dy=2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.profile->main_class);
        freshInstall();
        fake::setEnv("VURN_EDIT_JVM_ARGS", row.editor_args);
        launch(*row.profile, row.args);
        EXPECT_EQ(jvmOptions(), row.options);
        // Heap options are taken by the launcher and never passed to the tool.
        EXPECT_EQ(toolArguments(row.profile->main_class), Strings{});
    }
}

// Options the JVM cannot read end the launch with one line and -1 before
// anything is started or made, on every road: no java, no JVM library, no
// check or file of the start-up cache, no command shown.
TEST_F(LauncherTest, UnreadableJvmOptionsStartNothing) {
    const std::string heap_rule = ": a size is digits with an optional k, m, g or t\n";
    const std::string open_quote = "' in VURN_EDIT_JVM_ARGS: a double quote is not closed\n";
    struct Row {
        Strings args;
        const char* editor_args;
        std::string error;
    };
    // A size is digits with one optional unit letter, so spaces, quotes and hex are refused. A
    // zero maximum is refused. 17179869184 is 2^34, and times 2^30 for g it reaches 2^64, which
    // does not fit. In the variable, any quote left open is refused, including the one after two
    // backslashes, which stand for one backslash and leave the quote opening.
    const Row rows[] = {
        {{"--jvm-max-heap-size=4g -Dinjected=1", "x"}, "",
         "Error - invalid heap size '4g -Dinjected=1' in --jvm-max-heap-size" + heap_rule},
        {{"--jvm-max-heap-size=1g\"", "x"}, "", "Error - invalid heap size '1g\"' in --jvm-max-heap-size" + heap_rule},
        {{"--jvm-init-heap-size=lots", "--jvm-max-heap-size=4gb"}, "",
         "Error - invalid heap size 'lots' in --jvm-init-heap-size" + heap_rule},
        {{"--jvm-max-heap-size=2g", "--jvm-max-heap-size=0x100000000"}, "",
         "Error - invalid heap size '0x100000000' in --jvm-max-heap-size" + heap_rule},
        {{"--jvm-max-heap-size=0"}, "",
         "Error - invalid heap size '0' in --jvm-max-heap-size: the maximum heap size cannot be zero\n"},
        {{"--jvm-init-heap-size=17179869184g"}, "",
         "Error - invalid heap size '17179869184g' in --jvm-init-heap-size: the size does not fit in 64 bits\n"},
        {{"x"}, "-Dx=\"abc", "Error - invalid JVM options '-Dx=\"abc" + open_quote},
        {{"x"}, "-Da=\"1 2\" -Db=\"c", "Error - invalid JVM options '-Da=\"1 2\" -Db=\"c" + open_quote},
        {{"x"}, "-Dx=\\\\\"abc", "Error - invalid JVM options '-Dx=\\\\\"abc" + open_quote},
        {{"x"}, "-Dx=\"a\"\"b", "Error - invalid JVM options '-Dx=\"a\"\"b" + open_quote},
    };
    // The child-process path, the in-process path, and each of these with the command only shown:
    // the error must come before any of them acts.
    const Strings roads[] = {{}, {kInProcess}, {"--wrapper-verbose", "--wrapper-disable-exec"},
                             {kInProcess, "--wrapper-verbose", "--wrapper-disable-exec"}};
    for (const Row& row : rows) {
        for (const Strings& road : roads) {
            SCOPED_TRACE(testing::PrintToString(road) + " " + testing::PrintToString(row.args) + " " +
                         row.editor_args);
            freshInstall();
            // The cache is set up, so any check or file it made would appear in kCache.
            useClassCache();
            fake::setEnv("VURN_EDIT_JVM_ARGS", row.editor_args);
            Strings args = road;
            args.insert(args.end(), row.args.begin(), row.args.end());
            launch(editor_profile, args);
            EXPECT_EQ(status_, -1);
            EXPECT_EQ(output_.err, row.error);
            EXPECT_EQ(output_.out, legal_notice);
            EXPECT_TRUE(fake::startedProcesses().empty());
            EXPECT_TRUE(fake::loadRequests().empty());
            EXPECT_TRUE(fake::detachedStarts().empty());
            EXPECT_TRUE(fake::filesIn(kCache).empty());
            // Even on this error, nothing is left in the stdio buffers when the launcher returns.
            EXPECT_EQ(unflushed_, 0u);
        }
    }
}

// Quotes that close, as the C runtime reads them, go to java as written.
TEST_F(LauncherTest, EditorOptionsWithClosedQuotes) {
    // An escaped quote, a pair of quotes inside quotes, and two backslashes before a closing pair
    // are all closed forms, and they reach java unchanged.
    for (const char* extra : {"-Dx=\"a b\"", "-Dx=\\\"abc", "-Dx=\"a\"\"b\"", "-Dx=\"\" -Dy=\\\\\"\""}) {
        SCOPED_TRACE(extra);
        freshInstall();
        fake::setEnv("VURN_EDIT_JVM_ARGS", extra);
        launch(editor_profile, {"x", "--splash=3"});
        EXPECT_EQ(status_, 0);
        // The extra options go to java as written, quotes included, after the editor's own.
        EXPECT_EQ(jvmOptions(), kEditor + " " + extra);
        EXPECT_EQ(toolArguments(editor_profile.main_class), Strings{"x"});
    }
}

TEST_F(LauncherTest, JvmOptionVariablesAreRemovedWithANotice) {
    struct Row {
        const char* java_options;  // null: unset
        const char* tool_options;
        std::string notices;
    };
    // A set but empty _JAVA_OPTIONS prints no notice.
    const Row rows[] = {
        {"-Xmx1g", "-Dfoo=1",
         ignoringNotice("_JAVA_OPTIONS", "-Xmx1g") + ignoringNotice("JAVA_TOOL_OPTIONS", "-Dfoo=1")},
        {nullptr, "-Dfoo=1", ignoringNotice("JAVA_TOOL_OPTIONS", "-Dfoo=1")},
        {"-Xmx1g", nullptr, ignoringNotice("_JAVA_OPTIONS", "-Xmx1g")},
        {"", nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notices);
        freshInstall();
        if (row.java_options != nullptr) fake::setEnv("_JAVA_OPTIONS", row.java_options);
        if (row.tool_options != nullptr) fake::setEnv("JAVA_TOOL_OPTIONS", row.tool_options);
        launch(makefile_profile, {});
        EXPECT_EQ(output_.out, row.notices);
        // The ignored values never reach the JVM options.
        EXPECT_EQ(jvmOptions(), kG1);
        const fake::Environment& child = fake::startedProcesses().at(0).environment;
        // JAVA_TOOL_OPTIONS is always absent from the child; _JAVA_OPTIONS is checked only in rows
        // where it held a value.
        EXPECT_EQ(child.count("JAVA_TOOL_OPTIONS"), 0u);
        if (row.java_options != nullptr && *row.java_options) {
            EXPECT_EQ(child.count("_JAVA_OPTIONS"), 0u);
        }
    }
}

TEST_F(LauncherTest, OutputOrderAndFlushes) {
    fake::setEnv("_JAVA_OPTIONS", "-Xmx1g");
    fake::setEnv("VURN_EDIT_JVM_ARGS", "-Dx=1");
    launch(editor_profile, {"--wrapper-verbose", "--wrapper-disable-exec", "a"});
    const std::string command = kJava + kEditorBase + " " + splash("marvane_splashscreen_2020.png") + " " + kAa +
                                " -Dx=1 -cp \"" + kClassPath + "\" \"com.dunmel.ipedit.VurnEditorApp\" \"a\" ";
    // The ignoring notice comes before the legal notice, then the "Applying" notice, then the
    // verbose command line. -Dx=1 from the variable sits after kAa.
    EXPECT_EQ(output_.out, ignoringNotice("_JAVA_OPTIONS", "-Xmx1g") + legal_notice +
                               "Applying env var to Vurn Pro, VURN_EDIT_JVM_ARGS=-Dx=1\n" + command + "\n");
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(fake::startedProcesses().empty());
    EXPECT_EQ(unflushed_, 0u) << "the launcher flushes before it returns";
}

TEST_F(LauncherTest, OutputIsFlushedBeforeTheChildStarts) {
    launch(makeipx_profile, {"--wrapper-verbose"});
    ASSERT_EQ(fake::startedProcesses().size(), 1u);
    // Nothing was left buffered when the child started, so the launcher's lines appear before
    // anything the child prints.
    EXPECT_EQ(fake::startedProcesses()[0].unflushed_output, 0u);
    EXPECT_EQ(output_.out, legal_notice + started() + "\n");
}

TEST_F(LauncherTest, LaunchFailure) {
    fake::processFailsToStart();
    launch(makeipx_profile, {"x"});
    EXPECT_EQ(status_, -1);
    // The failure message quotes the whole command that could not start.
    EXPECT_EQ(output_.err, "Error - failed to launch '" + started() + "'.\n");
}

// Before the launch asks the system for anything else, on both roads, the
// current directory leaves the library search: nothing can be loaded from it.
TEST_F(LauncherTest, CurrentDirectoryLeavesTheLibrarySearchFirst) {
    // One run on the child-process path and one on the in-process path.
    for (const Strings& args : {Strings{"x"}, Strings{"--wrapper-load-jvm-in-process", "x"}}) {
        SCOPED_TRACE(args.size());
        freshInstall();
        launch(makeipx_profile, args);
        ASSERT_FALSE(fake::requests().empty());
        // Keeping the current folder out of the library search is the first thing asked of the
        // system, and it is asked once.
        EXPECT_EQ(fake::requests().front(), "keepCurrentDirectoryOutOfLibrarySearch");
        EXPECT_EQ(fake::counters().keep_current_directory_out_of_library_search, 1);
    }
}

// A PATH the launcher cannot extend ends the launch with its fatal error,
// -1, before anything is started or loaded, on both roads.
TEST_F(LauncherTest, PathTooLongToExtendEndsTheLaunchBeforeAnythingStarts) {
    const std::string head = "C:/tools/suite/orvanta/bin64;C:/tools/suite/orvanta/../vurn/bin;";
    for (const Strings& args : {Strings{"x"}, Strings{"--wrapper-load-jvm-in-process", "x"}}) {
        SCOPED_TRACE(args.size());
        freshInstall();
        // Joined with the two folders in front, the value is 32767 characters, 32768 with its
        // terminator, one over the limit given in the message.
        fake::setEnv("PATH", std::string(32767 - head.size(), 'p'));  // 32,768 with the terminator
        // The fatal error leaves through exit, which the fake turns into a ProcessExit so the test
        // can catch it and read its status.
        fake::throwOnExit();
        const std::vector<const char*> argv = unit::argumentVector(args, kLauncher);
        int exit_status = 0;
        output_ = unit::captureOutput([&] {
            try {
                runLauncher(makeipx_profile, static_cast<int>(argv.size()), argv.data());
            } catch (const fake::ProcessExit& exit) {
                exit_status = exit.status;
            }
        });
        EXPECT_EQ(exit_status, -1);
        EXPECT_EQ(output_.err, "ERROR: PATH - Too long to set: 32768 characters, the system's limit for one variable is 32767\n");
        EXPECT_TRUE(fake::startedProcesses().empty());
        EXPECT_TRUE(fake::loadRequests().empty());
    }
}

TEST_F(LauncherTest, ToolArgumentsArriveIntact) {
    // An empty argument, spaces, a trailing backslash, inner quotes, backslashes before a quote, a
    // tab, a byte above 0x7F, and a --splash=1 that is not last: each must reach the tool
    // unchanged.
    const Strings args = {"", "a b", "C:\\My Dir\\", "say \"hi\"", "\\\\\"", "\t", "caf\xE9", "--splash=1", "x"};
    launch(makeipx_profile, args);
    EXPECT_EQ(toolArguments(makeipx_profile.main_class), args);
}

// The builder role needs the pipe its starter hands over: the variable
// alone, set by hand, is dropped and the tool runs with its arguments.
TEST_F(LauncherTest, TheBuilderVariableAloneMakesNoBuilder) {
    for (const char* value : {"1", "3"}) {
        SCOPED_TRACE(value);
        freshInstall();
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_BUILDER", value);
        // The arguments take the form a builder would receive, and they go to the tool unchanged.
        launch(makeipx_profile, {"D:\\Users\\me\\.ssh\\cache", "Tool-0"});
        EXPECT_EQ(status_, 0);
        EXPECT_EQ(toolArguments(makeipx_profile.main_class), (Strings{"D:\\Users\\me\\.ssh\\cache", "Tool-0"}));
        ASSERT_EQ(fake::startedProcesses().size(), 1u);
        // The builder variable is removed from the child's environment.
        EXPECT_EQ(fake::startedProcesses()[0].environment.count("NATIVE_WRAP_CLASS_CACHE_BUILDER"), 0u);
        // The folder named in the arguments was not created.
        EXPECT_TRUE(platform::openStep(platform::Handle(), "D:\\Users\\me\\.ssh").missing);
    }
}

TEST_F(LauncherTest, RuntimeOverride) {
    // The override replaces only the java path, and the class path still comes from the install.
    fake::setEnv("NATIVE_WRAP_JRE_DIR_OVERRIDE", "D:\\Java\\Runtime");
    launch(simscript_profile, {});
    EXPECT_EQ(started(), "\"D:\\Java\\Runtime\\bin\\java.exe\" " + kAa + " -cp \"" + kClassPath +
                             "\" \"com.dunmel.kavumodel.kbtools.simscriptgen.SimScriptGen\" ");
}

TEST_F(LauncherTest, InProcessRoadWithExecutionDisabledLoadsNothing) {
    launch(makeipx_profile, {"--wrapper-load-jvm-in-process", "--wrapper-disable-exec", "--wrapper-verbose", "x"});
    // The command is built and printed as on the child-process path, but neither a library nor a
    // process is touched.
    const std::string command = kJava + kParallel + " -cp \"" + kClassPath +
                                "\" \"com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx\" \"x\" ";
    EXPECT_EQ(output_.out, legal_notice + command + "\n");
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(fake::loadRequests().empty());
    EXPECT_TRUE(fake::startedProcesses().empty());
}

// The system may start a program with an empty argv, or with a program name
// that itself looks like a splash argument: no tool argument may appear.
TEST_F(LauncherTest, EmptyOrSplashOnlyArgumentVector) {
    const char* const empty[] = {nullptr};
    const char* const splash_only[] = {"--splash=1", nullptr};
    for (const char* const* argv : {empty, splash_only}) {
        // argc 0 with a null argv[0], or argv[0] alone as "--splash=1": argv[0] is the program
        // name and is never read as the last tool argument.
        const int argc = argv == empty ? 0 : 1;
        SCOPED_TRACE(argc);
        freshInstall();
        unit::captureOutput([&] { status_ = runLauncher(makeipx_profile, argc, argv); });
        EXPECT_EQ(status_, 0);
        EXPECT_EQ(started(), kJava + kParallel + " -cp \"" + kClassPath +
                                 "\" \"com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx\" ");
    }
}

// The class-path folder ORVANTA_ROOTDIR/../vurn/lib is read by its text, as
// Windows reads it: the kernel would go through ORVANTA_ROOTDIR first, which
// an installation whose runtime lives elsewhere lacks. A folder that cannot
// be read is said, and the tool runs without its jars.
TEST(LauncherPosixTest, MakeipxWithOneArgument) {
    for (const bool lib : {true, false}) {
        SCOPED_TRACE(lib ? "lib" : "no lib");
        unit::usePosixInstall();
        fake::setEnv("PATH", "/usr/bin:/bin");
        if (lib) fake::addDirectory("/opt/Suite/vurn/lib", {"b.jar", "a.jar"});
        const char* const argv[] = {"/opt/Suite/vurn/bin/makeipx-launcher", "x"};
        const unit::Output output = unit::captureOutput([&] { runLauncher(makeipx_profile, 2, argv); });
        ASSERT_EQ(fake::startedProcesses().size(), 1u);
        const fake::StartedProcess& child = fake::startedProcesses()[0];
        // On POSIX the jars are joined with ':' and forward slashes. An unreadable folder leaves
        // -cp out entirely and prints the opendir error as a warning.
        const std::string class_path = lib ? " -cp \"/opt/Suite/vurn/lib/a.jar:/opt/Suite/vurn/lib/b.jar\"" : "";
        EXPECT_EQ(child.command, "\"/opt/Suite/orvanta/bin64/jre64/bin/java\" " + kParallel + class_path +
                                     " \"com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx\" \"x\" ");
        EXPECT_EQ(output.err, lib ? "" : "Warning - cannot read the class-path folder /opt/Suite/vurn/lib: "
                                         "opendir failed (error 2: No such file or directory)\n");
        // PATH is joined with ':' and keeps the unnormalised "/../vurn/bin".
        EXPECT_EQ(child.environment.at("PATH"), "/opt/Suite/orvanta/bin64:/opt/Suite/orvanta/../vurn/bin:/usr/bin:/bin");
        EXPECT_EQ(child.environment.at("ORVANTA_BINDIR"), "/opt/Suite/orvanta/bin64");
    }
}

}  // namespace
