// The text of a java command, shared by a launch and the start-up cache's
// builder, which both run java: the command string, the argument file that
// takes what does not fit, the class path joined, and sizes as the heap
// options take them. Nothing here knows the launcher's command lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"

// Appends one element to the text of an argument file for java (@FILE), in
// java's own syntax: quoted, escaped, one element a line.
void appendArgumentFileElement(std::string& out, const std::string& element);

// The java command: the program, the options (quoted elements), -cp and
// the class path when there is one, then tail as it stands.
std::string javaCommandText(const std::string& program, const std::string& options, const std::string& class_path,
                            const std::string& tail);

// Commands too long for the system: java reads the options and the class
// path from an argument file, the rest stays on the command line.
std::string argumentFileText(const std::string& options, const std::string& class_path);
std::string argumentFileCommandText(const std::string& program, const std::string& reference,
                                    const std::string& tail);

// The argument file of one run of java, removed with this object: once the
// child has ended, on every path. Only a file it made: a name the system
// refused may be another run's file.
class ScopedArgumentFile {
public:
    ScopedArgumentFile() = default;
    ScopedArgumentFile(const ScopedArgumentFile&) = delete;
    ScopedArgumentFile& operator=(const ScopedArgumentFile&) = delete;
    ~ScopedArgumentFile();

    bool create(const std::string& content, std::string& error);
    const std::string& reference() const { return file_.reference; }

private:
    platform::ArgumentFile file_ = {std::string(), -1};
    bool created_ = false;
};

// Why the JVM cannot read value as a heap size, or null when it can. A size
// is decimal digits with an optional unit (k, m, g or t, either case) whose
// bytes fit in 64 bits; a maximum is not zero. Empty means no heap option.
const char* heapSizeFault(const std::string& value, bool maximum);
// A size as the heap options take it, in bytes (1k is 1024); why not, or null.
const char* parseSize(const std::string& value, bool maximum, std::uint64_t& bytes);

// Class-path entries joined with the system's list separator, as -cp takes them.
std::string joinedClassPath(const std::vector<std::string>& entries);
