// CommandLine: a program, its arguments, the wrapper options and the quoted
// command string that describes the run; plus the quoting rules shared by
// everything that writes or reads such a string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Appends element between double quotes, escaped so that the C runtime's
// argument rules give it back unchanged.
void appendQuotedArgument(std::string& out, const std::string& element);

// The elements quoted as appendQuotedArgument does, separated by blanks.
std::string quotedElements(const std::vector<std::string>& elements);

// Appends text escaped to stand inside a double-quoted section, where the
// C runtime's rules read it back unchanged; quote_follows: a double quote
// comes right after it.
void appendEscapedInQuotes(std::string& out, const std::string& text, bool quote_follows);

// Whether position pos of a text lies inside a double-quoted section, by the
// C runtime's rules.
bool insideQuotes(const std::string& text, std::size_t pos);

// Cuts a text into elements with the C runtime's rules for arguments; a
// command string gives its program first.
std::vector<std::string> splitArguments(const std::string& text);

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
    virtual ~CommandLine();

    virtual int execute();
    virtual void processArg(const char* arg);
    virtual std::string buildCommand();

    void setProgram(const char* text);
    void parseArgs(const char* program_text, int count, const char* const* arg_texts);
    // Prints the command when verbose; returns whether it is to run (execution
    // enabled).
    bool announceCommand(std::string command);
    int runCommand(std::string command);

    const std::string& getProgram() const { return program; }
    int32_t getNumOfArgs() const { return num_of_args; }
    int32_t getSizeOfArgArray() const { return size_of_arg_array; }
    const std::string& getArg(int32_t i) const { return args[i]; }
    bool isVerbose() const { return verbose; }
    bool isExecEnabled() const { return exec_enabled; }

protected:
    // Runs the command as runCommand does, a failure reported and its status
    // -1; false, with nothing reported but the system's reason, when the
    // system finds the command too long to start.
    bool runUnlessTooLong(const std::string& command, int& status, std::string& reason);
    // The documented line, then the system's reason when there is one; -1.
    int reportLaunchFailure(const std::string& command, const std::string& reason);

    FILE* out_stream;
    FILE* err_stream;
    std::string program;
    int32_t num_of_args;
    int32_t size_of_arg_array;
    std::unique_ptr<std::string[]> args;
    bool report_errors;
    bool verbose;
    bool exec_enabled;
    bool wait_for_exit;
    bool hide_window;
    // Called with the id of the process that becomes java, before it runs.
    std::function<void(std::uint64_t java_id)> on_java_start;
    // Called once this process has made its JVM (in process).
    std::function<void()> on_java_created;
};
