// A jar's manifest found through the zip file's central directory, inflated
// when it is compressed, and its Class-Path followed from jar to jar.
#include "cache/jarManifest.hpp"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "cache/paths.hpp"

namespace {

using Bytes = const unsigned char*;

Bytes bytes(const std::string& text) { return reinterpret_cast<Bytes>(text.data()); }
std::uint32_t le16(Bytes p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(Bytes p) { return le16(p) | le16(p + 2) << 16; }
std::uint64_t le64(Bytes p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

// True when [offset, offset + length) lies in [0, end), without overflowing.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t end) {
    return offset <= end && length <= end - offset;
}

bool readExactly(const JarReader& read, std::uint64_t offset, std::size_t length, std::string& out) {
    out.clear();
    return read(offset, length, out) && out.size() == length;
}

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameLetters(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (lowerCase(a[i]) != lowerCase(b[i])) return false;
    }
    return true;
}

// Deflate (RFC 1951), decoded a bit at a time with canonical Huffman codes: a
// manifest is small, and this is short enough to check by reading. Every
// read is bounded by the input and every write by the cap.
class Inflater {
public:
    Inflater(const std::string& in, std::size_t cap, std::string& out) : in_(in), cap_(cap), out_(out) {}

    bool run() {
        unsigned last = 0;
        unsigned type = 0;
        do {
            if (!bits(1, last) || !bits(2, type)) return false;
            const bool done = type == 0 ? stored() : type == 1 ? fixed() : type == 2 && dynamic();
            if (!done) return false;
        } while (last == 0);
        return true;
    }

private:
    static constexpr int max_bits = 15;
    struct Huffman {
        std::uint16_t count[max_bits + 1];  // how many codes have each length
        std::uint16_t symbol[288];          // the symbols in the order of their codes
    };

    bool bits(int need, unsigned& value) {
        while (held_ < need) {
            if (at_ == in_.size()) return false;
            buffer_ |= std::uint32_t(static_cast<unsigned char>(in_[at_++])) << held_;
            held_ += 8;
        }
        value = buffer_ & ((1u << need) - 1);
        buffer_ >>= need;
        held_ -= need;
        return true;
    }

    // False when the lengths over-subscribe the code. An incomplete code is
    // let through: its unused codes fail when they are met.
    static bool build(Huffman& code, const std::uint8_t* lengths, int n) {
        std::fill(std::begin(code.count), std::end(code.count), 0);
        for (int i = 0; i < n; ++i) code.count[lengths[i]]++;
        int left = 1;
        for (int length = 1; length <= max_bits; ++length) {
            left = left * 2 - code.count[length];
            if (left < 0) return false;
        }
        std::uint16_t next[max_bits + 1] = {0, 0};
        for (int length = 1; length < max_bits; ++length) next[length + 1] = next[length] + code.count[length];
        for (int i = 0; i < n; ++i) {
            if (lengths[i] != 0) code.symbol[next[lengths[i]]++] = std::uint16_t(i);
        }
        return true;
    }

    bool decode(const Huffman& code, unsigned& symbol) {
        int value = 0;  // the bits read so far, first bit most significant
        int first = 0;  // the first code of the current length
        int index = 0;  // its place in code.symbol
        for (int length = 1; length <= max_bits; ++length) {
            unsigned bit = 0;
            if (!bits(1, bit)) return false;
            value |= int(bit);
            const int count = code.count[length];
            if (value - first < count) {
                symbol = code.symbol[index + value - first];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return false;
    }

    bool stored() {
        buffer_ = 0;  // the block's length starts at the next byte
        held_ = 0;
        if (in_.size() - at_ < 4) return false;
        const std::size_t length = le16(bytes(in_) + at_);
        if ((length ^ le16(bytes(in_) + at_ + 2)) != 0xffff) return false;
        at_ += 4;
        if (in_.size() - at_ < length || cap_ - out_.size() < length) return false;
        out_.append(in_, at_, length);
        at_ += length;
        return true;
    }

    bool fixed() {
        std::uint8_t lengths[288 + 30];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 288 + 30, 5);
        Huffman literals;
        Huffman distances;
        return build(literals, lengths, 288) && build(distances, lengths + 288, 30) && codes(literals, distances);
    }

    bool dynamic() {
        unsigned literal_count = 0;
        unsigned distance_count = 0;
        unsigned length_count = 0;
        if (!bits(5, literal_count) || !bits(5, distance_count) || !bits(4, length_count)) return false;
        literal_count += 257;
        distance_count += 1;
        length_count += 4;
        if (literal_count > 286 || distance_count > 30) return false;

        static const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::uint8_t length_lengths[19] = {};
        for (unsigned i = 0; i < length_count; ++i) {
            unsigned length = 0;
            if (!bits(3, length)) return false;
            length_lengths[order[i]] = std::uint8_t(length);
        }
        Huffman length_code;
        if (!build(length_code, length_lengths, 19)) return false;

        std::uint8_t lengths[286 + 30] = {};
        const unsigned total = literal_count + distance_count;
        for (unsigned i = 0; i < total;) {
            unsigned symbol = 0;
            if (!decode(length_code, symbol)) return false;
            if (symbol < 16) {
                lengths[i++] = std::uint8_t(symbol);
                continue;
            }
            unsigned repeat = 0;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0 || !bits(2, repeat)) return false;
                value = lengths[i - 1];
                repeat += 3;
            } else if (symbol == 17) {
                if (!bits(3, repeat)) return false;
                repeat += 3;
            } else {
                if (!bits(7, repeat)) return false;
                repeat += 11;
            }
            if (total - i < repeat) return false;
            while (repeat-- > 0) lengths[i++] = value;
        }
        if (lengths[256] == 0) return false;  // a block that could never end
        Huffman literals;
        Huffman distances;
        return build(literals, lengths, int(literal_count)) &&
               build(distances, lengths + literal_count, int(distance_count)) && codes(literals, distances);
    }

