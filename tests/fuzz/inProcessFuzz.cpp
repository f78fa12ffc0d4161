// The in-process road: the JVM options split out of the options text, the
// splash options taken out and their image paths handed on.
#include <string>
#include <vector>

#include "commandLine.hpp"
#include "fuzzSupport.hpp"
#include "javaCommandLine.hpp"

namespace {

using Strings = std::vector<std::string>;

bool isSplash(const std::string& option) {
    return option.compare(0, 7, "-splash") == 0;
}

// The options text as the launcher writes it: each element quoted.
std::string optionsText(const Strings& elements) {
    std::string text;
    for (const std::string& element : elements) {
        if (!text.empty()) text += ' ';
        appendQuotedArgument(text, element);
    }
    return text;
}

// Every element that is not a splash option reaches the JVM, in order; every
// splash option stays out and hands on what follows its first ':', unless
// that is nothing.
void checkSplit(const Strings& elements, const std::string& text) {
    Strings options;
    Strings images;
    for (const std::string& element : elements) {
        if (!isSplash(element)) {
            options.push_back(element);
            continue;
        }
        const std::size_t colon = element.find(':');
        if (colon != std::string::npos && colon + 1 < element.size()) images.push_back(element.substr(colon + 1));
    }
    const InProcessOptions split = splitInProcessOptions(text);
    fuzz::check(split.options == options, "the JVM gets every other option, in order",
                text + "\ngot:      " + fuzz::show(split.options) + "\nexpected: " + fuzz::show(options));
    fuzz::check(split.splash_images == images, "each splash option gives its image path",
                text + "\ngot:      " + fuzz::show(split.splash_images) + "\nexpected: " + fuzz::show(images));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    // Any text, as a template or VURN_EDIT_JVM_ARGS may leave it.
    checkSplit(splitArguments(raw), raw);
    // Texts the launcher quoted: a leading 0x01 stands for "-splash:".
    Strings elements = fuzz::texts(data, size);
    for (std::string& element : elements) {
        if (fuzz::choice(element) == 1) element.replace(0, 1, "-splash:");
    }
    checkSplit(elements, optionsText(elements));
    return 0;
}
