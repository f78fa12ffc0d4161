// Hashing for the start-up cache's names: FNV-1a with 64 bits, written as
// sixteen hexadecimal digits. Shared by the directory (its own files' tags)
// and the launch side (a configuration's name), and depending on neither.
#pragma once

#include <cstdint>
#include <string>

const std::uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;

// FNV-1a with 64 bits, continued from hash.
std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t hash = fnv1a64_offset_basis);

// Sixteen lower-case hexadecimal digits.
std::string hex64(std::uint64_t value);

// Fields hashed in order, each preceded by its length, so that moving bytes
// from one field to the next changes the result.
class Fingerprint {
public:
    void add(const std::string& field);
    void add(std::uint64_t number);
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = fnv1a64_offset_basis;
};