    bool codes(const Huffman& literals, const Huffman& distances) {
        static const std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const std::uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            unsigned symbol = 0;
            if (!decode(literals, symbol)) return false;
            if (symbol < 256) {
                if (out_.size() == cap_) return false;
                out_.push_back(char(symbol));
                continue;
            }
            if (symbol == 256) return true;
            symbol -= 257;
            unsigned extra = 0;
            unsigned code = 0;
            if (symbol >= 29 || !bits(length_extra[symbol], extra)) return false;
            const std::size_t length = length_base[symbol] + extra;
            if (!decode(distances, code) || code >= 30 || !bits(distance_extra[code], extra)) return false;
            const std::size_t distance = distance_base[code] + extra;
            if (distance > out_.size() || cap_ - out_.size() < length) return false;
            for (std::size_t i = 0; i < length; ++i) {
                const char byte = out_[out_.size() - distance];
                out_.push_back(byte);
            }
        }
    }

    const std::string& in_;
    const std::size_t cap_;
    std::string& out_;
    std::size_t at_ = 0;
    std::uint32_t buffer_ = 0;  // bits read from the input and not used yet, the next one lowest
    int held_ = 0;              // how many
};

const std::uint32_t local_signature = 0x04034b50;
const std::uint32_t central_signature = 0x02014b50;
const std::uint32_t end_signature = 0x06054b50;
const std::uint32_t zip64_end_signature = 0x06064b50;
const std::uint32_t zip64_locator_signature = 0x07064b50;
const std::size_t local_size = 30;
const std::size_t central_size = 46;
const std::size_t end_size = 22;
const std::size_t zip64_end_size = 56;
const std::size_t zip64_locator_size = 20;
const std::uint32_t zip64_marker = 0xffffffff;

struct Directory {
    std::uint64_t start = 0;  // of the central directory in the file
    std::uint64_t size = 0;
    std::uint64_t base = 0;  // where the archive starts in the file (after a stub): offsets count from there
};

// The central directory that the end record at `at` describes; false when
// that record cannot be the real one.
bool directoryOf(const JarReader& read, std::uint64_t at, Bytes end, Directory& directory) {
    std::uint64_t size = le32(end + 12);
    std::uint64_t offset = le32(end + 16);
    std::uint64_t directory_end = at;
    std::string record;
    if ((le16(end + 10) == 0xffff || size == zip64_marker || offset == zip64_marker) && at >= zip64_locator_size &&
        readExactly(read, at - zip64_locator_size, zip64_locator_size, record) &&
        le32(bytes(record)) == zip64_locator_signature) {
        directory_end = le64(bytes(record) + 8);
        if (!within(directory_end, zip64_end_size, at - zip64_locator_size) ||
            !readExactly(read, directory_end, zip64_end_size, record) || le32(bytes(record)) != zip64_end_signature) {
            return false;
        }
        size = le64(bytes(record) + 40);
        offset = le64(bytes(record) + 48);
    }
    if (size > directory_end || offset > directory_end - size) return false;
    directory.start = directory_end - size;
    directory.size = size;
    directory.base = directory.start - offset;
    return size == 0 ||
           (readExactly(read, directory.start, 4, record) && le32(bytes(record)) == central_signature);
}

