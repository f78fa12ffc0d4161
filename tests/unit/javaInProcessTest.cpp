// The in-process road up to the creation of the JVM, with libraries from the
// fake: the options the JVM is given, the splash screen, and the failures
// before a JVM exists. Running a main class needs a JVM; the end-to-end
// layers do that.
#include <jni.h>

#include <string>
#include <vector>

#include "javaCommandLine.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

// The runtime path mixes forward and back slashes, and every expected library path is this exact
// text with a suffix appended, so the launcher must build the paths by appending to the runtime
// directory as given.
const std::string kRuntime = "C:/tools/suite/orvanta/bin64\\jre64";
const std::string kJvmLibrary = kRuntime + "\\bin\\server\\jvm.dll";
const std::string kSplashLibrary = kRuntime + "\\bin\\splashscreen.dll";
// a.jar comes before b.jar here although SetUp lists the folder as b.jar, a.jar, so the class path
// is expected in name order and not in listing order.
const std::string kClassPathOption = "-Djava.class.path=D:/lib\\a.jar;D:/lib\\b.jar";
// The leading and trailing newlines belong to the expected stdout, which is the legal notice
// followed directly by this text.
const std::string kNoJvm = "\nJavaCommandLine: Unable to Launch JVM with JNI\n";

// What the library doubles were asked.
struct Calls {
    // The starting values differ from what the launcher is expected to pass (JNI_VERSION_1_6 and
    // JNI_FALSE), so a match proves that the double wrote them.
    jint version = 0;
    jboolean ignore_unrecognized = JNI_TRUE;
    Strings jvm_options;
    Strings splash;
};
// The doubles are plain functions with fixed signatures and have no room for a context pointer, so
// they write to this global; SetUp resets it before each test.
Calls calls;

// Records the arguments and refuses, so that no JVM is needed.
jint JNICALL refuseToCreateJvm(JavaVM**, void**, void* args) {
    const auto* init = static_cast<const JavaVMInitArgs*>(args);
    calls.version = init->version;
    calls.ignore_unrecognized = init->ignoreUnrecognized;
    // Each option is copied into a std::string, so the recorded text does not depend on the
    // launcher's buffers after the call returns.
    for (jint i = 0; i < init->nOptions; ++i) calls.jvm_options.push_back(init->options[i].optionString);
    // Refusing sends the launcher down its failure path, which the tests see as status -1 and
    // kNoJvm on stdout.
    return JNI_ERR;
}

void splashInit() { calls.splash.push_back("init"); }
int splashLoadFile(const char* path) {
    calls.splash.push_back(std::string("load ") + path);
    // A non-zero result counts as a loaded image: with this double present, the first test expects
    // no "Could not load splash screen" line.
    return 1;
}
void splashSetFileJarName(const char* file, const char* jar) {
    // A null jar is recorded as " (no jar)", so a test can tell it apart from a jar name.
    calls.splash.push_back(std::string("name ") + file + (jar == nullptr ? " (no jar)" : jar));
}
void splashClose() { calls.splash.push_back("close"); }

// A library export as the fake hands it out.
template <typename Function>
void* symbol(Function* function) {
    // The function pointer is turned into the untyped pointer that a symbol lookup yields; the
    // fake's table holds exports in that form.
    return reinterpret_cast<void*>(function);
}

class JavaInProcessTest : public testing::Test {
protected:
    void SetUp() override {
        // The install layout puts the runtime at kRuntime, which the expected library paths and
        // runtime_dir depend on.
        unit::useWindowsInstall();
        // calls outlives each test, so it is cleared here; otherwise options from an earlier test
        // would still be in the list.
        calls = Calls();
        // The jars are listed out of name order so that kClassPathOption checks the sorting.
        fake::addDirectory("D:/lib", {"b.jar", "a.jar"});
    }

    int run(const std::string& options) {
        // The first argument selects the in-process path, which these tests exercise.
        const char* const args[] = {"--wrapper-load-jvm-in-process", "x"};
        int status = 0;
        // captureOutput returns the captured text, so the status leaves the lambda through the
        // reference capture.
        output_ = unit::captureOutput([&] {
            JavaCommandLine command("com.example.Main", 2, args);
            command.addClassPathDir("D:/lib");
            // An empty string adds no option at all, which
            // WithoutOptionsTheClassPathIsTheOnlyOption relies on.
            if (!options.empty()) command.addJvmOption(options);
            status = command.execute();
        });
        return status;
    }

    unit::Output output_;
};

