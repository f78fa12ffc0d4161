// The start-up cache inside whole launches, on both roads: where its options
// go, that an unset variable leaves everything as it was, and the builder
// role of the launcher's own program.
#include <jni.h>

#include <string>
#include <vector>

#include "classCacheFixture.hpp"
#include "javaCommandLine.hpp"
#include "launcherMain.hpp"
#include "textUtils.hpp"
#include "toolProfiles.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

const char* const kLauncher = "C:\\Tools\\Suite\\vurn\\bin\\tool.exe";
const std::string kLibDir = "C:/tools/suite/orvanta/../vurn/lib";
const std::string kRuntime = "C:/tools/suite/orvanta/bin64\\jre64";
const std::string kCache = "C:\\Cache";
const std::string kJava = "\"" + kRuntime + "\\bin\\java.exe\" ";
const std::string kClassPath = kLibDir + "\\a.jar;" + kLibDir + "\\b.jar";
// As the cache hands it on, and the tool then gets it: absolute, without "..".
const std::string kAbsoluteClassPath = "C:\\tools\\suite\\vurn\\lib\\a.jar;C:\\tools\\suite\\vurn\\lib\\b.jar";
const std::string kSplash = "-splash:\"C:/tools/suite/orvanta/../vurn/lib/marvane_splashscreen_2020.png\"";
const char* const kInProcess = "--wrapper-load-jvm-in-process";

Strings jvm_options;

// Records the JVM's options and refuses, so that no JVM is needed.
jint JNICALL refuseToCreateJvm(JavaVM**, void**, void* args) {
    const auto* init = static_cast<const JavaVMInitArgs*>(args);
    for (jint i = 0; i < init->nOptions; ++i) jvm_options.push_back(init->options[i].optionString);
    return JNI_ERR;
}

class ClassCacheLaunchTest : public testing::Test {
protected:
    void SetUp() override {
        unit::useWindowsInstall();
        jvm_options.clear();
        fake::addDirectory(kLibDir, {"b.jar", "a.jar"});
        fake::addDirectory(kCache, {});
        fake::addFile(kRuntime + "\\release", "JAVA_VERSION=\"17.0.9\"\n");
        fake::addLibrary(kRuntime + "\\bin\\server\\jvm.dll",
                         {{"JNI_CreateJavaVM", reinterpret_cast<void*>(refuseToCreateJvm)}});
        fake::answerLoggedRuns(unit::goodJvm);
        fake::setEnv("VURN_EDIT_JVM_ARGS", "-Xlog:cds");
    }

    // Runs the editor, whose options hold a splash image and the user's own -Xlog:cds.
    unit::Output launch(const Strings& args, int* status = nullptr) {
        const std::vector<const char*> argv = unit::argumentVector(args, kLauncher);
        return unit::captureOutput([&] {
            const int code = runLauncher(editor_profile, static_cast<int>(argv.size()), argv.data());
            if (status != nullptr) *status = code;
        });
    }

    // What reached java on the road taken: the commands, or the JVM's options.
    std::string whatJavaGot() const {
        std::string got;
        for (const fake::StartedProcess& process : fake::startedProcesses()) got += process.command + "\n";
        for (const std::string& option : jvm_options) got += option + "\n";
        return got;
    }
};

TEST_F(ClassCacheLaunchTest, AnUnsetOrEmptyVariableLeavesEveryCommandAsToday) {
    for (const Strings& road : {Strings{"--wrapper-verbose"}, Strings{"--wrapper-verbose", kInProcess}}) {
        SCOPED_TRACE(road.back());
        SetUp();
        const unit::Output unset = launch(road);
        const std::string unset_command = whatJavaGot();
        SetUp();
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", "");
        const unit::Output empty = launch(road);
        EXPECT_EQ(whatJavaGot(), unset_command);
        EXPECT_EQ(empty.out, unset.out);
        EXPECT_EQ(unset_command.find("cds*"), std::string::npos);
        EXPECT_EQ(unset.out.find("Class cache"), std::string::npos);
        EXPECT_TRUE(fake::filesIn(kCache).empty());
    }
}

