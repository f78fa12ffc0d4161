#include "cache/fingerprint.hpp"

namespace {

const std::uint64_t kFnvPrime = 0x100000001b3ull;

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
    add(static_cast<std::uint64_t>(field.size()));
    hash_ = fnv1a64(field, hash_);
}

void Fingerprint::add(std::uint64_t number) {
    // Its eight bytes, least significant first, as fnv1a64 would take them.
    for (int i = 0; i < 8; ++i) {
        hash_ ^= (number >> (8 * i)) & 0xff;
        hash_ *= kFnvPrime;
    }
}
