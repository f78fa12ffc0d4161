// Lists of classes: what a list names, the line that counts what runs have
// added to the archive's list, the merge of a later run's list, and the
// classes of the tool's own class loaders from a class-load log.
#include <string>
#include <vector>

#include "cache/classList.hpp"
#include "unitSupport.hpp"

namespace {

TEST(ClassListTest, NamesAndTheLearnedLine) {
    const std::string list = "# NOTE: Do not modify this file.\njava/lang/Object id: 0\n@lambda-proxy a/B run ()V\n"
                             "com/x/Main id: 1\r\n";
    EXPECT_EQ(classesOf(list), (std::vector<std::string>{"java.lang.Object", "com.x.Main"}));
    EXPECT_TRUE(listHoldsClass(list, "com.x.Main"));
    EXPECT_FALSE(listHoldsClass(list, "com.x.Mai"));
    LearnedClasses learned;
    EXPECT_TRUE(parseLearned(learnedLine({2, 888}) + list, learned));
    EXPECT_EQ(learned.times, 2u);
    EXPECT_EQ(learned.first, 888u);
    for (const char* head : {"# learned 2 first\n", "# learned x first 3\n", "# NOTE\n", "", "# learned 2 first 3 4\n"}) {
        EXPECT_FALSE(parseLearned(head, learned)) << head;
    }
}

TEST(ClassListTest, AMergeAddsWhatTheListLacksUnderNewIds) {
    struct Case {
        const char* what;
        std::string list;
        std::string other;
        std::size_t limit;
        std::string merged;
        std::size_t added;
    };
    const std::vector<Case> cases = {
        {"numbered, as Java 21 and later write them", "a/A id: 0\nb/B id: 7\n@x 1\n", "# c\nb/B id: 0\n@y 2\nc/C id: 1\n@x 1\n",
         100, "a/A id: 0\nb/B id: 7\nc/C id: 8\n@x 1\n@y 2\n", 1},
        // A hint comes after every class, and goes when the limit kept its class out.
        {"hints about classes", "a/A\n", "@lambda-proxy d/D run ()V\nd/D\n@cp e.E 1 2\ne/E\n@lambda-proxy a/A x ()V\n",
         2, "a/A\nd/D\n@lambda-proxy d/D run ()V\n@lambda-proxy a/A x ()V\n", 1},
        // The dump archives no lambda of a hint that comes before a class it involves.
        {"the list's own hints go after every class too", "a/A\n@lambda-proxy a/A r ()V\nb/B\n", "c/C\n", 100,
         "a/A\nb/B\nc/C\n@lambda-proxy a/A r ()V\n", 1},
        {"plain names, as Java 17 writes them", "a/A\n", "a/A\nc/C\nd/D\n", 100, "a/A\nc/C\nd/D\n", 2},
        // Their super and interface ids would name the other list's classes.
        {"a class of the tool's own loaders", "a/A id: 0\n", "e/E id: 4 super: 0 source: /x.jar\n", 100, "a/A id: 0\n",
         0},
        {"the limit", "a/A\n", "b/B\nc/C\n", 2, "a/A\nb/B\n", 1},
        {"comments of the list go", "# learned 1 first 1\na/A\n", "", 100, "a/A\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t added = 99;
        EXPECT_EQ(mergeLists(c.list, c.other, c.limit, added), c.merged);
        EXPECT_EQ(added, c.added);
    }
}

// A class-load log at debug level, as Java 17 writes it without decorations.
const std::string kBoot = " loader: [loader data: 0x00007f0 of 'bootstrap']";
const std::string kApp = " loader: [loader data: 0x00007f1 for instance a 'jdk/internal/loader/ClassLoaders$AppClassLoader'{0x6}]";
const std::string kOwn = " loader: [loader data: 0x00007f2 for instance a 'java/net/URLClassLoader'{0x7}] bytes: 20 checksum: 1a";

std::string logged(const std::string& name, const std::string& source, const std::string& klass,
                   const std::string& super, const std::string& interfaces, const std::string& loader) {
    return name + " source: " + source + "\n klass: " + klass + " super: " + super +
           (interfaces.empty() ? "" : " interfaces: " + interfaces) + loader + "\n";
}

TEST(ClassListTest, ClassesOfTheToolsOwnLoadersComeFromTheLog) {
    const std::string list = "# NOTE\njava/lang/Object\njava/lang/Runnable\n@lambda-proxy a/Main run ()V\na/Main\n";
    const std::string log =
        logged("java.lang.Object", "shared objects file", "0x10", "0x0000000000000000", "", kBoot) +
        logged("java.lang.Runnable", "shared objects file", "0x11", "0x10", "", kBoot) +
        logged("a.Main", "file:/opt/a.jar", "0x12", "0x10", "", kApp) +
        // Defined by the tool's loader: its super class the boot loader's, then one of its own.
        logged("b.Task", "file:/opt/my%2Blib/../lib/b.jar", "0x20", "0x10", "0x11", kOwn) +
        logged("b.Sub", "file:/opt/b.jar", "0x21", "0x20", "", kOwn) +
        // Left out: from no jar, a super class no line names, a second of one name, java/,
        // a path the dump cannot read.
        logged("b.Generated", "__JVM_DefineClass__", "0x22", "0x10", "", kOwn) +
        logged("b.Orphan", "file:/opt/b.jar", "0x23", "0x99", "", kOwn) +
        logged("b.Task", "file:/opt/c.jar", "0x24", "0x10", "", kOwn) +
        logged("java.lang.Fake", "file:/opt/b.jar", "0x25", "0x10", "", kOwn) +
        logged("b.Space", "file:/opt/a%20b.jar", "0x26", "0x10", "", kOwn) +
        logged("b.Wide", "file:/opt/%C3%A9.jar", "0x27", "0x10", "", kOwn) +
        logged("b.Cut", "file:/opt/%2", "0x28", "0x10", "", kOwn) +
        logged("b.Missing", "file:/opt/b.jar", "0x29", "0x10", "0x98", kOwn) +
        // Windows names a drive after the URL's slash.
        logged("b.Drive", "file:/C:/Suite/lib/d.jar", "0x30", "0x21", "", kOwn);
    std::size_t added = 0;
    EXPECT_EQ(withOwnLoadersClasses(list, log, added),
              "java/lang/Object id: 0\njava/lang/Runnable id: 1\na/Main id: 2\n"
              "b/Task id: 3 super: 0 interfaces: 1 source: /opt/my+lib/../lib/b.jar\n"
              "b/Sub id: 4 super: 3 source: /opt/b.jar\n"
              "b/Drive id: 5 super: 4 source: C:/Suite/lib/d.jar\n"
              "@lambda-proxy a/Main run ()V\n");
    EXPECT_EQ(added, 3u);
    // A list with ids of its own, or a log that names no such class, stays as it is.
    const std::string numbered = "java/lang/Object id: 0\na/Main id: 1\n";
    EXPECT_EQ(withOwnLoadersClasses(numbered, log, added), numbered);
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(withOwnLoadersClasses(list, "", added), "java/lang/Object id: 0\njava/lang/Runnable id: 1\na/Main id: 2\n"
                                                      "@lambda-proxy a/Main run ()V\n");
    EXPECT_EQ(added, 0u);
}

}  // namespace
