// The argument file: any elements written in java's argument-file syntax
// read back unchanged by a reader of java's rules, written here apart from
// the writer. The real JDK stays the judge in the end-to-end tests.
#include <string>
#include <vector>

#include "fuzzSupport.hpp"
#include "javaCommandLine.hpp"

namespace {

using Strings = std::vector<std::string>;

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// An escape inside quotes: four controls by letter, any other character itself.
char escaped(char c) {
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'f': return '\f';
    default: return c;
    }
}

// java's rules: blanks and line ends separate; '"' and '\'' group; inside
// quotes a backslash escapes the next character and joins lines before a
// line end, and a literal line end ends the element; '#' starts a comment
// outside quotes.
Strings readArgumentFile(const std::string& text) {
    Strings elements;
    std::string current;
    bool in_element = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\n' || c == '\r') {
                quote = 0;
                elements.push_back(current);
                current.clear();
                in_element = false;
            } else if (c == '\\' && i + 1 < text.size()) {
                const char next = text[++i];
                if (next == '\n' || next == '\r') {
                    while (i + 1 < text.size() && isSeparator(text[i + 1])) ++i;
                } else {
                    current += escaped(next);
                }
            } else {
                current += c;
            }
        } else if (isSeparator(c)) {
            if (in_element) elements.push_back(current);
            current.clear();
            in_element = false;
        } else if (c == '#' && !in_element) {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_element = true;
        } else {
            current += c;
            in_element = true;
        }
    }
    if (in_element) elements.push_back(current);
    return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Strings elements = fuzz::texts(data, size);
    std::string file;
    for (const std::string& element : elements) appendArgumentFileElement(file, element);
    const Strings read = readArgumentFile(file);
    fuzz::check(read == elements, "elements read back unchanged",
                file + "\nread:     " + fuzz::show(read) + "\nexpected: " + fuzz::show(elements));
    return 0;
}
