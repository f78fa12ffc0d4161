// The start-up cache inside a whole launch, on both roads: where its options
// go, what the throwaway JVM is given, and that an unset variable leaves
// everything as it was.
#include <jni.h>

#include <string>
#include <vector>

#include "javaCommandLine.hpp"
#include "launcherMain.hpp"
#include "toolProfiles.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

const char* const kLauncher = "C:\\Tools\\Suite\\vurn\\bin\\tool.exe";
const std::string kLibDir = "C:/tools/suite/orvanta/../vurn/lib";
const std::string kRuntime = "C:/tools/suite/orvanta/bin64\\jre64";
const std::string kServer = kRuntime + "\\bin\\server";
const std::string kCache = "C:\\Cache";
const std::string kJava = "\"" + kRuntime + "\\bin\\java.exe\" ";
const std::string kClassPath = kLibDir + "\\a.jar;" + kLibDir + "\\b.jar";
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
        fake::addDirectory(kServer, {});
        fake::addDirectory(kCache, {});
        fake::addFile(kRuntime + "\\release", "JAVA_VERSION=\"17.0.9\"\n");
        fake::addFile(kServer + "\\jvm.dll", "jvm");
        fake::addFile(kServer + "\\classes.jsa", "base");
        fake::addLibrary(kServer + "\\jvm.dll",
                         {{"JNI_CreateJavaVM", reinterpret_cast<void*>(refuseToCreateJvm)}});
        fake::setEnv("VURN_EDIT_JVM_ARGS", "-Xlog:cds");
    }

    // Runs the editor, whose options hold a splash image and the user's own -Xlog:cds.
    unit::Output launch(const Strings& args) {
        std::vector<const char*> argv = {kLauncher};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        return unit::captureOutput(
            [&] { runLauncher(editor_profile, static_cast<int>(argv.size()), argv.data()); });
    }

    // What reached java on the road taken: the command, or the JVM's options.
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
        EXPECT_TRUE(fake::checkRuns().empty());
        EXPECT_TRUE(fake::filesIn(kCache).empty());
    }
}

TEST_F(ClassCacheLaunchTest, TheCachesOptionsComeBeforeTheToolsOwnOnBothRoads) {
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_DIR", kCache);
    const unit::Output child = launch({"--wrapper-verbose", "in"});
    ASSERT_EQ(fake::startedProcesses().size(), 1u);
    const std::string command = fake::startedProcesses()[0].command;
    const std::string target = command.substr(command.find("AtExit=") + 7, command.find(".tmp\"") + 4 - command.find("AtExit=") - 7);
    const std::string splash = "-splash:\"C:/tools/suite/orvanta/../vurn/lib/marvane_splashscreen_2020.png\"";
    EXPECT_EQ(command, kJava + "-Xlog:cds*=off \"-XX:ArchiveClassesAtExit=" + target +
                           "\" -Xmx8g -XX:+UseG1GC -XX:+UseStringDeduplication " + splash +
                           " -Dawt.useSystemAAFontSettings=on -Xlog:cds -cp \"" + kClassPath +
                           "\" \"com.dunmel.ipedit.VurnEditorApp\" \"in\" ");
    const std::string note = "Class cache on: making " + target.substr(0, target.size() - 21) + ".jsa at this run's exit, in " + target + "\n";
    EXPECT_NE(child.out.find(note + kJava), std::string::npos) << child.out;

    // The throwaway JVM: the same options and class path, never the splash.
    ASSERT_EQ(fake::checkRuns().size(), 1u);
    EXPECT_EQ(fake::checkRuns()[0].dir, kCache);
    EXPECT_EQ(fake::checkRuns()[0].command,
              kJava + "\"-Xmx8g\" \"-XX:+UseG1GC\" \"-XX:+UseStringDeduplication\" "
                      "\"-Dawt.useSystemAAFontSettings=on\" \"-Xlog:cds\" -Xshare:on \"-XX:ErrorFile=NUL\" "
                      "-XX:-CreateCoredumpOnCrash -cp \"" + kClassPath + "\" -version");

    // The next launch, in process, promotes what that run made.
    fake::addFile(target, std::string(4096, 'j'));
    fake::setProcess(200, 7000);
    launch({kInProcess});
    const std::string archive = target.substr(0, target.size() - 21) + ".4096.jsa";
    EXPECT_EQ(jvm_options, (Strings{"-Xlog:cds*=off", "-XX:+VerifySharedSpaces", "-XX:SharedArchiveFile=" + archive,
                                    "-Xmx8g", "-XX:+UseG1GC", "-XX:+UseStringDeduplication",
                                    "-Dawt.useSystemAAFontSettings=on", "-Xlog:cds",
                                    "-Djava.class.path=" + kClassPath}));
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
    launch({"--jvm-init-heap-size=64m", "in"});
    ASSERT_EQ(fake::startedProcesses().size(), 1u);
    const std::string command = fake::startedProcesses()[0].command;
    const std::string start = kJava + "-Xlog:cds*=off \"-XX:ArchiveClassesAtExit=" + cache + "\\VurnEditorApp-";
    EXPECT_EQ(command.substr(0, start.size()), start);
    EXPECT_NE(command.find(" -Xlog:cds -Xms64m -cp "), std::string::npos) << command;
}

}  // namespace
