// The launcher's answers about itself (--wrapper-help, --wrapper-version,
// and the cache's status and clearing with the variable unset): found among
// the arguments before anything else, answered without the legal notice that
// a run prints, with nothing started or changed, wherever the launcher lies
// and whatever its runtime.
#include <string>
#include <vector>

#include "buildInfo.hpp"
#include "javaCommandLine.hpp"
#include "launcherInfo.hpp"
#include "launcherMain.hpp"
#include "textUtils.hpp"
#include "toolProfiles.hpp"
#include "unitSupport.hpp"
#include "wrapperOptions.hpp"

namespace {

using Strings = std::vector<std::string>;

// argv[0] for every launch. The usage and version lines show only its file name, tool.exe.
const char* const kLauncher = "C:\\Tools\\Suite\\vurn\\bin\\tool.exe";
const std::string kJreDir = "C:/tools/suite/orvanta/bin64\\jre64";
const std::string kJava = kJreDir + "\\bin\\java.exe";
const std::string kRelease = kJreDir + "\\release";
// The README is looked for at bin\..\doc\launchers beside the launcher, and its path is printed
// unnormalised.
const std::string kReadme = "C:\\Tools\\Suite\\vurn\\bin\\..\\doc\\launchers\\README.md";
const std::string kReadmeHeading = "README, the launchers' guide and reference:";
// The no-README text wraps onto a second line, so that it fits the 80-column rule that
// HelpFitsEightyColumns checks.
const std::string kNoReadme = kReadmeHeading + " none beside this launcher (an\ninstallation keeps it in vurn/doc/launchers)\n";
// With LOCALAPPDATA unset, the cache answers have no default folder; the status and clear answers
// both print only this line.
const std::string kNoCache = "class cache: off (no default folder: LOCALAPPDATA is not set)\n";

class LauncherInfoTest : public testing::Test {
protected:
    void SetUp() override { unit::useWindowsInstall(); }

    void launch(const ToolProfile& profile, const Strings& args) {
        const std::vector<const char*> argv = unit::argumentVector(args, kLauncher);
        // status_ is set inside the capture, so it stays at -2 if runLauncher never returns a
        // value.
        output_ = unit::captureOutput([&] { status_ = runLauncher(profile, static_cast<int>(argv.size()), argv.data()); });
    }

    // The answer was given and nothing else happened.
    void expectNothingDone() const {
        EXPECT_EQ(status_, 0);
        EXPECT_EQ(output_.err, "");
        expectNothingStarted();
    }

    static void expectNothingStarted() {
        // None of these counters may move: an answer writes no variable, runs no process, loads no
        // library, lists no folder and starts nothing detached.
        EXPECT_EQ(fake::counters().put_env, 0);
        EXPECT_EQ(fake::counters().run_process, 0);
        EXPECT_EQ(fake::counters().load_library, 0);
        EXPECT_EQ(fake::counters().list_directory, 0);
        EXPECT_TRUE(fake::detachedStarts().empty());
    }

    // The version's lines, the runtime's last.
    static std::string versionText(const std::string& name, const std::string& main_class, const std::string& runtime) {
        // The runtime line always comes last, after version, commit, platform and main class. For
        // diff_profile on the installed runtime, it ends with "runtime: ...\bin\java.exe,
        // JAVA_VERSION 17.0.9".
        return name + " " + build_version + "\ncommit: " + build_commit + "\nplatform: " + build_platform +
               "\nmain class: " + main_class + "\n" + runtime + "\n";
    }

    unit::Output output_;
    // -2 is a value no row expects, so a launch that never set status_ fails every status check.
    int status_ = -2;
};

TEST_F(LauncherInfoTest, FoundAnywhereAfterTheProgramHelpFirst) {
    // Matching is exact and case-sensitive, --wrapper-help wins over --wrapper-version in either
    // order, and an empty argument list gives kNone.
    const std::pair<Strings, InfoRequest> rows[] = {
        {{}, InfoRequest::kNone},
        {{"x", "--wrapper-help"}, InfoRequest::kHelp},
        {{"--wrapper-version", "x"}, InfoRequest::kVersion},
        {{"--wrapper-version", "--wrapper-help"}, InfoRequest::kHelp},
        {{"--wrapper-help", "--wrapper-version"}, InfoRequest::kHelp},
        {{"--Wrapper-Help", "--wrapper-help=1", "--wrapper-version ", "--help", "-version"}, InfoRequest::kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.first));
        // argv[0] here is "--wrapper-help" itself, and the empty row still expects kNone, so the
        // program name is never searched.
        const std::vector<const char*> argv = unit::argumentVector(row.first, "--wrapper-help");
        EXPECT_EQ(findInfoRequest(static_cast<int>(argv.size()), argv.data()), row.second);
    }
}

