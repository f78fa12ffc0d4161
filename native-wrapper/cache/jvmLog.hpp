// What the proving JVM tells the cache in its class-path log, each line
// decorated with its tags, bracketed and padded: "[class,path] text".
#pragma once

#include <string>
#include <vector>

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
