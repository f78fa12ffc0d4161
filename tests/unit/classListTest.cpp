// Lists of classes: what a list names, the line that counts what runs have
// added to the archive's list, and the merge of a later run's list.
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

}  // namespace