// Every option the launcher takes, and every variable it reads, one line each.
TEST_F(LauncherInfoTest, HelpListsTheOptionsVariablesAndStatuses) {
    // An entry such as "TOVA_OVERLAY, TOVA_DEV_KIT" stands for one help line that names several
    // variables together.
    const Strings variables = {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "VURN_EDIT_JVM_ARGS", "ORVANTA_ROOTDIR_OVERRIDE",
                               "ORVANTA_BINDIR_OVERRIDE", "KAVU_KIT_TEVOX_OVERRIDE", "TOVA_OVERLAY, TOVA_DEV_KIT",
                               "TOVA_DEST_ROOT", "NATIVE_WRAP_JRE_DIR_OVERRIDE", "NATIVE_WRAP_CLASS_CACHE",
                               "NATIVE_WRAP_CLASS_CACHE_DIR",
                               "NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", "NATIVE_WRAP_CLASS_CACHE_BUILDER",
                               "JDK_JAVA_OPTIONS", "XDG_CACHE_HOME, HOME", "LOCALAPPDATA", "TMP, TEMP, USERPROFILE",
                               "PATH"};
    launch(makeipx_profile, {"--wrapper-help"});
    expectNothingDone();
    ASSERT_TRUE(startsWith(output_.out, "Usage: tool.exe [OPTION]... [ARGUMENT]...\n")) << output_.out;
    const Strings lines = linesOf(output_.out);
    // A line counts if it begins with the given text, so the checks below pin only each line's
    // start.
    const auto lineStarting = [&](const std::string& start) {
        for (const std::string& line : lines) {
            if (startsWith(line, start)) return true;
        }
        return false;
    };
    for (const WrapperOption& option : wrapperOptions()) {
        // Each option's line starts with two spaces, the option name, its value placeholder and a
        // space. An option that help leaves out fails under its own name.
        EXPECT_TRUE(lineStarting("  " + option.name + option.value + " ")) << option.name;
    }
    for (const std::string& variable : variables) EXPECT_TRUE(lineStarting("  " + variable + " ")) << variable;
    // The statuses the help lists: the tool's own, 0 and -1.
    for (const char* status : {"  the tool's ", "  0 ", "  -1 "}) EXPECT_TRUE(lineStarting(status)) << status;
    // With no README file, help ends with a blank line and then the two-line no-README text.
    EXPECT_TRUE(endsWith(output_.out, "\n\n" + kNoReadme)) << output_.out;
}

TEST_F(LauncherInfoTest, HelpNamesTheReadmeBesideTheLauncher) {
    // Only the file's existence matters, not its content.
    fake::addFile(kReadme, "# Orvanta launchers\n");
    launch(makeipx_profile, {"--wrapper-help"});
    EXPECT_TRUE(endsWith(output_.out, "\n\n" + kReadmeHeading + "\n" + kReadme + "\n")) << output_.out;
}

