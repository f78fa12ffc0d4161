// Command strings: the splitter reads any text and ends; a command that
// CommandLine builds from any argument vector splits back into that vector.
#include <string>
#include <vector>

#include "commandLine.hpp"
#include "fuzzSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

// Any text: quoting its elements and splitting again gives them back.
void splitAnyText(const std::string& text) {
    const Strings elements = splitArguments(text);
    std::string requoted;
    for (const std::string& element : elements) {
        appendQuotedArgument(requoted, element);
        requoted += ' ';
    }
    fuzz::check(splitArguments(requoted) == elements, "quoted elements split back unchanged", requoted);
}

void buildThenSplit(const Strings& texts) {
    // The program is quoted like every element: any text comes back.
    const std::string& program = texts[0];
    std::vector<const char*> argv;
    Strings expected;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        argv.push_back(texts[i].c_str());
        // The wrapper's own options never reach the program.
        if (texts[i] != "--wrapper-verbose" && texts[i] != "--wrapper-disable-exec") expected.push_back(texts[i]);
    }
    CommandLine command;
    command.parseArgs(program.c_str(), static_cast<int>(argv.size()), argv.data());
    const std::string built = command.buildCommand();
    Strings split = splitArguments(built);
    fuzz::check(!split.empty() && split[0] == program, "the program comes back", built);
    split.erase(split.begin());
    fuzz::check(split == expected, "the arguments come back", built + "\nsplit:    " + fuzz::show(split) +
                                                                "\nexpected: " + fuzz::show(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    splitAnyText(std::string(reinterpret_cast<const char*>(data), size));
    buildThenSplit(fuzz::texts(data, size));
    return 0;
}