TEST_F(ClassCacheLaunchTest, TheCachesOptionsComeBeforeTheToolsOwnOnBothRoads) {
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", kCache);
    // The first launch only notes the configuration: the JVM gets nothing of the cache.
    const unit::Output noted = launch({"--wrapper-verbose", kInProcess});
    EXPECT_NE(noted.out.find("Class cache off: noted VurnEditorApp-"), std::string::npos) << noted.out;
    EXPECT_EQ(jvm_options.front(), "-Xmx8g");
    jvm_options.clear();
    const unit::Output recording = launch({"--wrapper-verbose", "in"});
    ASSERT_EQ(fake::startedProcesses().size(), 1u);
    const std::string command = fake::startedProcesses()[0].command;
    // The child's id, 700, is known once it is made, suspended: its list is made then.
    std::string run;
    for (const std::string& name : fake::filesIn(kCache)) {
        if (endsWith(name, ".pid700.list")) run = kCache + "\\" + name.substr(0, name.size() - 12);
    }
    const std::string list = run + ".%p.list";
    EXPECT_EQ(command, kJava + "\"-Xlog:cds*=off\" \"-XX:DumpLoadedClassList=" + list +
                           "\" -Xmx8g -XX:+UseG1GC -XX:+UseStringDeduplication " + kSplash +
                           " -Dawt.useSystemAAFontSettings=on -Xlog:cds -cp \"" + kAbsoluteClassPath +
                           "\" \"com.dunmel.ipedit.VurnEditorApp\" \"in\" ");
    EXPECT_NE(recording.out.find("Class cache on: recording the classes this run loads in " + list + "\n" + kJava),
              std::string::npos)
        << recording.out;

    // The next launch starts the builder and goes on without the cache; the builder runs.
    // The child java wrote its list, named by its own id.
    fake::file(list.substr(0, list.size() - 8) + ".pid700.list").content = "com/dunmel/ipedit/VurnEditorApp id: 1\n";
    fake::setProcess(200, 7000);
    launch({kInProcess});
    EXPECT_EQ(jvm_options.front(), "-Xmx8g");
    ASSERT_EQ(fake::detachedStarts().size(), 1u);
    const fake::DetachedStart builder = fake::detachedStarts()[0];
    EXPECT_TRUE(startsWith(builder.command, "\"" + std::string(kLauncher) + "\" ")) << builder.command;
    fake::setProcess(builder.identity.id, builder.identity.start);
    unit::handOver(builder);
    const Strings elements = splitArguments(builder.command);
    const std::vector<const char*> argv = unit::argumentVector(elements);
    int status = -1;
    const unit::Output built = unit::captureOutput(
        [&] { status = runLauncher(editor_profile, static_cast<int>(argv.size()), argv.data()); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(built.out, "") << "the builder runs no tool: no notice";
    EXPECT_EQ(fake::startedProcesses().size(), 1u);
    std::string archive;
    for (const std::string& name : fake::filesIn(kCache)) {
        if (endsWith(name, ".jsa")) archive = kCache + "\\" + name;
    }
    const std::string config = archive.substr(0, archive.find('.'));

    // Every launch after that maps it, first of all options.
    jvm_options.clear();
    fake::setProcess(300, 8000);
    launch({kInProcess});
    // The archive by its path, and nothing that writes a file for that; the
    // first runs after a build record as well, for the archive to learn:
    // each run's files bear a tag of its own.
    const std::string mapping = config + "." + splitAt(fake::file(config + ".watch").content, '\n')[3].substr(0, 16);
    EXPECT_EQ(jvm_options,
              (Strings{"-Xlog:cds*=off", "-XX:SharedArchiveFile=" + archive,
                       "-XX:DumpLoadedClassList=" + mapping + ".%p.list", "-Xmx8g", "-XX:+UseG1GC",
                       "-XX:+UseStringDeduplication", "-Dawt.useSystemAAFontSettings=on", "-Xlog:cds",
                       "-Djava.class.path=" + kAbsoluteClassPath}));
}

// Spelled absolute, every entry keeps its place: sorted by its new text, a
// relative jar would come before or after others than without the cache,
// and another jar's class could win.
TEST_F(ClassCacheLaunchTest, TheClassPathKeepsItsOrderWhenSpelledAbsolute) {
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", kCache);
    const std::string in_order = "D:\\Work\\Patch.jar;" + kAbsoluteClassPath;
    for (const Strings& road : {Strings{"in"}, Strings{kInProcess}}) {
        SCOPED_TRACE(road.back());
        SetUp();
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", kCache);
        Strings args = road;
        args.push_back("--wrapper-add-jar=..\\Patch.jar");
        launch(args);  // notes the configuration
        launch(args);
        EXPECT_NE(whatJavaGot().find(in_order), std::string::npos) << whatJavaGot();
    }
}

TEST_F(ClassCacheLaunchTest, ShowingTheCommandMakesNothing) {
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", kCache);
    const unit::Output output = launch({"--wrapper-verbose", "--wrapper-disable-exec"});
    EXPECT_NE(output.out.find("Class cache off: the command is only shown\n" + kJava + "-Xmx8g "), std::string::npos)
        << output.out;
    EXPECT_TRUE(fake::filesIn(kCache).empty());
}

// The heap sizes are applied once, before the cache's options join: a cache
// path holding "-Xms" is never taken for the heap option.
TEST_F(ClassCacheLaunchTest, HeapSizesNeverReachTheCachesPath) {
    const std::string cache = "C:\\-Xms-cache";
    fake::addDirectory(cache, {});
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", cache);
    launch({"--jvm-init-heap-size=64m", "in"});  // notes the configuration
    launch({"--jvm-init-heap-size=64m", "in"});
    ASSERT_EQ(fake::startedProcesses().size(), 2u);
    const std::string command = fake::startedProcesses()[1].command;
    EXPECT_TRUE(startsWith(command, kJava + "\"-Xlog:cds*=off\" ")) << command;
    EXPECT_NE(command.find(" \"-XX:DumpLoadedClassList=" + cache + "\\VurnEditorApp-"), std::string::npos) << command;
    EXPECT_NE(command.find(" -Xlog:cds -Xms64m -cp "), std::string::npos) << command;
}

}  // namespace
