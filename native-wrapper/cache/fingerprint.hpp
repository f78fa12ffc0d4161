// Hashing for the start-up cache's names, written as sixteen hexadecimal
// digits: FNV-1a with 64 bits for short texts (the directory's own files'
// tags), and a fingerprint of fields for a configuration's name and its
// jars. Depending on neither side.
#pragma once

#include <cstdint>
#include <string>

const std::uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;

// FNV-1a with 64 bits, continued from hash.
std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t hash = fnv1a64_offset_basis);

// Sixteen lower-case hexadecimal digits.
std::string hex64(std::uint64_t value);

// Fields hashed in order, each preceded by its length, so that moving bytes
// from one field to the next changes the result. Eight bytes a step: a
// launch fingerprints about a hundred bytes a jar, for thousands of jars.
// Each step is one to one in the state and in its word, so a change of one
// number (a size, a time) always changes the result.
class Fingerprint {
public:
    void add(const std::string& field);
    void add(std::uint64_t number) { mix(number); }
    std::uint64_t value() const { return hash_; }

private:
    void mix(std::uint64_t word);

    std::uint64_t hash_ = fnv1a64_offset_basis;
};
