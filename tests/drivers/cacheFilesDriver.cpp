// Drives the platform calls of the start-up cache, one request per argument,
// and prints one line "REQUEST=RESULT" each. Names are relative to the
// directory of the last "dir:", "root:" or "step:" request that opened one.
//   real:PATH              realPath                 -> the path | failed
//   dir:PATH               openStep from PATH's root, name by name -> the last step, or
//                          "stopped at NAME: " and the step that was no directory
//   root:ROOT              openStep of a root       -> the step
//   step:NAME              openStep in the directory -> the step
//   link:NAME              linkTarget               -> the target | failed: the error
//   mkdir:NAME             makeDirectoryAt          -> ok | the error
//   enter                  enterDirectory           -> ok | failed
//   names                  namesIn                  -> the names, sorted, comma-separated
//   at:NAME                factsAt                  -> facts | failed
//   read:NAME              openAt, readFrom         -> the content | failed (kind)
//   append:NAME=TEXT       openAt to append         -> ok | failed (kind)
//   create:NAME=TEXT       createAt, appendTo       -> ok | failed: the error
//   stamp:NAME             stamp                    -> ok | failed
//   seal:NAME              sealFile                 -> ok | failed
//   rename:FROM>TO         renameAt, no replace     -> ok | failed
//   replace:FROM>TO        renameAt, replacing      -> ok | failed
//   delete:NAME            deleteAt                 -> ok | failed
//   free                   freeSpaceAt              -> bytes | failed
//   view:ID>NAME           viewJvm of process ID and the file, every 5 ms until the JVM is
//                          past its start, for at most 10 s -> mapped | not mapped | gone | starting
//   child:NAME             nameForChild             -> the name, open|closed (the handle), and
//                                                      what the name names to this process
//   random:N               randomBytes, twice       -> the two lengths, and differ|same
//   self                   currentProcess           -> id start
//   start:ID               processStart             -> start | none
//   detach:VAR=TEXT>COMMAND  startDetached in the directory, ready handing TEXT over
//                          -> the started process's id and start | failed
//   handover:VAR>LIMIT>FILE  receiveHandover of VAR's value -> received TEXT | failed | unset,
//                          also written to FILE (relative to the working directory) when given
//   run:FILE>COMMAND       runProcess, waiting; its started callback writes the id it is
//                          given to FILE -> that id and the exit code | failed (POSIX: the
//                          driver becomes the command)
//   logged:NAME>MS>COMMAND runLogged, its log NAME created first or appended to -> the exit code | failed
//   ansi:TEXT              survivesAnsiCodePage     -> yes | no
// facts: "TYPE mine|- root|- group-write|- group-private|- other-write|- other-rename|- sticky|-
//         read-only|- SIZE MODIFIED USED"
// a step: facts, followed by " listable" when it is | missing | failed: the error
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
           (f.group_may_write ? " group-write" : " -") + (f.group_private ? " group-private" : " -") +
           (f.others_may_write ? " other-write" : " -") + (f.others_may_rename ? " other-rename" : " -") +
           (f.sticky ? " sticky" : " -") + (f.read_only ? " read-only" : " -") + ' ' + std::to_string(f.size) + ' ' +
           std::to_string(f.modified);
}

std::string factsOr(bool found, const platform::FileFacts& facts) {
    return found ? describe(facts) : "failed";
}

std::string describe(const platform::Step& step) {
    if (step.missing) return "missing";
    if (!step.handle) return "failed: " + step.error;
    return describe(step.facts) + (step.listable ? " listable" : "");
}

// Opens a step; one that opened is the directory of later requests, and
// the one before is closed.
std::string stepTo(const platform::Handle& from, const std::string& name) {
    platform::Step step = platform::openStep(from, name);
    const std::string described = describe(step);
    if (step.handle) std::swap(directory, step.handle);
    return described;
}