// Every line fits 80 columns, for the longest main class and wherever the
// launcher lies, but the README's path, which stands on a line of its own.
TEST_F(LauncherInfoTest, HelpFitsEightyColumns) {
    // The long folder name with commas and spaces makes the usage and README lines as long as they
    // get.
    const std::string deep = "C:\\Program Files\\A Vendor With A Long Name\\Its Suite, Release 2026";
    const std::string readme = deep + "\\vurn\\bin\\..\\doc\\launchers\\README.md";
    for (const ToolProfile* profile : {&simscript_profile, &makefile_profile, &editor_profile}) {
        for (const bool beside : {true, false}) {
            SCOPED_TRACE(std::string(profile->main_class) + (beside ? ", README beside" : ", no README"));
            // Each pass starts from a fresh install, so the README added in one pass does not
            // carry into the "no README" pass.
            unit::useWindowsInstall();
            fake::setExecutablePath(deep + "\\vurn\\bin\\tool.exe");
            if (beside) fake::addFile(readme, "# Orvanta launchers\n");
            launch(*profile, {"--wrapper-help"});
            expectNothingDone();
            ASSERT_TRUE(endsWith(output_.out, "\n"));
            // The final newline is cut first, so the last element of lines is the last printed
            // line and not an empty string.
            const Strings lines = linesOf(output_.out.substr(0, output_.out.size() - 1));
            ASSERT_GT(lines.size(), 30u);
            // The README path is the last line exactly when the file exists.
            EXPECT_EQ(lines.back() == readme, beside);
            // With the README present, the loop stops one line short, which exempts the path line
            // from the 80-column rule.
            for (std::size_t i = 0; i + (beside ? 1 : 0) < lines.size(); ++i) {
                EXPECT_LE(lines[i].size(), 80u) << lines[i];
                // No line may end in a space.
                EXPECT_TRUE(lines[i].empty() || lines[i].back() != ' ') << lines[i];
            }
        }
    }
}

// Only a run that builds the Java command prints the legal notice, even one
// that starts nothing: the answers and their usage errors print their own text.
TEST_F(LauncherInfoTest, AnswersWithoutTheLegalNotice) {
    const std::string two = "Error - --wrapper-version, --wrapper-cache-status and --wrapper-cache-clear are answered "
                            "one at a time\n";
    struct Row {
        Strings args;
        int status;
        // out holds only the start of stdout, and an empty value means stdout must stay empty.
        std::string out;  // its start
        std::string err;
    };
    const Row rows[] = {
        {{"--wrapper-help"}, 0, "Usage: tool.exe ", ""},
        {{"--wrapper-version"}, 0, "tool.exe ", ""},
        {{"--wrapper-cache-status"}, 0, kNoCache, ""},
        {{"--wrapper-cache-clear"}, 0, kNoCache, ""},
        {{"--wrapper-cache-clear=all"}, 0, kNoCache, ""},
        {{"--wrapper-cache-clear=yes"}, 2, "", "Error - --wrapper-cache-clear takes no value but =all\n"},
        {{"--wrapper-cache-status", "--wrapper-version"}, 2, "", two},
        {{"--wrapper-cache-clear", "--wrapper-cache-status"}, 2, "", two},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        // A fresh install for each row, so the counters checked by expectNothingStarted count only
        // this row's launch.
        unit::useWindowsInstall();
        launch(makeipx_profile, row.args);
        EXPECT_EQ(status_, row.status);
        EXPECT_TRUE(startsWith(output_.out, row.out)) << output_.out;
        // A run of five asterisks in stdout is taken as a sign of the legal notice, which no
        // answer may print.
        EXPECT_EQ(output_.out.find("*****"), std::string::npos) << output_.out;
        EXPECT_EQ(row.out.empty(), output_.out.empty()) << output_.out;
        EXPECT_EQ(output_.err, row.err);
        expectNothingStarted();
    }
    unit::useWindowsInstall();
    // With a lib folder to read, --wrapper-disable-exec builds the Java command without starting
    // it, and its stdout is exactly the legal notice.
    fake::addDirectory("C:/tools/suite/orvanta/../vurn/lib", {"a.jar"});
    launch(makeipx_profile, {"--wrapper-disable-exec"});
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(output_.out, legal_notice);
    EXPECT_EQ(output_.err, "");
    EXPECT_EQ(fake::counters().run_process, 0);
}

