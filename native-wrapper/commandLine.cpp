#include "commandLine.hpp"

#include <cassert>
#include <cstring>

#include "platform/platform.hpp"
#include "wrapperOptions.hpp"

namespace {

const int32_t kInitialArgCapacity = 16;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Where a run of characters that stand for themselves ends: at a backslash
// or a double quote, and outside quotes at a blank.
std::size_t plainRunEnd(const std::string& text, std::size_t i, std::size_t end) {
    while (i < end && text[i] != '\\' && text[i] != '"' && !isBlank(text[i])) ++i;
    return i;
}

// The first c in text from i on, or limit.
std::size_t findBefore(const std::string& text, char c, std::size_t i, std::size_t limit) {
    const void* found = i < limit ? std::memchr(text.data() + i, c, limit - i) : nullptr;
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : limit;
}

// The same inside quotes, where the builder puts every element (and the
// cache's records every path): searched as memchr searches, many bytes at a
// time. quote holds where the next double quote stands once looked for.
std::size_t quotedRunEnd(const std::string& text, std::size_t i, std::size_t end, std::size_t& quote) {
    if (quote <= i) quote = findBefore(text, '"', i, end);
    return findBefore(text, '\\', i, quote);
}

// Reads an element by the C runtime's rules from i up to an unquoted blank
// or end, appending what it stands for to arg; quoted carries whether a
// double-quoted section is open. Returns the position where it stopped.
std::size_t readElement(const std::string& text, std::size_t i, std::size_t end, std::string& arg, bool& quoted) {
    std::size_t quote = 0;
    while (i < end) {
        // Plain characters are taken a run at a time: a class path has thousands.
        const std::size_t plain = i;
        i = quoted ? quotedRunEnd(text, i, end, quote) : plainRunEnd(text, i, end);
        arg.append(text, plain, i - plain);
        if (i == end || (!quoted && isBlank(text[i]))) break;
        std::size_t backslashes = 0;
        while (i < end && text[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i < end && text[i] == '"') {
            arg.append(backslashes / 2, '\\');
            if (backslashes % 2 == 1) {
                arg += '"';
                ++i;
            } else if (quoted && i + 1 < end && text[i + 1] == '"') {
                arg += '"';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        arg.append(backslashes, '\\');
    }
    return i;
}

// The number of backslashes right before position end of text.
std::size_t backslashesBefore(const std::string& text, std::size_t end) {
    std::size_t count = 0;
    while (count < end && text[end - 1 - count] == '\\') ++count;
    return count;
}

std::size_t skipBlanks(const std::string& text, std::size_t i) {
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

}  // namespace

void appendEscapedInQuotes(std::string& out, const std::string& text, bool quote_follows) {
    // Whole runs between quotes are copied at once: a class path of thousands
    // of jars holds no quote at all.
    std::size_t start = 0;
    for (std::size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', start)) {
        out.append(text, start, quote - start);
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(backslashesBefore(text, quote) + 1, '\\');
        out += '"';
        start = quote + 1;
    }
    out.append(text, start, std::string::npos);
    // Backslashes before a closing quote are doubled.
    if (quote_follows) out.append(backslashesBefore(text, text.size()), '\\');
}

void appendQuotedArgument(std::string& out, const std::string& element) {
    out += '"';
    appendEscapedInQuotes(out, element, true);
    out += '"';
}

std::string quotedElements(const std::vector<std::string>& elements) {
    std::string text;
    for (const std::string& element : elements) {
        if (!text.empty()) text += ' ';
        appendQuotedArgument(text, element);
    }
    return text;
}

bool insideQuotes(const std::string& text, std::size_t pos) {
    bool quoted = false;
    std::string ignored;
    for (std::size_t i = skipBlanks(text, 0); i < pos; i = skipBlanks(text, i)) {
        quoted = false;
        i = readElement(text, i, pos, ignored, quoted);
    }
    return quoted;
}

std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> elements;
    for (std::size_t i = skipBlanks(text, 0); i < text.size(); i = skipBlanks(text, i)) {
        bool quoted = false;
        elements.emplace_back();
        i = readElement(text, i, text.size(), elements.back(), quoted);
    }
    return elements;
}

CommandLine::CommandLine()
    : out_stream(stdout),
      err_stream(stderr),
      num_of_args(0),
      size_of_arg_array(kInitialArgCapacity),
      args(std::make_unique<std::string[]>(kInitialArgCapacity)),
      report_errors(true),
      verbose(false),
      exec_enabled(true),
      wait_for_exit(true),
      hide_window(true) {}

CommandLine::~CommandLine() = default;

void CommandLine::setProgram(const char* text) {
    program = text;
}

void CommandLine::parseArgs(const char* program_text, int count, const char* const* arg_texts) {
    setProgram(program_text);
    for (int i = 0; i < count; ++i) processArg(arg_texts[i]);
}

void CommandLine::processArg(const char* arg) {
    const std::string text = arg;
    if (text == wrapper_verbose_option) {
        verbose = true;
        return;
    }
    if (text == wrapper_disable_exec_option) {
        exec_enabled = false;
        return;
    }
    assert(num_of_args <= size_of_arg_array);
    if (num_of_args == size_of_arg_array) {
        const int32_t capacity = 2 * num_of_args;
        auto grown = std::make_unique<std::string[]>(capacity);
        for (int32_t i = 0; i < num_of_args; ++i) grown[i] = std::move(args[i]);
        args = std::move(grown);
        size_of_arg_array = capacity;
    }
    args[num_of_args++] = text;
}

std::string CommandLine::buildCommand() {
    // The program is quoted like every element: for a Windows path, which
    // holds no double quote and ends in no backslash, that changes no byte.
    std::string command;
    appendQuotedArgument(command, program);
    command += ' ';
    for (int32_t i = 0; i < num_of_args; ++i) {
        appendQuotedArgument(command, args[i]);
        command += ' ';
    }
    return command;
}

bool CommandLine::announceCommand(std::string command) {
    if (verbose) std::fprintf(out_stream, "%s\n", command.c_str());
    return exec_enabled;
}

int CommandLine::execute() {
    const std::string command = buildCommand();
    if (!announceCommand(command)) return 0;
    return runCommand(command);
}

int CommandLine::runCommand(std::string command) {
    int status = 0;
    std::string reason;
    if (!runUnlessTooLong(command, status, reason)) status = reportLaunchFailure(command, reason);
    return status;
}

bool CommandLine::runUnlessTooLong(const std::string& command, int& status, std::string& reason) {
    // Our lines come before the child's, also where Windows buffers redirected output.
    std::fflush(out_stream);
    std::fflush(err_stream);
    switch (platform::runProcess(command, hide_window, wait_for_exit, status, reason, on_java_start)) {
    case platform::Run::kRan:
        return true;
    case platform::Run::kFailed:
        status = reportLaunchFailure(command, reason);
        return true;
    case platform::Run::kTooLong:
        break;
    }
    return false;
}

int CommandLine::reportLaunchFailure(const std::string& command, const std::string& reason) {
    if (report_errors) {
        std::fprintf(err_stream, "Error - failed to launch '%s'.\n", command.c_str());
        if (!reason.empty()) std::fprintf(err_stream, "%s\n", reason.c_str());
        std::fflush(err_stream);
    }
    return -1;
}
