// The environment layer: reads with the well-known names, writes with the
// search-list rule, assignments, path normalisation and template expansion.
#include <memory>
#include <string>
#include <vector>

#include "commandLine.hpp"
#include "envUtils.hpp"
#include "platform/platform.hpp"
#include "unitSupport.hpp"

namespace {

using unit::exactly;
using unit::exitedWithMinusOne;

class EnvUtilsTest : public testing::Test {
protected:
    // Sets up the fake Windows installation whose paths the rows below expect, including the
    // current directory D:\Work\Proj.
    void SetUp() override { unit::useWindowsInstall(); }
};

// Linear search by exact name; -1 when absent. Every name looked up below is in the table, so the
// index is never -1 there.
int entryIndex(const std::string& name) {
    for (int i = 0; i < variable_table.num_of_vars; ++i) {
        if (name == variable_table.var[i].name) return i;
    }
    return -1;
}

// The order counts: later tests read var[0] as ORVANTA_ROOTDIR. name_len must equal the length of
// the name, as the matching relies on it.
TEST(VariableTableTest, HoldsTheSixNamesInOrder) {
    const char* const names[] = {"ORVANTA_ROOTDIR",        "ORVANTA_BINDIR",
                                 "KAVU_KIT_TEVOX",         "NATIVE_WRAP_EXE_DIR",
                                 "NATIVE_WRAP_CURRENT_DIR", "NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET"};
    ASSERT_EQ(variable_table.num_of_vars, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(variable_table.var[i].name, names[i]);
        EXPECT_EQ(variable_table.var[i].name_len, static_cast<int32_t>(std::string(names[i]).size()));
    }
}

// What each well-known name reads as, and what the table keeps.
TEST_F(EnvUtilsTest, WellKnownNamesResolveFromTheInstallation) {
    struct Row {
        const char* name;
        const char* read;
        const char* stored;
    };
    // The read form is what getEnvVar returns and may mix separators: ORVANTA_BINDIR is the root
    // plus \bin64. The stored form has been through normalizePath: backslashes become slashes and
    // all letters after the drive letter are lowered, so C:\Tools\Suite\vurn\bin is kept as
    // C:/tools/suite/vurn/bin.
    const Row rows[] = {
        {"ORVANTA_ROOTDIR", "C:/tools/suite/orvanta", "C:/tools/suite/orvanta"},
        {"ORVANTA_BINDIR", "C:/tools/suite/orvanta\\bin64", "C:/tools/suite/orvanta/bin64"},
        {"KAVU_KIT_TEVOX", "C:/tools/suite/tevoxeds", "C:/tools/suite/tevoxeds"},
        {"NATIVE_WRAP_EXE_DIR", "C:\\Tools\\Suite\\vurn\\bin", "C:/tools/suite/vurn/bin"},
        {"NATIVE_WRAP_CURRENT_DIR", "D:\\Work\\Proj", "D:/work/proj"},
        {"NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET", "\\bin64\\jre64\\bin\\java.exe", "/bin64/jre64/bin/java.exe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With false an undefined variable reads as empty; with true it is fatal, as
        // RequiredUndefinedVariableIsFatal shows.
        EXPECT_EQ(getEnvVar(row.name, false), row.read);
        // expandVariables resolves the entry as a side effect, which the checks below rely on.
        EXPECT_EQ(expandVariables(row.name), row.stored);
        const VariableEntry& entry = variable_table.var[entryIndex(row.name)];
        ASSERT_TRUE(entry.resolved);
        EXPECT_EQ(*entry.value, row.stored);
        // value_len is cached beside the value and must match its size.
        EXPECT_EQ(entry.value_len, static_cast<int32_t>(entry.value->size()));
    }
}

TEST_F(EnvUtilsTest, TemplatesOfTheProfilesExpand) {
    // A name is replaced even when other text is glued to it, as in ORVANTA_BINDIR\jre64. The
    // template's own backslashes and quotes stay; only the inserted value is normalised. Text with
    // no name, such as -Xmx1500M, passes unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"ORVANTA_ROOTDIR/../vurn/lib", "C:/tools/suite/orvanta/../vurn/lib"},
        {"ORVANTA_ROOTDIR/../vurn/bin", "C:/tools/suite/orvanta/../vurn/bin"},
        {"ORVANTA_BINDIR", "C:/tools/suite/orvanta/bin64"},
        {"ORVANTA_BINDIR\\jre64", "C:/tools/suite/orvanta/bin64\\jre64"},
        {"-Xmx1500M", "-Xmx1500M"},
        {"-splash:\"ORVANTA_ROOTDIR/../vurn/lib/Splash.png\"",
         "-splash:\"C:/tools/suite/orvanta/../vurn/lib/Splash.png\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(expandVariables(row.first), row.second) << row.first;
    }
}

TEST_F(EnvUtilsTest, RootOverrideIsReadUnchangedAndStoredNormalised) {
    // The override replaces the computed root, and ORVANTA_BINDIR is derived from it by appending
    // \bin64. Reads return the override's text; the table keeps it normalised, E:\Kits\Orvanta
    // becoming E:/kits/orvanta.
    fake::setEnv("ORVANTA_ROOTDIR_OVERRIDE", "E:\\Kits\\Orvanta");
    EXPECT_EQ(getEnvVar("ORVANTA_ROOTDIR", false), "E:\\Kits\\Orvanta");
    EXPECT_EQ(getEnvVar("ORVANTA_BINDIR", false), "E:\\Kits\\Orvanta\\bin64");
    EXPECT_EQ(expandVariables("ORVANTA_ROOTDIR"), "E:/kits/orvanta");
    EXPECT_EQ(expandVariables("ORVANTA_BINDIR"), "E:/kits/orvanta/bin64");
}

TEST_F(EnvUtilsTest, WellKnownNamesAreNeverReadFromTheEnvironment) {
    const char* const names[] = {"ORVANTA_ROOTDIR",        "ORVANTA_BINDIR",
                                 "KAVU_KIT_TEVOX",         "NATIVE_WRAP_EXE_DIR",
                                 "NATIVE_WRAP_CURRENT_DIR", "NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Reset for each name, so the value computed first comes from the installation alone.
        unit::useWindowsInstall();
        const std::string computed = getEnvVar(name, false);
        fake::setEnv(name, "Z:\\users\\own");
        // Even when required, the environment's own value is ignored for these names.
        EXPECT_EQ(getEnvVar(name, true), computed);
    }
}

TEST_F(EnvUtilsTest, EmptyOverridesCountAsAbsent) {
    const std::pair<const char*, const char*> rows[] = {
        {"ORVANTA_ROOTDIR", "C:/tools/suite/orvanta"},
        {"ORVANTA_BINDIR", "C:/tools/suite/orvanta\\bin64"},
        {"KAVU_KIT_TEVOX", "C:/tools/suite/tevoxeds"},
    };
    for (const auto& row : rows) {
        // An empty override reads exactly as if it were unset, the \bin64 of ORVANTA_BINDIR
        // included.
        fake::setEnv(std::string(row.first) + "_OVERRIDE", "");
        EXPECT_EQ(getEnvVar(row.first, false), row.second);
    }
}

// Only the upper-case names are special; the lower-case one is an ordinary
// variable, found through the case-insensitive lookup of Windows.
TEST_F(EnvUtilsTest, SpecialNamesAreComparedWithCase) {
    fake::setEnv("ORVANTA_ROOTDIR", "Z:\\Mine");
    // Name matching for the special names is case-sensitive, so the lower-case name falls through
    // to the environment lookup.
    EXPECT_EQ(getEnvVar("orvanta_rootdir", true), "Z:\\Mine");
    EXPECT_EQ(getEnvVar("ORVANTA_ROOTDIR", true), "C:/tools/suite/orvanta");
}

TEST_F(EnvUtilsTest, OrdinaryVariables) {
    fake::setEnv("SET_EMPTY", "");
    fake::setEnv("SET", "value");
    // A variable set to the empty string exists, so even a required read returns "" instead of
    // failing.
    EXPECT_EQ(getEnvVar("SET", true), "value");
    EXPECT_EQ(getEnvVar("SET_EMPTY", true), "");
    EXPECT_EQ(getEnvVar("UNSET", false), "");
    // Reads never write to the environment.
    EXPECT_EQ(fake::counters().put_env, 0);
}

using EnvUtilsDeathTest = EnvUtilsTest;

TEST_F(EnvUtilsDeathTest, RequiredUndefinedVariableIsFatal) {
    // The read runs in a child process, which must exit with -1 and print exactly this line to
    // stderr.
    EXPECT_EXIT(getEnvVar("NO_SUCH_VARIABLE", true), exitedWithMinusOne(),
                exactly("ERROR: NO_SUCH_VARIABLE - Undefined variable\n"));
}

TEST_F(EnvUtilsTest, SetEnvVarPrependsToSearchLists) {
    // 252 + 4 characters: the longest name still taken as a search list; the row after it, one
    // character longer, is overwritten.
    const std::string long_path_name = std::string(252, 'X') + "PATH";  // 256 characters
    struct Row {
        const char* trace;
        std::string name;
        bool has_old;
        const char* old_value;
        const char* value;
        const char* expected;  // null: the variable is gone
    };
    // A search list is a name ending in upper-case PATH and at most 256 characters long: the new
    // value is put in front with the separator. An undefined or empty old value gives the new
    // value alone. Any other name, Path in mixed case included, is overwritten, and an empty value
    // removes the variable.
    const Row rows[] = {
        {"PATH holds a list", "PATH", true, "A;B", "X", "X;A;B"},
        {"PATH undefined", "PATH", false, "", "X", "X"},
        {"PATH empty", "PATH", true, "", "X", "X"},
        {"another list", "LD_LIBRARY_PATH", true, "A", "X", "X;A"},
        {"any name ending in PATH", "MYPATH", true, "A", "X", "X;A"},
        {"256 characters", long_path_name, true, "A", "X", "X;A"},
        {"257 characters", "Y" + long_path_name, true, "A", "X", "X"},
        {"not a list", "JAVA_HOME", true, "A", "X", "X"},
        {"Path is not PATH", "MyPath", true, "A", "X", "X"},
        {"empty value removes", "JAVA_HOME", true, "A", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trace);
        // Rows share names, so each one starts from a fresh installation.
        unit::useWindowsInstall();
        if (row.has_old) fake::setEnv(row.name, row.old_value);
        setEnvVar(row.name, row.value);
        EXPECT_EQ(fake::hasEnv(row.name), row.expected != nullptr);
        EXPECT_EQ(fake::env(row.name), row.expected != nullptr ? row.expected : "");
    }
}

TEST_F(EnvUtilsTest, SearchListsKeepRepeatedEntries) {
    fake::setEnv("PATH", "A;B");
    // Prepending does not deduplicate: each call adds its value again.
    setEnvVar("PATH", "X");
    setEnvVar("PATH", "X");
    EXPECT_EQ(fake::env("PATH"), "X;X;A;B");
}

TEST_F(EnvUtilsTest, SetEnvAssignmentForms) {
    struct Row {
        const char* assignment;
        const char* name;
        const char* expected;  // null: the variable is gone
    };
    // Without '=' the variable is set to 1. The split is at the first '=', so the value may hold
    // more. An empty value removes the variable, blanks are kept, and the search-list rule applies
    // here too, so MYPATH=X gives X;old.
    const Row rows[] = {
        {"FLAG", "FLAG", "1"},
        {"A=b=c", "A", "b=c"},
        {"A=", "A", nullptr},
        {"MYPATH=X", "MYPATH", "X;old"},
        {"KEY=two words", "KEY", "two words"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.assignment);
        unit::useWindowsInstall();
        // Each name starts with the value old, so every row shows whether the old value is
        // replaced, kept or removed.
        fake::setEnv(row.name, "old");
        setEnvAssignment(row.assignment);
        EXPECT_EQ(fake::hasEnv(row.name), row.expected != nullptr);
        EXPECT_EQ(fake::env(row.name), row.expected != nullptr ? row.expected : "");
    }
}

TEST_F(EnvUtilsTest, UnsetEnvVar) {
    fake::setEnv("GONE", "x");
    unsetEnvVar("GONE");
    EXPECT_FALSE(fake::hasEnv("GONE"));
    const int puts = fake::counters().put_env;
    // Unsetting the empty name makes no write at all.
    unsetEnvVar("");
    EXPECT_EQ(fake::counters().put_env, puts);
}

// The system takes one variable up to a limit, terminator included: on
// Windows 32,767 UTF-16 units of the value, on Linux 131,072 bytes of
// NAME=VALUE. A longer one is a fatal error naming the variable, its length
// and the limit, never a value the system corrupts or refuses unseen.
TEST(EnvUtilsLimitDeathTest, SearchListAtTheSystemsLimitIsSetOnePastIsFatal) {
    struct Row {
        fake::Os os;
        std::size_t limit;
        std::size_t longest_old;  // PATH's longest value that leaves room for "DIR" and a separator
        const char* unit;
    };
    // Windows: 32767 less the terminator and the four units of DIR; leaves 32762 units of old
    // value. POSIX: 131072 less the terminator, the five bytes of PATH= and the four of DIR:. One
    // more old byte makes the total limit + 1, the length the message names: for Windows, 4 +
    // 32763 units plus the terminator is 32768.
    const Row rows[] = {
        {fake::Os::windows, 32767, 32767 - 1 - 4, "characters"},
        {fake::Os::posix, 131072, 131072 - 1 - 5 - 4, "bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unit);
        for (const std::size_t old_length : {row.longest_old, row.longest_old + 1}) {
            // Each case selects its operating system, which also fixes the list separator read
            // back below.
            fake::reset(row.os);
            const std::string old(old_length, 'p');
            fake::setEnv("PATH", old);
            if (old_length == row.longest_old) {
                setEnvVar("PATH", "DIR");
                EXPECT_EQ(fake::env("PATH"), "DIR" + std::string(1, platform::conventions().list_separator) + old);
                continue;
            }
            EXPECT_EXIT(setEnvVar("PATH", "DIR"), exitedWithMinusOne(),
                        exactly("ERROR: PATH - Too long to set: " + std::to_string(row.limit + 1) + " " + row.unit +
                                ", the system's limit for one variable is " + std::to_string(row.limit) + "\n"));
        }
    }
}

// A write the system refuses for any other reason is the same kind of error.
TEST_F(EnvUtilsDeathTest, RefusedWritesAreFatal) {
    // The backend's text is passed through unchanged after the variable's name and the operation.
    const std::string refusal = "the system's refusal (error 12)";
    fake::setEnv("OLD", "x");
    fake::failEnvironmentWrites(refusal);
    EXPECT_EXIT(setEnvVar("NEW", "value"), exitedWithMinusOne(), exactly("ERROR: NEW - Cannot set: " + refusal + "\n"));
    EXPECT_EXIT(unsetEnvVar("OLD"), exitedWithMinusOne(), exactly("ERROR: OLD - Cannot unset: " + refusal + "\n"));
    // An assignment with an empty value is a removal, so its failure reads as Cannot unset.
    EXPECT_EXIT(setEnvAssignment("OLD="), exitedWithMinusOne(), exactly("ERROR: OLD - Cannot unset: " + refusal + "\n"));
}

TEST_F(EnvUtilsTest, NormalizePath) {
    struct Row {
        const char* path;
        int32_t status;
        const char* result;
    };
    // The empty path is refused with -1 and left empty. Otherwise the status is 0: backslashes
    // become slashes, a first character followed by ':' is upper-cased (a digit stays as it is),
    // and every other letter is lowered. .. and doubled separators are kept, and bytes above 0x7F
    // are left unchanged.
    const Row rows[] = {
        {"", -1, ""},
        {"c:\\X", 0, "C:/x"},
        {"C:\\Tools\\Suite\\VURN\\bin", 0, "C:/tools/suite/vurn/bin"},
        {"\\\\Server\\Share", 0, "//server/share"},
        {"a:", 0, "A:"},
        {"Ab", 0, "ab"},
        {"1:\\A", 0, "1:/a"},
        {"C:\\X\\..\\Y\\\\", 0, "C:/x/../y//"},
        {"C:\\\xC4\xD6", 0, "C:/\xC4\xD6"},
    };
    for (const Row& row : rows) {
        std::string path = row.path;
        EXPECT_EQ(normalizePath(path), row.status) << row.path;
        EXPECT_EQ(path, row.result);
    }
}

TEST_F(EnvUtilsTest, OnlyTheFirstOccurrenceOfANameIsReplaced) {
    // After a name is replaced once, its later occurrences stay as literal text; each name is
    // handled on its own, so ORVANTA_BINDIR between two KAVU_KIT_TEVOX is still replaced.
    EXPECT_EQ(expandVariables("ORVANTA_ROOTDIR;ORVANTA_ROOTDIR"), "C:/tools/suite/orvanta;ORVANTA_ROOTDIR");
    EXPECT_EQ(expandVariables("KAVU_KIT_TEVOX\\x;ORVANTA_BINDIR;KAVU_KIT_TEVOX"),
              "C:/tools/suite/tevoxeds\\x;C:/tools/suite/orvanta/bin64;KAVU_KIT_TEVOX");
}

TEST_F(EnvUtilsTest, TextWithoutNamesIsCopiedAndResolvesNothing) {
    // Names match with case, so the lower-case text is not replaced.
    EXPECT_EQ(expandVariables("C:\\Some\\Path orvanta_rootdir"), "C:\\Some\\Path orvanta_rootdir");
    for (int i = 0; i < variable_table.num_of_vars; ++i) EXPECT_FALSE(variable_table.var[i].resolved);
    // Resolution is lazy: text with no name never asks for the executable's path or the
    // environment.
    EXPECT_EQ(fake::counters().executable_path, 0);
    EXPECT_EQ(fake::counters().get_env, 0);
}

TEST_F(EnvUtilsTest, NamesResolveOncePerProcess) {
    EXPECT_EQ(expandVariables("ORVANTA_ROOTDIR"), "C:/tools/suite/orvanta");
    EXPECT_EQ(expandVariables("NATIVE_WRAP_CURRENT_DIR"), "D:/work/proj");
    // Counters taken after the first resolution; nothing below may add to them.
    const fake::Counters before = fake::counters();

    fake::setEnv("ORVANTA_ROOTDIR_OVERRIDE", "E:\\Elsewhere");
    fake::setCurrentDirectory("E:\\Other");
    // The first resolution is kept for the life of the process, so neither the new override nor
    // the new directory is seen.
    EXPECT_EQ(expandVariables("ORVANTA_ROOTDIR/x"), "C:/tools/suite/orvanta/x");
    EXPECT_EQ(expandVariables("NATIVE_WRAP_CURRENT_DIR"), "D:/work/proj");
    EXPECT_EQ(fake::counters().get_env, before.get_env);
    EXPECT_EQ(fake::counters().current_directory, before.current_directory);
}

// ORVANTA_ROOTDIR lies inside NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET: an
// occurrence of the longer name stands for the longer name.
TEST_F(EnvUtilsTest, JreOffsetNameIsNotTakenForTheRootDirectory) {
    // In the second row the root name ends where the longer name begins, so both are replaced,
    // side by side. In the last row the text lacks _OFFSET, so it is not the longer name and the
    // root name inside it is replaced.
    const std::pair<const char*, const char*> rows[] = {
        {"NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET", "/bin64/jre64/bin/java.exe"},
        {"ORVANTA_ROOTDIRNATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET", "C:/tools/suite/orvanta/bin64/jre64/bin/java.exe"},
        {"NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET ORVANTA_ROOTDIR",
         "/bin64/jre64/bin/java.exe C:/tools/suite/orvanta"},
        {"NATIVE_WRAP_ORVANTA_ROOTDIR_JRE", "NATIVE_WRAP_C:/tools/suite/orvanta_JRE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        // Resolution is cached, so each row starts from a fresh installation.
        unit::useWindowsInstall();
        EXPECT_EQ(expandVariables(row.first), row.second);
    }
}

TEST_F(EnvUtilsTest, JreOffsetAloneNeedsNoInstallationRoot) {
    // With the executable's path unavailable, a root lookup could not succeed; the offset is
    // expanded all the same and the root is never resolved or asked for.
    fake::failExecutablePath();
    EXPECT_EQ(expandVariables("NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET"), "/bin64/jre64/bin/java.exe");
    EXPECT_FALSE(variable_table.var[0].resolved);
    EXPECT_EQ(fake::counters().executable_path, 0);
}

TEST_F(EnvUtilsDeathTest, AssertsThatAResolvedEntryHasAValue) {
    // Fields in order: name, its length, resolved, value, value length. The entry claims to be
    // resolved but has no value, which expandVariables asserts against; it takes the table to use
    // as its second argument.
    VariableEntry broken[] = {{"NAME", 4, true, nullptr, 0}};
    VariableTable table = {1, broken};
    EXPECT_DEATH(expandVariables("NAME", &table), "tbl->var\\[i\\]\\.value != NULL");
}

class EnvUtilsPosixTest : public testing::Test {
protected:
    // Sets up the fake POSIX installation under /opt/Suite with /home/user/Proj as the current
    // directory.
    void SetUp() override { unit::usePosixInstall(); }
};

TEST_F(EnvUtilsPosixTest, WellKnownNamesKeepTheirCase) {
    const std::pair<const char*, const char*> rows[] = {
        {"ORVANTA_ROOTDIR", "/opt/Suite/orvanta"},
        {"ORVANTA_BINDIR", "/opt/Suite/orvanta/bin64"},
        {"KAVU_KIT_TEVOX", "/opt/Suite/tevoxeds"},
        {"NATIVE_WRAP_EXE_DIR", "/opt/Suite/vurn/bin"},
        {"NATIVE_WRAP_CURRENT_DIR", "/home/user/Proj"},
        {"NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET", "/bin64/jre64/bin/java"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(getEnvVar(row.first, false), row.second) << row.first;
        // On POSIX the read form and the stored form are the same: no letter is lowered and no
        // separator changed.
        EXPECT_EQ(expandVariables(row.first), row.second) << row.first;
    }
}

TEST_F(EnvUtilsPosixTest, EnvironmentNamesAreCaseSensitive) {
    fake::setEnv("Path", "/mine");
    // Path and PATH are different variables here, and an unset PATH reads as empty when not
    // required.
    EXPECT_EQ(getEnvVar("PATH", false), "");
    setEnvVar("PATH", "/usr/bin");
    setEnvVar("PATH", "/opt/bin");
    // The first call finds no PATH and sets /usr/bin alone; the second puts /opt/bin in front with
    // ':'.
    EXPECT_EQ(fake::env("PATH"), "/opt/bin:/usr/bin");
    EXPECT_EQ(fake::env("Path"), "/mine");
}

TEST_F(EnvUtilsPosixTest, NormalizePathKeepsThePath) {
    for (const char* text : {"/Opt/Suite", "c:\\X", "\\\\Server\\Share"}) {
        std::string path = text;
        EXPECT_EQ(normalizePath(path), 0);
        EXPECT_EQ(path, text);
    }
    std::string empty;
    // Even on POSIX the empty path is refused with -1.
    EXPECT_EQ(normalizePath(empty), -1);
}

}  // namespace

namespace {

// A POSIX path may hold a double quote and end in a backslash: inside a
// quoted part of an option template the value is escaped, so that splitting
// the option gives it back; elsewhere, and in other templates, it is copied.
TEST(ExpandOptionTest, ValuesInsideQuotesSurviveTheSplit) {
    struct Row {
        const char* text;
        std::string expanded;
        std::string split;
    };
    // A value with a double quote inside and a backslash at the end.
    const std::string value = "/opt/q\"uote\\";
    // Inside quotes the value's quote becomes \", and its trailing backslash is doubled only when
    // the closing quote follows it directly: before /x.png it stays single. In the third row only
    // the first NAME is replaced, inside -Dx="..."; the later "NAME" stays literal. Unquoted, as
    // in the last row, the value is copied raw. An empty split string means the split is not
    // checked.
    const Row rows[] = {
        {"-splash:\"NAME/x.png\"", "-splash:\"/opt/q\\\"uote\\/x.png\"", "-splash:/opt/q\"uote\\/x.png"},
        {"-splash:\"NAME\"", "-splash:\"/opt/q\\\"uote\\\\\"", "-splash:/opt/q\"uote\\"},
        {"\"a b\" -Dx=\"NAME\" \"NAME\"", "\"a b\" -Dx=\"/opt/q\\\"uote\\\\\" \"NAME\"", ""},
        {"-Dx=NAME", "-Dx=" + value, ""},
    };
    for (const Row& row : rows) {
        // The entry is made already resolved with its value, so nothing is read from the
        // environment.
        VariableEntry entries[] = {{"NAME", 4, true, std::make_unique<std::string>(value), 0}};
        VariableTable table = {1, entries};
        const std::string expanded = expandOption(row.text, &table);
        EXPECT_EQ(expanded, row.expanded) << row.text;
        if (!row.split.empty()) {
            EXPECT_EQ(splitArguments(expanded), std::vector<std::string>{row.split});
        }
        // Paths and other templates take the value as it is.
        std::string plain = row.text;
        // Only the first NAME is replaced, matching expandVariables.
        plain.replace(plain.find("NAME"), 4, value);
        EXPECT_EQ(expandVariables(row.text, &table), plain);
    }
}

}  // namespace

namespace {

// A later name found inside an earlier value is expanded there too, and the
// escaping covers the value as it finally stands.
TEST(ExpandOptionTest, NameInsideAnEarlierValueKeepsTheEscapingWhole) {
    // ROOT's value holds the name OTHER and a quote. ROOT is replaced first, then OTHER inside
    // that value becomes a backslash, giving /r\\"x. The escaping is applied to that final text,
    // so the split gives back both backslashes and the quote.
    VariableEntry entries[] = {{"ROOT", 4, true, std::make_unique<std::string>("/r\\OTHER\"x"), 0},
                               {"OTHER", 5, true, std::make_unique<std::string>("\\"), 0}};
    VariableTable table = {2, entries};
    const std::string expanded = expandOption("-s:\"ROOT\"", &table);
    EXPECT_EQ(splitArguments(expanded), std::vector<std::string>{"-s:/r\\\\\"x"}) << expanded;
}

}  // namespace
