#include "cache/jvmLog.hpp"

#include <vector>

#include "cache/names.hpp"
#include "textUtils.hpp"

namespace {

// "[FIELD]" at offset, the field without its padding; offset moves past it.
bool bracketed(const std::string& line, std::size_t& offset, std::string& field) {
    if (offset >= line.size() || line[offset] != '[') return false;
    const std::size_t end = line.find(']', offset);
    if (end == std::string::npos) return false;
    field = line.substr(offset + 1, end - offset - 1);
    field.erase(field.find_last_not_of(' ') + 1);
    offset = end + 1;
    return true;
}

// The class-path lines that name a jar the JVM checks: Java 17 to 23 say
// "checking shared classpath entry: PATH" and "should be non-existent:
// PATH"; 24 and later "Checking [N] 'PATH' file" or "... not-exist", maybe
// followed by " (from JAR manifest ClassPath attribute)".
bool checkedJar(const std::string& text, std::string& jar) {
    for (const char* prefix : {"checking shared classpath entry: ", "should be non-existent: "}) {
        if (startsWith(text, prefix)) {
            jar = text.substr(std::string(prefix).size());
            return !jar.empty();
        }
    }
    std::string rest = text;
    const std::string attribute = " (from JAR manifest ClassPath attribute)";
    if (endsWith(rest, attribute)) rest.erase(rest.size() - attribute.size());
    const std::size_t open = rest.find("] '");
    if (!startsWith(rest, "Checking [") || open == std::string::npos) return false;
    std::uint64_t index = 0;
    if (!parseDecimal(rest.substr(10, open - 10), index)) return false;
    for (const char* kind : {"' file", "' not-exist"}) {
        if (endsWith(rest, kind) && rest.size() > open + 3 + std::string(kind).size()) {
            jar = rest.substr(open + 3, rest.size() - open - 3 - std::string(kind).size());
            return true;
        }
    }
    return false;
}

// The other lines the JVM writes there when it maps an archive, by their beginnings.
const char* const kOtherClassPathLines[] = {
    "ok",                          "bootstrap loader class path=", "Expecting BOOT path=",
    "Expecting -Djava.class.path=", "opened: ",                    "Reading classpath(s) from ",
    "(boot  ) [",                  "(app   ) [",                   "(module) [",
    "Checking [0] (modules image)", "Modules image ",              "Longest common prefix ",
    "Archived boot classpath validation: ", "Archived app classpath validation: ",
    "Archived module path validation: ",    "Checking app classpath", "Checking module paths",
    "- expected : ",               "- actual   : "};

bool isOtherClassPathLine(const std::string& text) {
    for (const char* known : kOtherClassPathLines) {
        if (startsWith(text, known)) return true;
    }
    return false;
}

}  // namespace

bool taggedLine(const std::string& line, const std::string& tags, std::string& text) {
    std::size_t offset = 0;
    std::string field;
    if (!bracketed(line, offset, field) || field != tags || offset >= line.size() || line[offset] != ' ') return false;
    text = line.substr(offset + 1);
    return true;
}

bool jarsTheJvmChecks(const std::string& output, std::vector<std::string>& jars, std::string& unreadable) {
    jars.clear();
    for (const std::string& line : linesOf(output)) {
        std::string text;
        if (!taggedLine(line, "class,path", text)) continue;
        std::string jar;
        if (checkedJar(text, jar)) {
            jars.push_back(jar);
        } else if (!isOtherClassPathLine(text)) {
            unreadable = line;
            return false;
        }
    }
    return true;
}
