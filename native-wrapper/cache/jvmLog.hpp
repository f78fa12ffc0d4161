// What the JVMs the cache starts tell it in their logs: the class loading
// of a recording JVM (before Java 18), and the class-path log of the proving
// JVM, each line decorated in the JVM's own fixed order, bracketed and
// padded: "[7316] text", "[class,path] text". A log is shared by the JVMs of
// one run (a tool may start JVMs of its own with the same options), so its
// lines count only for the JVM they name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The lines of a log decorated with the pid alone ("[ID] text") that the
// JVM of process id wrote, without their decoration.
std::string linesOfProcess(const std::string& log, std::uint64_t id);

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
