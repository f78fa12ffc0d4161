// Variables and environment: expandVariables over any template and any
// environment, normalizePath, setEnvAssignment and updateEnvVar.
//
// The input, cut at NUL bytes: a choice byte (bit 0: POSIX, bit 1: no
// executable path, bit 2: no current directory, bit 3: updateEnvVar
// prepends), the executable path, the current directory, the template (bytes
// 1 to 6 stand for the six table names), an assignment, a name and a value
// for updateEnvVar, then NAME=VALUE entries of the environment.
#include <string>
#include <vector>

#include "envUtils.hpp"
#include "fuzzSupport.hpp"
#include "platform/platform.hpp"

namespace {

using Strings = std::vector<std::string>;

const std::size_t kFirstEntry = 7;

// Takes the field at index, empty when the input is shorter.
std::string field(const Strings& texts, std::size_t index) {
    return index < texts.size() ? texts[index] : std::string();
}

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
}

bool hasUpperCase(const std::string& text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

// One piece of a template: a table name, or literal text.
struct Piece {
    int name;  // index in the table, -1 for literal text
    std::string text;
};

std::vector<Piece> templatePieces(const std::string& coded) {
    std::vector<Piece> pieces;
    for (char c : coded) {
        if (c >= 1 && c <= variable_table.num_of_vars) {
            pieces.push_back({c - 1, variable_table.var[c - 1].name});
        } else if (pieces.empty() || pieces.back().name >= 0) {
            pieces.push_back({-1, std::string(1, c)});
        } else {
            pieces.back().text += c;
        }
    }
    return pieces;
}

std::string joined(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces) text += piece.text;
    return text;
}

// normalizePath: an empty path gives -1; otherwise, where names fold case,
// each backslash becomes '/' and each capital its small letter, and a drive
// letter is a capital; elsewhere the path stays as it is.
void checkNormalizePath(const std::string& path) {
    std::string result = path;
    const int32_t status = normalizePath(result);
    fuzz::check(status == (path.empty() ? -1 : 0), "normalizePath status", path);
    if (!platform::conventions().fold_case || path.empty()) {
        fuzz::check(result == path, "normalizePath changes nothing here", path);
        return;
    }
    fuzz::check(result.size() == path.size(), "normalizePath keeps the length", path);
    const bool drive = path.size() >= 2 && path[1] == ':';
    for (std::size_t i = 0; i < path.size(); ++i) {
        char want = path[i] == '\\' ? '/' : path[i];
        if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
        if (i == 0 && drive && want >= 'a' && want <= 'z') want = static_cast<char>(want - 'a' + 'A');
        fuzz::check(result[i] == want, "normalizePath byte rule", path + " -> " + result);
    }
}

// Where neither the literal text nor a value can form a name, the rule is
// plain: each name's first occurrence, in table order, becomes its value.
void checkExpansion(const std::vector<Piece>& pieces, const std::string& result) {
    for (const Piece& piece : pieces) {
        if (piece.name >= 0) continue;
        for (char c : piece.text) {
            if (isNameCharacter(c)) return;
        }
    }
    for (int i = 0; i < variable_table.num_of_vars; ++i) {
        const VariableEntry& entry = variable_table.var[i];
        if (entry.resolved && hasUpperCase(*entry.value)) return;
    }
    std::vector<Piece> expected = pieces;
    for (int i = 0; i < variable_table.num_of_vars; ++i) {
        bool found = false;
        for (Piece& piece : expected) {
            if (piece.name != i) continue;
            piece = {-1, *variable_table.var[i].value};
            found = true;
            break;
        }
        fuzz::check(found == variable_table.var[i].resolved, "a name is resolved when, and only when, it is named",
                    variable_table.var[i].name);
    }
    fuzz::check(result == joined(expected), "first occurrences replaced in table order",
                joined(pieces) + " -> " + result + "\nexpected " + joined(expected));
}

