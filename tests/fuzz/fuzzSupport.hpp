// What the fuzz targets share: the input cut into texts, a run of the core
// against the fake platform with its output kept in memory and a fatal error
// caught, and the check that stops the fuzzer with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fakePlatform.hpp"

namespace fuzz {

// The input cut at its NUL bytes: no text holds a NUL, as no C string can.
std::vector<std::string> texts(const uint8_t* data, std::size_t size);

// The first byte of a text, 0 for an empty one: small choices of the input.
unsigned choice(const std::string& text);

// Starts an input from scratch: the fake platform reset to the conventions
// that the choice's lowest bit names, and a fatal error thrown, not exiting.
fake::Os resetFake(unsigned choice);

struct Run {
    std::string out;
    std::string err;
    bool exited;      // ended by a fatal error
    int exit_status;  // its status
};

// Runs body with standard output and standard error written to memory (the
// sanitizers and libFuzzer write to the file descriptor, not through these).
Run run(const std::function<void()>& body);

// True when the run ended with status -1 and standard error ends with one
// line of a documented fatal error.
bool endedByFatalError(const Run& run);

// Stops the fuzzer with what failed when condition is false.
void check(bool condition, const char* rule, const std::string& detail = std::string());

// Every element of the vector, quoted as in a message.
std::string show(const std::vector<std::string>& elements);

}  // namespace fuzz
