// Drives the platform calls of the start-up cache, one request per argument,
// and prints one line "REQUEST=RESULT" each:
//   create:PATH=TEXT   createExclusive           -> ok | failed
//   rename:FROM>TO     renameNoReplace           -> ok | failed
//   delete:PATH        deleteFile                -> ok | failed
//   flush:PATH         flushFile                 -> ok | failed
//   touch:PATH         touchFile                 -> ok | failed
//   read:PATH          readFile                  -> the content | failed
//   stat:PATH          fileStatus                -> dir size modified changed volume index | failed
//   now                currentTime
//   free:DIR           freeSpace                 -> bytes | failed
//   self               currentProcess            -> id start
//   start:ID           processStart              -> start | none (ID "self": the driver's own)
//   run:DIR>MS>COMMAND runAndWait                -> the exit code | failed
//   ansi:TEXT          survivesAnsiCodePage      -> yes | no
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/platform.hpp"
#include "requestLoop.hpp"

namespace {

std::string outcome(bool ok) {
    return ok ? "ok" : "failed";
}

// The operand's two parts, around the first sep.
std::pair<std::string, std::string> split(const std::string& operand, char sep) {
    const std::size_t at = operand.find(sep);
    return {operand.substr(0, at), at == std::string::npos ? "" : operand.substr(at + 1)};
}

std::string status(const std::string& path) {
    platform::FileStatus s = {};
    if (!platform::fileStatus(path, s)) return "failed";
    return std::string(s.is_directory ? "dir " : "file ") + std::to_string(s.size) + ' ' + std::to_string(s.modified) +
           ' ' + std::to_string(s.changed) + ' ' + std::to_string(s.volume) + ' ' + std::to_string(s.index);
}

std::string answer(const std::string& request) {
    const auto [verb, operand] = split(request, ':');
    std::string text;
    std::uint64_t number = 0;
    int code = 0;
    if (verb == "create") return outcome(platform::createExclusive(split(operand, '=').first, split(operand, '=').second));
    if (verb == "rename") return outcome(platform::renameNoReplace(split(operand, '>').first, split(operand, '>').second));
    if (verb == "delete") return outcome(platform::deleteFile(operand));
    if (verb == "flush") return outcome(platform::flushFile(operand));
    if (verb == "touch") return outcome(platform::touchFile(operand));
    if (verb == "read") return platform::readFile(operand, text) ? text : "failed";
    if (verb == "stat") return status(operand);
    if (verb == "now") return std::to_string(platform::currentTime());
    if (verb == "free") return platform::freeSpace(operand, number) ? std::to_string(number) : "failed";
    if (verb == "self") {
        const platform::ProcessIdentity self = platform::currentProcess();
        return std::to_string(self.id) + ' ' + std::to_string(self.start);
    }
    if (verb == "start") {
        const std::uint64_t id =
            operand == "self" ? platform::currentProcess().id : std::strtoull(operand.c_str(), nullptr, 10);
        return platform::processStart(id, number) ? std::to_string(number) : "none";
    }
    if (verb == "run") {
        const auto [dir, rest] = split(operand, '>');
        const auto [timeout, command] = split(rest, '>');
        return platform::runAndWait(command, dir, std::atoi(timeout.c_str()), code) ? std::to_string(code) : "failed";
    }
    if (verb == "ansi") return platform::survivesAnsiCodePage(operand) ? "yes" : "no";
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepCurrentDirectoryOutOfLibrarySearch();  // first, as a launcher does
    return answerEach(argc, argv, answer);
}