bool findDirectory(const JarReader& read, std::uint64_t jar_size, Directory& directory) {
    if (jar_size < end_size) return false;
    // The end record may be followed by a comment of up to 65,535 bytes.
    const std::size_t tail_size = std::size_t(std::min<std::uint64_t>(jar_size, end_size + 0xffff));
    const std::uint64_t tail_start = jar_size - tail_size;
    std::string tail;
    if (!readExactly(read, tail_start, tail_size, tail)) return false;
    const Bytes p = bytes(tail);
    // The last record that describes a directory wins: a comment may hold
    // the signature too.
    for (std::size_t i = tail_size - end_size + 1; i-- > 0;) {
        if (le32(p + i) == end_signature && i + end_size + le16(p + i + 20) <= tail_size &&
            directoryOf(read, tail_start + i, p + i, directory)) {
            return true;
        }
    }
    return false;
}

// The central directory read through one buffer, so that a jar of many
// entries costs few reads.
class Window {
public:
    Window(const JarReader& read, std::uint64_t end) : read_(read), end_(end) {}

    // [offset, offset + length) of the file; null when it is not all there.
    Bytes at(std::uint64_t offset, std::size_t length) {
        if (!within(offset, length, end_)) return nullptr;
        if (offset < start_ || !within(offset - start_, length, buffer_.size())) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(std::max(length, chunk), end_ - offset));
            start_ = offset;
            if (!readExactly(read_, offset, want, buffer_)) {
                buffer_.clear();
                return nullptr;
            }
        }
        return bytes(buffer_) + (offset - start_);
    }

private:
    static constexpr std::size_t chunk = 64 * 1024;
    const JarReader& read_;
    const std::uint64_t end_;
    std::uint64_t start_ = 0;
    std::string buffer_;
};

struct Entry {
    std::uint32_t flags = 0;
    std::uint32_t method = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of its local header
};

// A central header's sizes and offset, those that do not fit in 32 bits taken
// from its ZIP64 extra field.
bool entryOf(Bytes header, Entry& entry) {
    entry.flags = le16(header + 8);
    entry.method = le16(header + 10);
    entry.compressed = le32(header + 20);
    entry.size = le32(header + 24);
    entry.offset = le32(header + 42);
    Bytes extra = header + central_size + le16(header + 28);
    const Bytes extra_end = extra + le16(header + 30);
    while (extra_end - extra >= 4) {
        const std::uint32_t id = le16(extra);
        const std::ptrdiff_t length = le16(extra + 2);
        extra += 4;
        if (extra_end - extra < length) return false;
        if (id == 1) {
            Bytes value = extra;
            for (std::uint64_t* field : {&entry.size, &entry.compressed, &entry.offset}) {
                if (*field != zip64_marker) continue;
                if (extra + length - value < 8) return false;
                *field = le64(value);
                value += 8;
            }
            return true;
        }
        extra += length;
    }
    return entry.size != zip64_marker && entry.compressed != zip64_marker && entry.offset != zip64_marker;
}

const char manifest_name[] = "META-INF/MANIFEST.MF";

// The manifest's entry: the one of exactly that name, or else the first that
// differs only in case, as the JDK looks it up. False when the directory is
// malformed.
bool findManifest(const JarReader& read, const Directory& directory, bool& found, Entry& entry) {
    found = false;
    const std::uint64_t end = directory.start + directory.size;
    const std::size_t name_size = sizeof manifest_name - 1;
    Window window(read, end);
    for (std::uint64_t at = directory.start; at < end;) {
        Bytes header = window.at(at, central_size);
        if (header == nullptr || le32(header) != central_signature) return false;
        const std::size_t name_length = le16(header + 28);
        const std::size_t length = central_size + name_length + le16(header + 30) + le16(header + 32);
        header = window.at(at, length);
        if (header == nullptr) return false;
        const char* name = reinterpret_cast<const char*>(header + central_size);
        if (name_length == name_size && sameLetters(name, manifest_name, name_size)) {
            const bool exact = std::equal(name, name + name_size, manifest_name);
            if (exact || !found) {
                if (!entryOf(header, entry)) return false;
                found = true;
            }
            if (exact) return true;
        }
        at += length;
    }
    return true;
}

bool readManifest(const JarReader& read, std::uint64_t jar_size, const Directory& directory, const Entry& entry,
                  std::string& text) {
    const bool encrypted = (entry.flags & 1) != 0;
    if (encrypted || entry.compressed > max_manifest_size || entry.size > max_manifest_size) return false;
    if (!within(directory.base, entry.offset, jar_size)) return false;
    const std::uint64_t at = directory.base + entry.offset;
    std::string local;
    if (!within(at, local_size, jar_size) || !readExactly(read, at, local_size, local) ||
        le32(bytes(local)) != local_signature) {
        return false;
    }
    // The local header's name and extra field need not be the central one's.
    const std::uint64_t skip = local_size + le16(bytes(local) + 26) + le16(bytes(local) + 28);
    if (!within(at, skip, jar_size) || !within(at + skip, entry.compressed, jar_size)) return false;
    std::string data;
    if (!readExactly(read, at + skip, std::size_t(entry.compressed), data)) return false;
    if (entry.method == 0) {
        if (entry.compressed != entry.size) return false;
        text = std::move(data);
        return true;
    }
    text.clear();
    return entry.method == 8 && Inflater(data, max_manifest_size, text).run();
}

