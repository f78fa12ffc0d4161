// What the JVMs the cache starts tell it in the logs it gives them
// (-Xlog:...:file=...), each line decorated in the JVM's own fixed order,
// bracketed and padded: "[1797191224868ms][5ms][7316][info ][cds] text".
// A log is shared by the JVMs of one run (a tool may start JVMs of its own
// with the same options), so its lines count only for the JVM they name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The decorations of a log of what a JVM did with the archive: enough to
// tell the JVM that wrote a line, by its process id and start.
extern const char* const jvm_account_decorations;

struct JvmLogLine {
    std::uint64_t time_ms;    // when, since 1970
    std::uint64_t uptime_ms;  // since the JVM started
    std::uint64_t pid;
    std::string level;
    std::string tags;
    std::string message;
};
// A line with jvm_account_decorations; false for any other.
bool parseJvmLogLine(const std::string& line, JvmLogLine& parsed);

// What the JVM of process pid, started no earlier than a second before
// start_ms (its launcher's mark) and within a minute after it, said of the
// archive it was given: true when it did not map it, with the reason it
// gave. Lines of other JVMs count for nothing, and a log that says nothing
// of a mapping (the user's own -Xlog:disable) is no refusal.
bool jvmRefusedArchive(const std::string& log, std::uint64_t pid, std::int64_t start_ms, std::string& reason);

// A line of a log decorated with its tags alone ("[class,path] text", the
// tags padded as the JVM pads them): its text, when the tags are these.
// The proving JVM's logs on its output are decorated so, all of them: the
// JVM decorates every line of an output alike.
bool taggedLine(const std::string& line, const std::string& tags, std::string& text);

// The jars a proving JVM says it checks for the archive it maps, present
// and absent, spelled as it spells them, in the order it names them, from
// its class-path log at info level, decorated with its tags. False, with the line, when a line of
// that log is none that the JVM is known to write (Java 17 to 25): what the
// cache cannot read, it does not trust.
bool jarsTheJvmChecks(const std::string& output, std::vector<std::string>& jars, std::string& unreadable);