// Every resolved value is normalised, and resolved once: a later change of the
// environment does not change a later expansion.
void checkResolvedOnce(const std::string& text, const std::string& result) {
    for (int i = 0; i < variable_table.num_of_vars; ++i) {
        const VariableEntry& entry = variable_table.var[i];
        if (!entry.resolved) continue;
        std::string again = *entry.value;
        normalizePath(again);
        fuzz::check(again == *entry.value && entry.value_len == static_cast<int32_t>(again.size()),
                    "a resolved value is normalised", again);
    }
    fake::setEnv("ORVANTA_ROOTDIR_OVERRIDE", "Z:\\Changed");
    fake::setEnv("KAVU_KIT_TEVOX_OVERRIDE", "Z:\\Changed");
    fake::setEnv("ORVANTA_BINDIR_OVERRIDE", "Z:\\Changed");
    fake::setExecutablePath("Z:\\Changed\\vurn\\bin\\x.exe");
    fake::setCurrentDirectory("Z:\\Changed");
    fuzz::check(expandVariables(text) == result, "names are resolved once", text);
}

void checkExpandVariables(const std::string& coded) {
    const std::vector<Piece> pieces = templatePieces(coded);
    const std::string text = joined(pieces);
    std::string result;
    const fuzz::Run run = fuzz::run([&] { result = expandVariables(text); });
    if (run.exited) {
        fuzz::check(fuzz::endedByFatalError(run), "only a documented fatal error ends the process", run.err);
        return;
    }
    fuzz::check(run.err.empty() && run.out.empty(), "expansion prints nothing", run.err);
    checkExpansion(pieces, result);
    checkResolvedOnce(text, result);
}

// The written value of name after a write of value: in front of a non-empty
// old value, joined by the list separator, when prepending; else the value.
void checkWritten(const std::string& name, const std::string& value, bool prepend, const std::string& old) {
    const std::string expected =
        prepend && !old.empty() ? value + platform::conventions().list_separator + old : value;
    if (expected.empty()) {
        fuzz::check(!fake::hasEnv(name), "an empty value removes the variable", name);
    } else {
        fuzz::check(fake::env(name) == expected, "the variable holds the written value",
                    name + "=" + fake::env(name) + "\nexpected " + expected);
    }
}

bool isSearchList(const std::string& name) {
    return name.size() >= 4 && name.size() <= 256 && name.compare(name.size() - 4, 4, "PATH") == 0;
}

void checkSetEnvAssignment(const std::string& assignment) {
    const std::size_t equals = assignment.find('=');
    const std::string name = assignment.substr(0, equals);
    const std::string value = equals == std::string::npos ? "1" : assignment.substr(equals + 1);
    const std::string old = fake::env(name);
    setEnvAssignment(assignment);
    checkWritten(name, value, isSearchList(name), old);
}

bool isWellKnown(const std::string& name) {
    for (int i = 0; i < variable_table.num_of_vars; ++i) {
        if (name == variable_table.var[i].name) return true;
    }
    return false;
}

void checkUpdateEnvVar(const std::string& name, const std::string& value, bool prepend) {
    // A well-known name reads its computed value, not the environment; a name
    // holding '=' is no name.
    if (isWellKnown(name) || name.find('=') != std::string::npos) return;
    const std::string old = fake::env(name);
    updateEnvVar(name, value, prepend);
    checkWritten(name, value, prepend, old);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Strings texts = fuzz::texts(data, size);
    const unsigned choice = fuzz::choice(texts[0]);
    fuzz::resetFake(choice);
    if ((choice & 2) == 0) fake::setExecutablePath(field(texts, 1));
    if ((choice & 4) == 0) fake::setCurrentDirectory(field(texts, 2));
    for (std::size_t i = kFirstEntry; i < texts.size(); ++i) {
        const std::size_t equals = texts[i].find('=');
        fake::setEnv(texts[i].substr(0, equals), equals == std::string::npos ? "" : texts[i].substr(equals + 1));
    }
    checkNormalizePath(field(texts, 3));
    checkSetEnvAssignment(field(texts, 4));
    checkUpdateEnvVar(field(texts, 5), field(texts, 6), (choice & 8) != 0);
    checkExpandVariables(field(texts, 3));
    return 0;
}