TEST_F(JavaInProcessTest, JvmGetsTheSplitOptionsAndTheClassPathLast) {
    fake::addLibrary(kJvmLibrary, {{"JNI_CreateJavaVM", symbol(refuseToCreateJvm)}});
    fake::addLibrary(kSplashLibrary, {{"SplashInit", symbol(splashInit)},
                                      {"SplashLoadFile", symbol(splashLoadFile)},
                                      {"SplashSetFileJarName", symbol(splashSetFileJarName)},
                                      {"SplashClose", symbol(splashClose)}});
    // The string has a double space, a quoted splash path containing a space, and a quoted -D
    // value. Splitting should drop the empty field and the quotes, take -splash out for the splash
    // library, and keep "-Dy=a b" as one option.
    const int status = run("-Xmx1g  -splash:\"C:/img dir/s.png\" -Dy=\"a b\" -Dz=1");

    // -splash never reaches the JVM, and the class path comes after every option the caller gave.
    EXPECT_EQ(calls.jvm_options, (Strings{"-Xmx1g", "-Dy=a b", "-Dz=1", kClassPathOption}));
    EXPECT_EQ(calls.version, JNI_VERSION_1_6);
    EXPECT_EQ(calls.ignore_unrecognized, JNI_FALSE);
    // The splash library gets the image path without quotes, then its own library path as the file
    // with a null jar. No close is recorded, because the launch ends before the JVM exists.
    EXPECT_EQ(calls.splash, (Strings{"init", "load C:/img dir/s.png", "name " + kSplashLibrary + " (no jar)"}));
    // The splash library is loaded before the JVM library, and the JVM library is loaded with the
    // runtime directory kRuntime.
    ASSERT_EQ(fake::loadRequests().size(), 2u);
    EXPECT_EQ(fake::loadRequests()[0].path, kSplashLibrary);
    EXPECT_EQ(fake::loadRequests()[1].path, kJvmLibrary);
    EXPECT_EQ(fake::loadRequests()[1].runtime_dir, kRuntime);
    // JVM creation happens once, on the separate thread that the fake counts.
    EXPECT_EQ(fake::counters().run_on_jvm_thread, 1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(output_.out, legal_notice + kNoJvm);
    // When creation fails, the in-process path never falls back to starting a java process.
    EXPECT_TRUE(fake::startedProcesses().empty());
}

TEST_F(JavaInProcessTest, WithoutOptionsTheClassPathIsTheOnlyOption) {
    fake::addLibrary(kJvmLibrary, {{"JNI_CreateJavaVM", symbol(refuseToCreateJvm)}});
    // No splash library is added here, and with no options the launch still reaches
    // JNI_CreateJavaVM.
    run("");
    EXPECT_EQ(calls.jvm_options, (Strings{kClassPathOption}));
}

TEST_F(JavaInProcessTest, MissingSplashLibraryDoesNotStopTheLaunch) {
    fake::addLibrary(kJvmLibrary, {{"JNI_CreateJavaVM", symbol(refuseToCreateJvm)}});
    // Without the splash library, -splash is still removed from the JVM options. The launcher
    // names the image it could not show and goes on to the JVM.
    run("-splash:\"C:/s.png\" -Dz=1");
    EXPECT_EQ(calls.jvm_options, (Strings{"-Dz=1", kClassPathOption}));
    EXPECT_EQ(output_.out, legal_notice + "Could not load splash screen: C:/s.png\n" + kNoJvm);
}

TEST_F(JavaInProcessTest, MissingJvmLibrary) {
    EXPECT_EQ(run(""), -1);
    const std::string expected = "Cannot load library: '" + kJvmLibrary + "'";
    // Only the start of stderr is compared, because the message goes on after the quoted path; the
    // full text is printed when the comparison fails.
    EXPECT_EQ(output_.err.compare(0, expected.size(), expected), 0) << output_.err;
}

TEST_F(JavaInProcessTest, NoThreadForTheJvm) {
    fake::addLibrary(kJvmLibrary, {{"JNI_CreateJavaVM", symbol(refuseToCreateJvm)}});
    // The fake thread start fails with this text, and the launcher prints it after its own prefix.
    fake::failJvmThread("pthread_create failed (error 11: Resource temporarily unavailable)");
    EXPECT_EQ(run(""), -1);
    EXPECT_EQ(output_.err,
              "Cannot start the JVM thread: pthread_create failed (error 11: Resource temporarily unavailable)\n");
    // No library was asked for, so loading happens only after the JVM thread has started.
    EXPECT_TRUE(fake::loadRequests().empty());
}

TEST_F(JavaInProcessTest, MissingEntryPoint) {
    // The library loads but exports nothing, so the entry point lookup fails.
    fake::addLibrary(kJvmLibrary, {});
    EXPECT_EQ(run(""), -1);
    EXPECT_EQ(output_.err, "Cannot load symbol/function: 'JNI_CreateJavaVM'\n");
    // The library that lacked the entry point is freed exactly once before the launcher returns
    // -1.
    EXPECT_EQ(fake::freedLibraries(), 1u);
}

}  // namespace