TEST_F(LauncherInfoTest, VersionNamesTheRuntimeItWouldStart) {
    // The version holds an escape character, and such a value is reported as "gives no
    // JAVA_VERSION" instead of being printed to the terminal.
    const std::string not_ours = "17.0.9\x1b[2J";
    struct Row {
        const char* trace;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> variables;
        std::string runtime;
    };
    // The release file is read by key: JAVA_VERSION must be a whole key, so MY_JAVA_VERSION does
    // not count, and the quotes around the value are dropped. The override variable moves both
    // java and release, and TOVA_OVERLAY without TOVA_DEST_ROOT names the missing variable.
    const Row rows[] = {
        {"installed runtime",
         {{kJava, ""}, {kRelease, "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"17.0.9\"\nOS_NAME=\"Windows\"\n"}},
         {},
         "runtime: " + kJava + ", JAVA_VERSION 17.0.9"},
        {"overridden runtime",
         {{"D:\\Java\\bin\\java.exe", ""}, {"D:\\Java\\release", "JAVA_VERSION=\"25\"\n"}},
         {{"NATIVE_WRAP_JRE_DIR_OVERRIDE", "D:\\Java"}},
         "runtime: D:\\Java\\bin\\java.exe, JAVA_VERSION 25"},
        {"no release file", {{kJava, ""}}, {}, "runtime: " + kJava + ", JAVA_VERSION unknown (no release file " +
                                                     kRelease + ")"},
        {"a version that is not text",
         {{kJava, ""}, {kRelease, "JAVA_VERSION=\"" + not_ours + "\"\n"}},
         {},
         "runtime: " + kJava + ", JAVA_VERSION unknown (" + kRelease + " gives no JAVA_VERSION)"},
        {"a version key inside another", {{kJava, ""}, {kRelease, "MY_JAVA_VERSION=\"1\"\n"}}, {},
         "runtime: " + kJava + ", JAVA_VERSION unknown (" + kRelease + " gives no JAVA_VERSION)"},
        {"no java", {}, {}, "runtime: not found (no " + kJava + ")"},
        {"overlay without its root", {{kJava, ""}}, {{"TOVA_OVERLAY", "1"}},
         "runtime: not found (TOVA_DEST_ROOT - Undefined variable)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trace);
        unit::useWindowsInstall();
        for (const auto& file : row.files) fake::addFile(file.first, file.second);
        for (const auto& variable : row.variables) fake::setEnv(variable.first, variable.second);
        // "x" comes before --wrapper-version, and the request is still found.
        launch(diff_profile, {"x", "--wrapper-version"});
        expectNothingDone();
        EXPECT_EQ(output_.out, versionText("tool.exe", diff_profile.main_class, row.runtime));
    }
}

// A launcher copied out of its installation, or one that cannot learn its
// own path, still answers both, where a run would end in a fatal error.
TEST_F(LauncherInfoTest, AnswersOutsideAnInstallation) {
    // A launcher outside the suite's folders finds no root, but the version answer still prints,
    // with the reason in the runtime line.
    fake::setExecutablePath("C:\\Downloads\\tool.exe");
    launch(makefile_profile, {"--wrapper-version"});
    expectNothingDone();
    EXPECT_EQ(output_.out, versionText("tool.exe", makefile_profile.main_class,
                                       "runtime: not found (C:/downloads - Could Not Discover TOVA Root Directory)"));

    unit::useWindowsInstall();
    // If the launcher cannot learn its own path, help calls it "this launcher" and cannot look for
    // a README.
    fake::failExecutablePath();
    launch(makefile_profile, {"--wrapper-help"});
    expectNothingDone();
    EXPECT_TRUE(startsWith(output_.out, "Usage: this launcher [OPTION]...")) << output_.out;
    EXPECT_TRUE(endsWith(output_.out, "\n" + kNoReadme)) << output_.out;
}

// Found before the options are read or the environment is touched: what
// would end or change a run does neither here.
TEST_F(LauncherInfoTest, AnsweredBeforeAnythingCanFail) {
    fake::setEnv("_JAVA_OPTIONS", "-Xmx1g");
    fake::setEnv("VURN_EDIT_JVM_ARGS", "-Dx=\"open");
    // Each of these would end a run: a zero heap, an unknown --wrapper-verbos, and an unclosed
    // quote in VURN_EDIT_JVM_ARGS. Because the version answer is found first, none of them is
    // read.
    launch(editor_profile, {"--jvm-max-heap-size=0", "--wrapper-add-jar=x.jar", "--wrapper-verbos", "--wrapper-version",
                            "--splash=1"});
    expectNothingDone();
    // A run takes _JAVA_OPTIONS out of the child's environment, as
    // JvmOptionVariablesAreRemovedWithANotice shows; an answer leaves it set.
    EXPECT_EQ(fake::env("_JAVA_OPTIONS"), "-Xmx1g");
    EXPECT_TRUE(startsWith(output_.out, "tool.exe ")) << output_.out;
}

}  // namespace
