#include "cache/nfs4AccessList.hpp"

#include <cstdint>

namespace {

const std::uint32_t kAllow = 0;
// READ_DATA, READ_NAMED_ATTRS, EXECUTE, READ_ATTRIBUTES, READ_ACL, SYNCHRONIZE.
const std::uint32_t kReadingRights = 0x001200A9;
const std::uint32_t kInheritOnly = 0x8;  // for what is made inside, not the directory itself
const std::uint32_t kInheritable = 0x1 | 0x2 | kInheritOnly;  // FILE_INHERIT, DIRECTORY_INHERIT
const std::size_t kWord = 4;
const std::size_t kSmallestEntry = 4 * kWord;  // type, flags, mask and an empty who

// Reads XDR's words and strings in order; false once the bytes run out.
class XdrReader {
public:
    explicit XdrReader(const std::string& bytes) : bytes_(bytes) {}

    bool word(std::uint32_t& value) {
        if (left() < kWord) return false;
        value = 0;
        for (std::size_t i = 0; i < kWord; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += kWord;
        return true;
    }

    bool text(std::string& value) {
        std::uint32_t length = 0;
        if (!word(length)) return false;
        const std::uint64_t padded = (std::uint64_t{length} + kWord - 1) / kWord * kWord;
        if (padded > left()) return false;
        value.assign(bytes_, at_, length);
        at_ += static_cast<std::size_t>(padded);
        return true;
    }

    std::size_t left() const { return bytes_.size() - at_; }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

Nfs4Writers nfs4Writers(const std::string& list, bool directory) {
    Nfs4Writers writers;
    XdrReader reader(list);
    std::uint32_t count = 0;
    // A count that the bytes cannot hold is refused before anything is read.
    if (!reader.word(count) || count > reader.left() / kSmallestEntry) {
        writers.malformed =
            "an NFSv4 list whose " + std::to_string(list.size()) + " bytes cannot hold its count of entries";
        return writers;
    }
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        std::uint32_t mask = 0;
        std::string who;
        if (!reader.word(type) || !reader.word(flags) || !reader.word(mask) || !reader.text(who)) {
            writers.malformed = "an NFSv4 list cut short in entry " + std::to_string(entry + 1) + " of " +
                                std::to_string(count);
            return writers;
        }
        if (type != kAllow || (mask & ~kReadingRights) == 0 || who == "OWNER@") continue;
        if (directory && (flags & kInheritable) != 0) writers.inherited = true;
        if (directory && (flags & kInheritOnly) != 0) continue;
        (who == "GROUP@" ? writers.group : writers.others) = true;
    }
    if (reader.left() != 0) writers.malformed = "an NFSv4 list with bytes past its last entry";
    return writers;
}
