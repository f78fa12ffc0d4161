#include "cache/classList.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "cache/store.hpp"
#include "cache/paths.hpp"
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

// A class as the class-load log tells it.
struct LoggedClass {
    std::string name;  // with slashes
    std::string source;
    std::string klass;
    std::string super;
    std::vector<std::string> interfaces;
    bool builtin = false;  // the boot, platform or application class loader's
};

// The classes of a class-load log at debug level, without decorations.
std::vector<LoggedClass> loggedClasses(const std::string& log) {
    std::vector<LoggedClass> classes;
    LoggedClass next;
    for (const std::string& line : linesOf(log)) {
        if (!startsWith(line, " klass: ")) {
            const std::size_t source = line.find(" source: ");
            next.name = line.substr(0, source);
            std::replace(next.name.begin(), next.name.end(), '.', '/');
            next.source = source == std::string::npos ? std::string() : line.substr(source + 9);
            continue;
        }
        // "", "klass:", ADDRESS, "super:", ADDRESS, ["interfaces:", ADDRESS...], "loader:", ...
        const std::vector<std::string> fields = splitAt(line, ' ');
        if (next.name.empty() || fields.size() < 6 || fields[3] != "super:") continue;
        next.klass = fields[2];
        next.super = fields[4];
        next.interfaces.clear();
        std::size_t at = 5;
        if (fields[at] == "interfaces:") {
            while (++at < fields.size() && startsWith(fields[at], "0x")) next.interfaces.push_back(fields[at]);
        }
        const std::string loader = line.substr(line.find(" loader: "));
        next.builtin = loader.find(" of 'bootstrap'") != std::string::npos ||
                       loader.find("'jdk/internal/loader/ClassLoaders$AppClassLoader'") != std::string::npos ||
                       loader.find("'jdk/internal/loader/ClassLoaders$PlatformClassLoader'") != std::string::npos;
        classes.push_back(next);
        next = LoggedClass();
    }
    return classes;
}

// The path of a jar from its file URL ("file:/a/b%2Bc.jar", on Windows
// "file:/C:/a/b.jar"), when the dump can read it: printable ASCII without
// blanks; else empty.
std::string jarPathOf(const std::string& source) {
    if (!startsWith(source, "file:/") || !endsWith(source, ".jar")) return std::string();
    const std::string path = percentDecoded(source.substr(5));
    const bool readable = std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c <= '~'; });
    if (!readable) return std::string();
    // "/C:/..." names a drive.
    return path.size() > 2 && path[2] == ':' ? path.substr(1) : path;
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

std::string withOwnLoadersClasses(const std::string& list, const std::string& log, std::size_t& added) {
    const std::vector<LoggedClass> logged = loggedClasses(log);
    std::map<std::string, std::string> builtin;  // name -> address, of the class loaders the list holds
    for (const LoggedClass& c : logged) {
        if (c.builtin) builtin.emplace(c.name, c.klass);
    }
    std::map<std::string, std::uint64_t> ids;  // address -> id
    std::uint64_t next_id = 0;
    std::string classes;
    std::string hints;
    added = 0;
    for (const std::string& line : linesOf(list)) {
        if (!isEntry(line)) continue;
        if (!isClass(line)) {
            hints += line + '\n';
            continue;
        }
        // The ids of a list that has some are not this function's to give.
        if (line != nameOf(line)) return list;
        const auto address = builtin.find(line);
        if (address != builtin.end()) ids.emplace(address->second, next_id);
        classes += line + " id: " + std::to_string(next_id++) + '\n';
    }
    std::set<std::string> names;
    for (const LoggedClass& c : logged) {
        const std::string jar = jarPathOf(c.source);
        // The dump defines no class of java/ for another loader.
        if (c.builtin || jar.empty() || startsWith(c.name, "java/") || ids.count(c.super) == 0 ||
            names.count(c.name) != 0) {
            continue;
        }
        std::string line = c.name + " id: " + std::to_string(next_id) + " super: " + std::to_string(ids[c.super]);
        bool known = true;
        if (!c.interfaces.empty()) line += " interfaces:";
        for (const std::string& interface : c.interfaces) {
            known = known && ids.count(interface) != 0;
            if (known) line += ' ' + std::to_string(ids[interface]);
        }
        if (!known) continue;
        names.insert(c.name);
        ids.emplace(c.klass, next_id++);
        classes += line + " source: " + jar + '\n';
        ++added;
    }
    return classes + hints;
}
