#include "cache/classList.hpp"

#include <algorithm>
#include <set>

#include "cache/names.hpp"
#include "textUtils.hpp"

namespace {

const std::string kLearnedPrefix = "# learned ";

bool isEntry(const std::string& line) {
    return !line.empty() && line[0] != '#';
}

bool isClass(const std::string& line) {
    return isEntry(line) && line[0] != '@';
}

std::string nameOf(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// The id a class line gives ("NAME id: N ..."), or -1.
long long idOf(const std::string& line) {
    const std::vector<std::string> fields = splitAt(line, ' ');
    std::uint64_t id = 0;
    return fields.size() >= 3 && fields[1] == "id:" && parseDecimal(fields[2], id) ? static_cast<long long>(id) : -1;
}

// The class that a "@lambda-proxy" or "@cp" line is about, with slashes,
// must be in the list; other "@" lines name the JDK's own.
bool hintedClassIn(const std::string& hint, const std::set<std::string>& names) {
    if (!startsWith(hint, "@lambda-proxy ") && !startsWith(hint, "@cp ")) return true;
    const std::vector<std::string> fields = splitAt(hint, ' ');
    std::string name = fields.size() > 1 ? fields[1] : std::string();
    std::replace(name.begin(), name.end(), '.', '/');
    return names.count(name) != 0;
}

}  // namespace

bool listHoldsClass(const std::string& list, const std::string& main_class) {
    std::string slashed = main_class;
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    for (const std::string& line : linesOf(list)) {
        if (line == slashed || startsWith(line, slashed + ' ')) return true;
    }
    return false;
}

std::vector<std::string> classesOf(const std::string& list) {
    std::vector<std::string> classes;
    for (const std::string& line : linesOf(list)) {
        if (!isClass(line)) continue;
        std::string name = nameOf(line);
        std::replace(name.begin(), name.end(), '/', '.');
        classes.push_back(name);
    }
    return classes;
}

bool parseLearned(const std::string& head, LearnedClasses& learned) {
    const std::vector<std::string> fields = splitAt(linesOf(head)[0], ' ');
    return startsWith(head, kLearnedPrefix) && fields.size() == 5 && fields[3] == "first" &&
           parseDecimal(fields[2], learned.times) && parseDecimal(fields[4], learned.first);
}

std::string learnedLine(const LearnedClasses& learned) {
    return kLearnedPrefix + std::to_string(learned.times) + " first " + std::to_string(learned.first) + '\n';
}

std::string mergeLists(const std::string& list, const std::string& other, std::size_t limit, std::size_t& added) {
    std::set<std::string> names;
    std::set<std::string> others;  // the "@" lines, whole
    long long next_id = 0;
    std::size_t classes = 0;
    std::string merged;
    std::string kept_hints;
    for (const std::string& line : linesOf(list)) {
        if (!isEntry(line)) continue;
        if (!isClass(line)) {
            others.insert(line);
            kept_hints += line + '\n';
            continue;
        }
        merged += line + '\n';
        names.insert(nameOf(line));
        next_id = std::max(next_id, idOf(line) + 1);
        ++classes;
    }
    added = 0;
    std::vector<std::string> hints;  // the other list's "@" lines, after every class
    for (const std::string& line : linesOf(other)) {
        if (!isEntry(line)) continue;
        if (!isClass(line)) {
            if (others.insert(line).second) hints.push_back(line);
            continue;
        }
        const std::string name = nameOf(line);
        const bool plain = line == name;
        const bool numbered = splitAt(line, ' ').size() == 3 && idOf(line) >= 0;
        if ((!plain && !numbered) || classes >= limit || !names.insert(name).second) continue;
        merged += numbered ? name + " id: " + std::to_string(next_id++) + '\n' : name + '\n';
        ++classes;
        ++added;
    }
    // Every hint comes after every class: the dump archives no lambda of a
    // hint that comes before a class it involves. A hint about a class the
    // list does not hold (the limit kept it out) would fail the dump's check
    // of it, and cost its lambdas.
    merged += kept_hints;
    for (const std::string& hint : hints) {
        if (hintedClassIn(hint, names)) merged += hint + '\n';
    }
    return merged;
}