// A main-section attribute line: a Class-Path one sets value, and a later one
// wins, as in the JDK's reading of a manifest.
bool attribute(const std::string& line, std::string& value) {
    static const char name[] = "Class-Path";
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || line.compare(colon, 2, ": ") != 0) return false;
    if (colon == sizeof name - 1 && sameLetters(line.data(), name, colon)) value = line.substr(colon + 2);
    return true;
}

// The Class-Path value of the manifest's main section, empty when there is
// none. Lines end with CR LF, LF or CR; one that starts with a blank
// continues the line before it; the main section ends at the first empty
// line. A last line without its end still counts.
bool classPathValue(const std::string& text, std::string& value) {
    value.clear();
    std::string line;
    bool pending = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::size_t start = at;
        at = end;
        if (at < text.size() && text[at] == '\r') ++at;
        if (at < text.size() && text[at] == '\n') ++at;
        if (end == start) break;
        if (text[start] == ' ') {
            if (!pending) return false;
            line.append(text, start + 1, end - start - 1);
            continue;
        }
        if (pending && !attribute(line, value)) return false;
        line.assign(text, start, end - start);
        pending = true;
    }
    return !pending || attribute(line, value);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }


// A scheme (RFC 3986: a letter, then letters, digits, '+', '-' or '.') and
// a colon. A drive letter reads as one too.
bool hasScheme(const std::string& entry) {
    if (entry.empty() || !isLetter(entry[0])) return false;
    for (const char c : entry) {
        if (c == ':') return true;
        if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// The file an entry of jar's manifest names. False for an entry with a URL
// scheme (file:, http:, a drive letter): manifests name their jars by path,
// and a URL is left out rather than guessed at. '..' stays as written: the
// path is the text the JVM is given, not a resolved one.
bool resolve(const std::string& jar, const std::string& entry, char separator, std::string& path) {
    if (hasScheme(entry)) return false;
    std::string name = percentDecoded(entry);
    // No file is named with a NUL, and the system would read the name only up to it.
    if (name.find('\0') != std::string::npos) return false;
    std::replace(name.begin(), name.end(), '/', separator);
    if (entry[0] == '/') {
        path = name;
        return true;
    }
    const std::size_t last = jar.find_last_of(std::string{'/', separator});
    path = last == std::string::npos ? name : jar.substr(0, last + 1) + name;
    return true;
}

}  // namespace

bool manifestClassPath(const JarReader& read, std::uint64_t jar_size, std::vector<std::string>& entries) {
    entries.clear();
    Directory directory;
    Entry entry;
    bool found = false;
    std::string text;
    std::string value;
    if (!findDirectory(read, jar_size, directory) || !findManifest(read, directory, found, entry)) return false;
    if (!found) return true;
    if (!readManifest(read, jar_size, directory, entry, text) || !classPathValue(text, value)) return false;
    // The JDK splits the value as a StringTokenizer does by default: at
    // blanks, tabs and form feeds (line ends are gone by now).
    static const char blanks[] = " \t\f";
    for (std::size_t at = value.find_first_not_of(blanks); at != std::string::npos;
         at = value.find_first_not_of(blanks, at)) {
        const std::size_t end = std::min(value.find_first_of(blanks, at), value.size());
        entries.push_back(value.substr(at, end - at));
        at = end;
    }
    return true;
}

std::vector<std::string> manifestJars(const std::vector<std::string>& class_path, char separator,
                                      const JarOpener& openJar, std::size_t limit) {
    std::vector<std::string> found;
    std::unordered_set<std::string> known(class_path.begin(), class_path.end());
    // Lists the new jars that jar's manifest names; false once the limit is met.
    auto follow = [&](const std::string& jar) {
        JarReader reader;
        std::uint64_t size = 0;
        std::vector<std::string> entries;
        if (!openJar(jar, reader, size) || !reader || !manifestClassPath(reader, size, entries)) return true;
        for (const std::string& entry : entries) {
            std::string path;
            if (!resolve(jar, entry, separator, path) || known.count(path) != 0) continue;
            if (found.size() == limit) return false;
            known.insert(path);
            found.push_back(path);
        }
        return true;
    };
    for (const std::string& jar : class_path) {
        if (!follow(jar)) return found;
    }
    // Each listed jar is followed once, in turn; found grows meanwhile.
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::string jar = found[i];
        if (!follow(jar)) break;
    }
    return found;
}
