#include "javaCommandText.hpp"

#include <algorithm>

#include "commandLine.hpp"

// JDK 17 also reads 0x... as hexadecimal: nobody writes a heap size that way,
// so it is refused with the rest. Whether the machine can give that much is
// the JVM's to judge.
const char* parseSize(const std::string& value, bool maximum, std::uint64_t& bytes) {
    const char* const malformed = "a size is digits with an optional k, m, g or t";
    const char* const too_large = "the size does not fit in 64 bits";
    const std::string units = "kKmMgGtT";  // each pair 1024 times the one before
    const std::size_t digits = std::min(value.find_first_not_of("0123456789"), value.size());
    const std::string unit = value.substr(digits);
    if (digits == 0 || unit.size() > 1 || (unit.size() == 1 && units.find(unit[0]) == std::string::npos)) {
        return malformed;
    }
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const unsigned digit = static_cast<unsigned>(value[i] - '0');
        if (number > (UINT64_MAX - digit) / 10) return too_large;
        number = number * 10 + digit;
    }
    const unsigned shift = unit.empty() ? 0 : 10 * (1 + static_cast<unsigned>(units.find(unit[0])) / 2);
    if (number > UINT64_MAX >> shift) return too_large;
    if (maximum && number == 0) return "the maximum heap size cannot be zero";
    bytes = number << shift;
    return nullptr;
}

const char* heapSizeFault(const std::string& value, bool maximum) {
    std::uint64_t bytes = 0;
    return value.empty() ? nullptr : parseSize(value, maximum, bytes);
}

std::string joinedClassPath(const std::vector<std::string>& entries) {
    std::string class_path;
    for (const std::string& entry : entries) {
        if (!class_path.empty()) class_path += platform::conventions().list_separator;
        class_path += entry;
    }
    return class_path;
}

void appendArgumentFileElement(std::string& out, const std::string& element) {
    // Inside quotes java takes a backslash as an escape and a line end as the
    // element's end: both are written as escapes.
    out += '"';
    for (const char c : element) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    out += "\"\n";
}

std::string javaCommandText(const std::string& program, const std::string& options, const std::string& class_path,
                            const std::string& tail) {
    std::string command;
    appendQuotedArgument(command, program);
    if (!options.empty()) command += ' ' + options;
    if (!class_path.empty()) {
        command += " -cp ";
        appendQuotedArgument(command, class_path);
    }
    // Appended in place, not copied: with thousands of jars the command is the largest string.
    command += ' ';
    command += tail;
    return command;
}

std::string argumentFileText(const std::string& options, const std::string& class_path) {
    std::string content;
    for (const std::string& option : splitArguments(options)) appendArgumentFileElement(content, option);
    if (!class_path.empty()) {
        appendArgumentFileElement(content, "-cp");
        appendArgumentFileElement(content, class_path);
    }
    return content;
}

std::string argumentFileCommandText(const std::string& program, const std::string& reference,
                                    const std::string& tail) {
    std::string command;
    appendQuotedArgument(command, program);
    command += ' ';
    appendQuotedArgument(command, '@' + reference);
    command += ' ';
    command += tail;
    return command;
}

ScopedArgumentFile::~ScopedArgumentFile() {
    if (created_) platform::removeArgumentFile(file_);
}

bool ScopedArgumentFile::create(const std::string& content, std::string& error) {
    created_ = platform::createArgumentFile(content, file_, error);
    return created_;
}
