// NFSv4 access lists for the tests, written as nfs4_getfacl prints them
// (TYPE:FLAGS:WHO:RIGHTS, one letter a flag or a right) and encoded as an
// NFSv4 mount shows them (system.nfs4_acl: XDR, big-endian words).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unit {

// A 32-bit XDR word.
inline std::string xdrWord(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// An XDR string: its length, then its bytes padded to a multiple of 4.
inline std::string xdrText(const std::string& text) {
    return xdrWord(static_cast<std::uint32_t>(text.size())) + text + std::string((4 - text.size() % 4) % 4, '\0');
}

// The bits that the letters of text stand for, by the table of pairs.
inline std::uint32_t nfs4Bits(const std::string& text, const std::vector<std::pair<char, std::uint32_t>>& table) {
    std::uint32_t bits = 0;
    for (const char letter : text) {
        bool known = false;
        for (const auto& pair : table) {
            if (pair.first == letter) bits |= pair.second;
            known = known || pair.first == letter;
        }
        EXPECT_TRUE(known) << "no such letter: " << letter;
    }
    return bits;
}

// One entry, such as "A::OWNER@:rwaDxtTcCy" or "A:fdi:GROUP@:rwax".
inline std::string nfs4Entry(const std::string& text) {
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    const std::size_t last = text.rfind(':');
    const std::string type = text.substr(0, first);
    const std::uint32_t kinds = nfs4Bits(type, {{'A', 0}, {'D', 1}, {'U', 2}, {'L', 3}});
    const std::uint32_t flags = nfs4Bits(text.substr(first + 1, second - first - 1),
                                         {{'f', 0x1}, {'d', 0x2}, {'n', 0x4}, {'i', 0x8}, {'S', 0x10}, {'F', 0x20},
                                          {'g', 0x40}});
    const std::uint32_t rights = nfs4Bits(text.substr(last + 1),
                                          {{'r', 0x1}, {'w', 0x2}, {'a', 0x4}, {'n', 0x8}, {'N', 0x10}, {'x', 0x20},
                                           {'D', 0x40}, {'t', 0x80}, {'T', 0x100}, {'d', 0x10000}, {'c', 0x20000},
                                           {'C', 0x40000}, {'o', 0x80000}, {'y', 0x100000}});
    EXPECT_EQ(type.size(), 1u) << text;
    return xdrWord(kinds) + xdrWord(flags) + xdrWord(rights) + xdrText(text.substr(second + 1, last - second - 1));
}

// A whole list: its count, then its entries.
inline std::string nfs4List(const std::vector<std::string>& entries) {
    std::string list = xdrWord(static_cast<std::uint32_t>(entries.size()));
    for (const std::string& entry : entries) list += nfs4Entry(entry);
    return list;
}

}  // namespace unit
