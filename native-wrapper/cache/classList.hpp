// Lists of classes as the JVM writes them (-XX:DumpLoadedClassList) and
// reads them (-XX:SharedClassListFile): a class a line, by its name with
// slashes, maybe followed by attributes ("id: 4"); "@" lines for lambda
// forms and proxies; "#" lines are comments. The cache keeps the list of an
// archive as NAME.classes, its first line saying how often runs that mapped
// it have added to it, and merges what later runs record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether a list names the class (dotted, as the tool names its main class).
bool listHoldsClass(const std::string& list, const std::string& main_class);

// The classes a list names, with dots.
std::vector<std::string> classesOf(const std::string& list);

// The first line of NAME.classes: "# learned TIMES first CLASSES".
struct LearnedClasses {
    std::uint64_t times = 0;  // merges of a later run's list
    std::uint64_t first = 0;  // classes of the list the first archive was made from
};
bool parseLearned(const std::string& head, LearnedClasses& learned);
std::string learnedLine(const LearnedClasses& learned);

// The list with the classes of another that it lacks added after its own,
// each under a new id where ids are written, and every "@" line of both
// after all classes; lines of the tool's own class
// loaders' classes (other attributes) are left out, as their ids would
// name the other list's. At most limit classes. added: how many came in.
std::string mergeLists(const std::string& list, const std::string& other, std::size_t limit, std::size_t& added);
