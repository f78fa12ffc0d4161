// Which folder the start-up cache uses, and why: the switch, the variable's
// folder, the user's cache folder by default, the platform's default and
// the budget of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/folder.hpp"
#include "classCacheFixture.hpp"
#include "fakePlatform.hpp"

namespace {

using unit::kHome;
// The folder expected whenever the default is used and XDG_CACHE_HOME gives no usable folder: HOME
// with .cache/orvanta-launcher/classes appended, so /home/user/.cache/orvanta-launcher/classes.
const std::string kDefault = kHome + "/.cache/orvanta-launcher/classes";
// The why a folder gives when nothing was asked for and the platform default turned the cache on;
// the second test compares against it for every row that finds a path.
const std::string kOnByDefault = "the default folder, on by default on a local disk";

// Removes the variable outright, which the rows treat differently from setting it empty: "HOME
// unset" and "HOME empty" end with different reasons. Any error from the platform is dropped.
void unset(const std::string& name) {
    std::string error;
    platform::unsetEnv(name, error);
}

// Each test starts from a POSIX system whose /home is owned by root, with the user's own home
// below it and HOME naming it.
class ClassCacheFolderTest : public testing::Test {
protected:
    void SetUp() override {
        unit::resetToUsersHome();
        fake::setEnv("HOME", kHome);
    }
};

// Each value of the switch, and its place before and after the variable's folder.
TEST_F(ClassCacheFolderTest, TheSwitchAndItsPrecedence) {
    // One case of the switch and the folder variable, with the folder, the reason, whether the
    // user asked, and the warning the code should give.
    struct Row {
        const char* what;
        const char* switched;  // nullptr: unset
        const char* dir;       // nullptr: unset
        std::string path;
        std::string why;
        bool asked;
        std::string warning;
    };
    // Both 'maybe' rows expect this exact text; the empty and blank rows quote their own value in
    // the same form.
    const std::string neither = "Warning - NATIVE_WRAP_CLASS_CACHE is 'maybe', which is neither on nor off; the class cache is off";
    const std::string named = "set by NATIVE_WRAP_CLASS_CACHE_DIR";
    // By these rows the switch's words are matched without regard to case but not trimmed (" on"
    // is neither on nor off), off beats a named folder, an empty folder variable turns the cache
    // off even with the switch on, and a relative folder is kept as given.
    const Row rows[] = {
        {"nothing set", nullptr, nullptr, kDefault, kOnByDefault, false, ""},
        {"on", "on", nullptr, kDefault, "the default folder, turned on by NATIVE_WRAP_CLASS_CACHE=on", true, ""},
        {"ON", "ON", nullptr, kDefault, "the default folder, turned on by NATIVE_WRAP_CLASS_CACHE=ON", true, ""},
        {"1", "1", nullptr, kDefault, "the default folder, turned on by NATIVE_WRAP_CLASS_CACHE=1", true, ""},
        {"True", "True", nullptr, kDefault, "the default folder, turned on by NATIVE_WRAP_CLASS_CACHE=True", true, ""},
        {"yEs", "yEs", nullptr, kDefault, "the default folder, turned on by NATIVE_WRAP_CLASS_CACHE=yEs", true, ""},
        {"off", "off", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=off", false, ""},
        {"Off", "Off", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=Off", false, ""},
        {"0", "0", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=0", false, ""},
        {"FALSE", "FALSE", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=FALSE", false, ""},
        {"no", "no", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=no", false, ""},
        {"maybe", "maybe", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=maybe, neither on nor off", false, neither},
        {"empty", "", nullptr, "", "NATIVE_WRAP_CLASS_CACHE=, neither on nor off", false,
         "Warning - NATIVE_WRAP_CLASS_CACHE is '', which is neither on nor off; the class cache is off"},
        {"a blank before on", " on", nullptr, "", "NATIVE_WRAP_CLASS_CACHE= on, neither on nor off", false,
         "Warning - NATIVE_WRAP_CLASS_CACHE is ' on', which is neither on nor off; the class cache is off"},
        {"a folder", nullptr, "/srv/c", "/srv/c", named, true, ""},
        {"a folder, on", "on", "/srv/c", "/srv/c", named, true, ""},
        {"a folder, off", "off", "/srv/c", "", "NATIVE_WRAP_CLASS_CACHE=off", false, ""},
        {"a folder, maybe", "maybe", "/srv/c", "", "NATIVE_WRAP_CLASS_CACHE=maybe, neither on nor off", false, neither},
        {"an empty folder", nullptr, "", "", "NATIVE_WRAP_CLASS_CACHE_DIR is set but empty", false, ""},
        {"an empty folder, on", "on", "", "", "NATIVE_WRAP_CLASS_CACHE_DIR is set but empty", false, ""},
        {"a relative folder", nullptr, "c", "c", named, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Re-running SetUp resets the fake system, so no variable set by an earlier row carries
        // over.
        SetUp();
        // With the platform's default on, the row with nothing set yields the default folder
        // rather than off.
        fake::turnClassCacheOnByDefault();
        if (row.switched != nullptr) fake::setEnv(class_cache_switch_variable, row.switched);
        if (row.dir != nullptr) fake::setEnv(class_cache_variable, row.dir);
        const ClassCacheFolder folder = classCacheFolder();
        EXPECT_EQ(folder.path, row.path);
        EXPECT_EQ(folder.why, row.why);
        EXPECT_EQ(folder.asked, row.asked);
        EXPECT_EQ(folder.warning, row.warning);
    }
}

// The default folder lies in the user's cache folder, where that is known
// to be the user's own; else the default is off, and on asked for, off with why.
TEST_F(ClassCacheFolderTest, TheDefaultFolderIsTheUsersOwn) {
    // apply changes the fake system or its environment before the folder is asked for; why holds
    // only the tail of the reason, since the prefix depends on whether the switch is on.
    struct Row {
        const char* what;
        std::function<void()> apply;
        std::string path;  // empty: none, and why
        std::string why;
    };
    // Every failing row starts with this, because HOME is consulted only when XDG_CACHE_HOME gives
    // nothing usable.
    const std::string no_xdg = "XDG_CACHE_HOME is not set, and HOME ";
    // XDG_CACHE_HOME is used when absolute, even when it names a file; empty or relative falls
    // back to HOME. HOME must be absolute and not the root ("/" or "//"), and either owned by the
    // user or the account's home.
    const Row rows[] = {
        {"HOME", [] {}, kDefault, ""},
        {"XDG_CACHE_HOME", [] { fake::setEnv("XDG_CACHE_HOME", "/var/cache/u"); },
         "/var/cache/u/orvanta-launcher/classes", ""},
        {"XDG_CACHE_HOME a file", [] { fake::setEnv("XDG_CACHE_HOME", kHome + "/file"), fake::addFile(kHome + "/file"); },
         kHome + "/file/orvanta-launcher/classes", ""},
        {"XDG_CACHE_HOME relative", [] { fake::setEnv("XDG_CACHE_HOME", "cache"); }, kDefault, ""},
        {"XDG_CACHE_HOME empty", [] { fake::setEnv("XDG_CACHE_HOME", ""); }, kDefault, ""},
        {"HOME unset", [] { unset("HOME"); }, "", no_xdg + "is not set"},
        {"HOME empty", [] { fake::setEnv("HOME", ""); }, "", no_xdg + "is not an absolute path below the root: "},
        {"HOME relative", [] { fake::setEnv("HOME", "home/user"); }, "",
         no_xdg + "is not an absolute path below the root: home/user"},
        {"HOME the root", [] { fake::setEnv("HOME", "/"); }, "", no_xdg + "is not an absolute path below the root: /"},
        {"HOME the root twice", [] { fake::setEnv("HOME", "//"); }, "",
         no_xdg + "is not an absolute path below the root: //"},
        {"HOME another user's", [] { fake::addDirectory("/home/other", {}), fake::directory("/home/other").owner = fake::Owner::other,
                                     fake::setEnv("HOME", "/home/other"); },
         "", no_xdg + "is neither the account's home nor the user's own folder: /home/other"},
        {"HOME root's, not the account's", [] { fake::directory(kHome).owner = fake::Owner::root; }, "",
         no_xdg + "is neither the account's home nor the user's own folder: " + kHome},
        {"HOME root's, the account's", [] { fake::directory(kHome).owner = fake::Owner::root, fake::setAccountHome(kHome); },
         kDefault, ""},
        {"HOME relative, XDG_CACHE_HOME absolute", [] { fake::setEnv("HOME", "h"), fake::setEnv("XDG_CACHE_HOME", "/x"); },
         "/x/orvanta-launcher/classes", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        fake::turnClassCacheOnByDefault();
        row.apply();
        ClassCacheFolder folder = classCacheFolder();
        EXPECT_EQ(folder.path, row.path);
        // Without the switch no folder is asked for, so the reason is either the default being on
        // or why there is no default folder.
        EXPECT_EQ(folder.why, row.path.empty() ? "no default folder: " + row.why : kOnByDefault);
        EXPECT_FALSE(folder.asked);
        // Switching on keeps the same folder, but turns a missing folder into a reason that names
        // the switch.
        fake::setEnv(class_cache_switch_variable, "on");
        folder = classCacheFolder();
        EXPECT_EQ(folder.path, row.path);
        // Where a folder is found, the switched-on reason is not checked here; the first test
        // checks it for the default folder.
        if (row.path.empty()) {
            EXPECT_EQ(folder.why, "NATIVE_WRAP_CLASS_CACHE=on, but there is no folder for it: " + row.why);
        }
        EXPECT_TRUE(folder.asked);
    }
}

// A separate Windows system, without the fixture's POSIX home.
TEST(ClassCacheFolderWindowsTest, TheDefaultFolderIsInLocalAppDataAndOnlyWhenAsked) {
    fake::reset(fake::Os::windows);
    // HOME alone gives no folder on Windows; only LOCALAPPDATA does, as the next check shows.
    fake::setEnv("HOME", "C:\\Users\\me");  // no folder of Windows'
    fake::setEnv(class_cache_switch_variable, "on");
    EXPECT_EQ(classCacheFolder().why, "NATIVE_WRAP_CLASS_CACHE=on, but there is no folder for it: LOCALAPPDATA is not set");
    fake::setEnv("LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local");
    const ClassCacheFolder folder = classCacheFolder();
    EXPECT_EQ(folder.path, "C:\\Users\\me\\AppData\\Local\\orvanta-launcher\\classes");
    EXPECT_TRUE(folder.asked);
    // Without the switch the folder is empty even though LOCALAPPDATA now gives one, because
    // Windows keeps the cache off until asked.
    unset(class_cache_switch_variable);
    EXPECT_EQ(classCacheFolder().path, "");
    EXPECT_EQ(classCacheFolder().why, "off by default: this system keeps it off until asked; NATIVE_WRAP_CLASS_CACHE=on "
                                      "turns it on");
}

// The platform's default: Windows off; Linux on, but never where the folder
// is not on a local file system.
TEST_F(ClassCacheFolderTest, ThePlatformsDefault) {
    // One platform case: turned_on applies the fake's turn-on conventions, and network puts the
    // home on a network file system. on and why are what platform::classCacheOnByDefault should
    // return for the default folder.
    struct Row {
        const char* what;
        fake::Os os;
        bool turned_on;  // the conventions of a system that turns it on
        bool network;
        bool on;
        std::string why;
    };
    const std::string kept = "this system keeps it off until asked";
    // The default folder lies below kHome, so marking kHome as a network file system makes this
    // the reason.
    const std::string remote = kDefault + " is not on a file system known to be local";
    const Row rows[] = {
        {"Linux, a local disk", fake::Os::posix, false, false, true, ""},
        {"Linux, a network home", fake::Os::posix, false, true, false, remote},
        {"turned on, a local disk", fake::Os::posix, true, false, true, ""},
        {"turned on, a network home", fake::Os::posix, true, true, false, remote},
        {"Windows, a local disk", fake::Os::windows, false, false, false, kept},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Reset rather than SetUp, since these rows call the platform check directly and must vary
        // the system.
        fake::reset(row.os);
        if (row.turned_on) fake::turnClassCacheOnByDefault();
        if (row.network) fake::putOnNetworkFileSystem(kHome);
        std::string why;
        // why stays empty whenever the default is on; on POSIX the rows give the same answer with
        // or without the turn-on conventions.
        EXPECT_EQ(platform::classCacheOnByDefault(kDefault, why), row.on);
        EXPECT_EQ(why, row.why);
    }
    // As the launch sees it.
    SetUp();
    fake::putOnNetworkFileSystem(kHome);
    fake::turnClassCacheOnByDefault();
    EXPECT_EQ(classCacheFolder().path, "");
    EXPECT_EQ(classCacheFolder().why, "off by default: " + remote + "; NATIVE_WRAP_CLASS_CACHE=on turns it on");
    // Asking for the cache overrides the refusal of a network home and uses the default folder
    // there.
    fake::setEnv(class_cache_switch_variable, "on");
    EXPECT_EQ(classCacheFolder().path, kDefault);
}

// 256 MiB in the default folder; 1 GiB in the variable's; a size given wins.
TEST_F(ClassCacheFolderTest, TheBudgetOfEachFolder) {
    struct Row {
        const char* dir;   // nullptr: unset
        const char* size;  // nullptr: unset
        std::uint64_t budget;
    };
    // Sizes take binary units, so "2g" is 2 << 30 = 2147483648 bytes and "100m" is 100 << 20. An
    // empty size behaves as an unset one. The folder variable raises the fallback from 256 MiB to
    // 1 GiB but not a size that is given.
    const Row rows[] = {
        {nullptr, nullptr, 256ull << 20},
        {nullptr, "", 256ull << 20},
        {nullptr, "2g", 2ull << 30},
        {"/srv/c", nullptr, 1ull << 30},
        {"/srv/c", "100m", 100ull << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir ? row.dir : "(unset)") + " " + (row.size ? row.size : "(unset)"));
        SetUp();
        if (row.dir != nullptr) fake::setEnv(class_cache_variable, row.dir);
        if (row.size != nullptr) fake::setEnv(class_cache_budget_variable, row.size);
        std::uint64_t budget = 0;
        std::string fault;
        // cacheBudget reports a size it cannot use by returning false with fault, which is printed
        // with the failure.
        EXPECT_TRUE(cacheBudget(budget, fault)) << fault;
        EXPECT_EQ(budget, row.budget);
    }
}

}  // namespace
