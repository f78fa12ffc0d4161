#include "cache/fingerprint.hpp"

#include <cstring>

namespace {

const std::uint64_t kFnvPrime = 0x100000001b3ull;
// Odd, and its bits spread (2^64 over the golden ratio): a product moves every bit up.
const std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;

}  // namespace

std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t hash) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= kFnvPrime;
    }
    return hash;
}

std::string hex64(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[i] = digits[value & 15];
    return text;
}

void Fingerprint::add(const std::string& field) {
    mix(field.size());
    std::size_t at = 0;
    for (std::uint64_t word = 0; at + 8 <= field.size(); at += 8) {
        std::memcpy(&word, field.data() + at, 8);
        mix(word);
    }
    if (at == field.size()) return;
    std::uint64_t last = 0;  // filled up with zeros: the length tells them apart
    std::memcpy(&last, field.data() + at, field.size() - at);
    mix(last);
}

// The high half folded down after the product, which moves bits up only.
void Fingerprint::mix(std::uint64_t word) {
    hash_ = (hash_ ^ word) * kMultiplier;
    hash_ ^= hash_ >> 32;
}