// PATH's root ("/", or "C:\" with either separator on Windows) and names.
std::vector<std::string> splitPath(const std::string& path, std::string& root) {
    const bool windows = platform::conventions().path_separator == '\\';
    const std::string separators = windows ? "\\/" : "/";
    const std::size_t root_length = path.compare(0, 1, "/") == 0 ? 1 : windows && path.size() >= 3 ? 3 : 0;
    root = path.substr(0, root_length);
    if (windows && root_length == 3) root[2] = '\\';
    std::vector<std::string> names;
    for (std::size_t at = root_length; at < path.size();) {
        const std::size_t end = std::min(path.find_first_of(separators, at), path.size());
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Walks PATH from its root as the cache does, each step a directory.
std::string walk(const std::string& path) {
    std::string root;
    const std::vector<std::string> names = splitPath(path, root);
    directory = platform::Handle();
    directory_path = path;
    std::string last = stepTo(platform::Handle(), root);
    for (const std::string& name : names) {
        if (last.compare(0, 4, "dir ") != 0) return "stopped at " + name + ": " + last;
        last = stepTo(directory, name);
    }
    return last;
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

// What a name opened by this process holds, up to a NUL.
std::string contentOf(const std::string& name) {
    std::string text;
    std::ifstream in(name, std::ios::binary);
    std::getline(in, text, '\0');
    return text;
}

std::string answerWalk(const std::string& verb, const std::string& operand) {
    std::string text;
    if (verb == "dir") return walk(operand);
    if (verb == "root") return stepTo(platform::Handle(), operand);
    if (verb == "step") return stepTo(directory, operand);
    if (verb == "link") return platform::linkTarget(directory, operand, text, text) ? text : "failed: " + text;
    if (verb == "mkdir") return platform::makeDirectoryAt(directory, operand, text) ? "ok" : text;
    if (verb == "enter") return outcome(platform::enterDirectory(directory));
    return "?";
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
    if (verb == "stamp") return withFile(operand, platform::stamp);
    if (verb == "seal") return withFile(operand, platform::sealFile);
    if (verb == "rename" || verb == "replace") {
        return outcome(platform::renameAt(directory, split(operand, '>').first, split(operand, '>').second,
                                          verb == "replace"));
    }
    if (verb == "delete") return outcome(platform::deleteAt(directory, operand));
    if (verb == "child") {
        platform::Handle file = open(operand, false, failure);
        if (!file) return failure;
        const std::string name = platform::nameForChild(file, operand);
        return name + (file ? " open " : " closed ") + contentOf(name);
    }
    return "?";
}

// What viewJvm tells of process id once its JVM is past its start, as a watcher polls it.
std::string view(const std::string& id, const std::string& name) {
    std::string failure;
    const platform::Handle file = open(name, false, failure);
    platform::ProcessIdentity jvm = {std::strtoull(id.c_str(), nullptr, 10), 0};
    if (!file || !platform::processStart(jvm.id, jvm.start)) return "gone";
    for (int poll = 0; poll < 2000; ++poll) {
        const platform::JvmView seen = platform::viewJvm(jvm, file, false);
        if (seen.gone) return "gone";
        if (seen.past_start) return seen.maps_file ? "mapped" : "not mapped";
        platform::awaitEnd(jvm, 5);
    }
    return "starting";
}

// Hands text over to a detached process; its identity, or failed.
std::string detach(const std::string& operand) {
    const std::pair<std::string, std::string> assignment = split(split(operand, '>').first, '=');
    const std::string handed = assignment.second;
    std::string started;
    const bool ok = platform::startDetached(split(operand, '>').second, directory, assignment.first,
                                            [&](const platform::ProcessIdentity& process) {
                                                started = std::to_string(process.id) + ' ' +
                                                          std::to_string(process.start);
                                                return handed;
                                            });
    return ok ? started : "failed";
}

// What the handover named by the variable held; written to a file as well,
// for a detached driver, whose output goes nowhere.
std::string handover(const std::string& operand) {
    const auto [variable, rest] = split(operand, '>');
    const auto [limit, file] = split(rest, '>');
    std::string value;
    std::string bytes;
    const std::string got = !platform::getEnv(variable, value) ? "unset"
                            : platform::receiveHandover(value, std::strtoull(limit.c_str(), nullptr, 10), bytes)
                                ? "received " + bytes
                                : "failed";
    if (!file.empty()) std::ofstream(file, std::ios::binary) << got;
    return got;
}

// Runs a command whose started callback names the process in a file.
std::string run(const std::string& operand) {
    const std::string file = split(operand, '>').first;
    std::string id = "none";
    std::string reason;
    int code = 0;
    const platform::Run ran = platform::runProcess(split(operand, '>').second, false, true, code, reason,
                                                   [&](std::uint64_t java_id) {
                                                       id = std::to_string(java_id);
                                                       std::ofstream(file, std::ios::binary) << id;
                                                   });
    return ran == platform::Run::kRan ? id + ' ' + std::to_string(code) : "failed";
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
    if (verb == "detach") return detach(operand);
    if (verb == "view") return view(split(operand, '>').first, split(operand, '>').second);
    if (verb == "handover") return handover(operand);
    if (verb == "run") return run(operand);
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

std::string randomTwice(const std::string& operand) {
    const std::size_t count = std::strtoull(operand.c_str(), nullptr, 10);
    std::string first;
    std::string second;
    if (!platform::randomBytes(count, first) || !platform::randomBytes(count, second)) return "failed";
    return std::to_string(first.size()) + ' ' + std::to_string(second.size()) + (first == second ? " same" : " differ");
}

std::string answer(const std::string& request) {
    const auto [verb, operand] = split(request, ':');
    std::string text;
    platform::FileFacts facts = {};
    std::uint64_t number = 0;
    if (verb == "real") return platform::realPath(operand, text) ? text : "failed";
    if (verb == "names") {
        std::vector<std::string> names;
        if (!platform::namesIn(directory, names)) return "failed";
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
        return text;
    }
    if (verb == "at") return factsOr(platform::factsAt(directory, operand, facts), facts);
    if (verb == "free") return platform::freeSpaceAt(directory, number) ? std::to_string(number) : "failed";
    if (verb == "random") return randomTwice(operand);
    if (verb == "ansi") return platform::survivesAnsiCodePage(operand) ? "yes" : "no";
    for (const auto answer_of : {answerWalk, answerFiles, answerProcesses}) {
        const std::string answered = answer_of(verb, operand);
        if (answered != "?") return answered;
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepCurrentDirectoryOutOfLibrarySearch();  // first, as a launcher does
    return answerEach(argc, argv, answer);
}
