// Drives the platform calls of the start-up cache, one request per argument,
// and prints one line "REQUEST=RESULT" each. Names are relative to the
// directory of the last "dir:" request.
//   make:PATH              makePrivateDirectories   -> ok | the error
//   real:PATH              realPath                 -> the path | failed
//   facts:PATH             factsOf                  -> facts | failed
//   dir:PATH               openDirectory            -> facts | failed (the directory of later requests)
//   names                  namesIn                  -> the names, sorted, comma-separated
//   at:NAME                factsAt                  -> facts | failed
//   read:NAME              openAt, readFrom         -> the content | failed (kind)
//   append:NAME=TEXT       openAt to append         -> ok | failed (kind)
//   create:NAME=TEXT       createAt, appendTo       -> ok | failed: the error
//   used:NAME              markUsed                 -> ok | failed
//   seal:NAME              sealFile                 -> ok | failed
//   rename:FROM>TO         renameAt, no replace     -> ok | failed
//   replace:FROM>TO        renameAt, replacing      -> ok | failed
//   delete:NAME            deleteAt                 -> ok | failed
//   free                   freeSpaceAt              -> bytes | failed
//   jvm:NAME               nameForJvm               -> the name, and what it names to this process
//   self                   currentProcess           -> id start
//   start:ID               processStart             -> start | none
//   detach:VAR=VALUE>COMMAND  startDetached, in the directory -> the started process's id and start | failed
//   logged:NAME>MS>COMMAND runLogged, its log NAME created first or appended to -> the exit code | failed
//   ansi:TEXT              survivesAnsiCodePage     -> yes | no
// facts: "TYPE mine|- root|- group-write|- other-write|- sticky|- read-only|- SIZE MODIFIED USED"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "platform/platform.hpp"
#include "requestLoop.hpp"

namespace {

platform::Handle directory;
std::string directory_path;

std::string outcome(bool ok) {
    return ok ? "ok" : "failed";
}

// The operand's two parts, around the first sep.
std::pair<std::string, std::string> split(const std::string& operand, char sep) {
    const std::size_t at = operand.find(sep);
    return {operand.substr(0, at), at == std::string::npos ? "" : operand.substr(at + 1)};
}

std::string describe(const platform::FileFacts& f) {
    static const char* const types[] = {"file", "dir", "link", "other"};
    return std::string(types[f.type]) + (f.mine ? " mine" : " -") + (f.root_owned ? " root" : " -") +
           (f.group_may_write ? " group-write" : " -") + (f.others_may_write ? " other-write" : " -") +
           (f.sticky ? " sticky" : " -") + (f.read_only ? " read-only" : " -") + ' ' + std::to_string(f.size) + ' ' +
           std::to_string(f.modified) + ' ' + std::to_string(f.used);
}

std::string factsOr(bool found, const platform::FileFacts& facts) {
    return found ? describe(facts) : "failed";
}

// Opens NAME of the directory as the cache does, a regular file only; on
// failure says what was there.
platform::Handle open(const std::string& name, bool append, std::string& failure) {
    platform::FileFacts facts = {};
    platform::Handle file = platform::openAt(directory, name, append, facts);
    if (file && facts.type == platform::FileFacts::kRegular) return file;
    failure = "failed (" + (platform::factsAt(directory, name, facts) ? describe(facts) : "missing") + ")";
    return platform::Handle();
}

std::string withFile(const std::string& name, bool (*action)(const platform::Handle&)) {
    std::string failure;
    const platform::Handle file = open(name, false, failure);
    return file ? outcome(action(file)) : failure;
}

std::string answerFiles(const std::string& verb, const std::string& operand) {
    std::string text;
    std::string failure;
    if (verb == "read") {
        const platform::Handle file = open(operand, false, failure);
        return file ? (platform::readFrom(file, 0, 1 << 20, text) ? text : "failed") : failure;
    }
    if (verb == "append") {
        const platform::Handle file = open(split(operand, '=').first, true, failure);
        return file ? outcome(platform::appendTo(file, split(operand, '=').second)) : failure;
    }
    if (verb == "create") {
        const platform::Handle file = platform::createAt(directory, split(operand, '=').first, text);
        return file ? outcome(platform::appendTo(file, split(operand, '=').second)) : "failed: " + text;
    }
    if (verb == "used") return withFile(operand, platform::markUsed);
    if (verb == "seal") return withFile(operand, platform::sealFile);
    if (verb == "rename" || verb == "replace") {
        return outcome(platform::renameAt(directory, split(operand, '>').first, split(operand, '>').second,
                                          verb == "replace"));
    }
    if (verb == "delete") return outcome(platform::deleteAt(directory, operand));
    if (verb == "jvm") {
        platform::Handle file = open(operand, false, failure);
        if (!file) return failure;
        const std::string name = platform::nameForJvm(file, directory_path + '/' + operand);
        std::ifstream in(name, std::ios::binary);
        std::getline(in, text, '\0');
        return name + " " + text;
    }
    return "?";
}

std::string answerProcesses(const std::string& verb, const std::string& operand) {
    std::uint64_t number = 0;
    int code = 0;
    if (verb == "self") {
        const platform::ProcessIdentity self = platform::currentProcess();
        return std::to_string(self.id) + ' ' + std::to_string(self.start);
    }
    if (verb == "start") {
        return platform::processStart(std::strtoull(operand.c_str(), nullptr, 10), number) ? std::to_string(number)
                                                                                           : "none";
    }
    if (verb == "detach") {
        const auto [assignment, command] = split(operand, '>');
        std::string started = "failed";
        platform::startDetached(command, directory_path, split(assignment, '=').first, split(assignment, '=').second,
                                [&](const platform::ProcessIdentity& process) {
                                    started = std::to_string(process.id) + ' ' + std::to_string(process.start);
                                });
        return started;
    }
    if (verb == "logged") {
        const auto [name, rest] = split(operand, '>');
        const auto [timeout, command] = split(rest, '>');
        platform::FileFacts facts = {};
        std::string error;
        platform::Handle log = platform::createAt(directory, name, error);
        if (!log) log = platform::openAt(directory, name, true, facts);
        if (!log) return "failed";
        return platform::runLogged(command, log, std::atoi(timeout.c_str()), code) ? std::to_string(code) : "failed";
    }
    return "?";
}

std::string answer(const std::string& request) {
    const auto [verb, operand] = split(request, ':');
    std::string text;
    platform::FileFacts facts = {};
    std::uint64_t number = 0;
    if (verb == "make") return platform::makePrivateDirectories(operand, text) ? "ok" : text;
    if (verb == "real") return platform::realPath(operand, text) ? text : "failed";
    if (verb == "facts") return factsOr(platform::factsOf(operand, facts), facts);
    if (verb == "dir") {
        directory = platform::openDirectory(operand, facts);
        directory_path = operand;
        return factsOr(static_cast<bool>(directory), facts);
    }
    if (verb == "names") {
        std::vector<std::string> names;
        if (!platform::namesIn(directory, names)) return "failed";
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
        return text;
    }
    if (verb == "at") return factsOr(platform::factsAt(directory, operand, facts), facts);
    if (verb == "free") return platform::freeSpaceAt(directory, number) ? std::to_string(number) : "failed";
    if (verb == "ansi") return platform::survivesAnsiCodePage(operand) ? "yes" : "no";
    const std::string files = answerFiles(verb, operand);
    return files != "?" ? files : answerProcesses(verb, operand);
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepCurrentDirectoryOutOfLibrarySearch();  // first, as a launcher does
    return answerEach(argc, argv, answer);
}
