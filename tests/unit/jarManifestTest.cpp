// A jar's Class-Path and the jars it leads to: zip files built here in memory
// (stored entries, deflated ones made once with zlib, and deflate streams
// written bit by bit), read through the same reader the cache gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cache/jarManifest.hpp"

namespace {

using Strings = std::vector<std::string>;

// deflated() always names its entry with this, so every deflated test entry is the manifest.
const char kManifest[] = "META-INF/MANIFEST.MF";

// Raw deflate, zlib.compressobj(9, zlib.DEFLATED, -15): a fixed-Huffman
// block holding "Manifest-Version: 1.0\r\nClass-Path: lib/a.jar lib/b.jar\r\n\r\n".
const char kFixedBlock[] =
    "f34dcccb4c4b2d2ed10d4b2d2acecccfb35230d433e0e572ce492c2ed60d482cc9b052c8c94cd24fd4cb4a2c02b392402c5e2e5e2e00";
// The length of the text in the comment above: 23 + 33 + 2 bytes, given to the header as the
// inflated size.
const std::size_t kFixedSize = 58;
// A dynamic-Huffman block whose code lengths use all three repeat codes:
// Manifest-Version, four attributes of prose, Main-Class, a Class-Path of
// lib/dependency-01.jar to lib/dependency-30.jar in lines of 72 bytes, and a
// section for "app/".
const char kDynamicBlock[] =
    "6d924b4fc2401485f74dfa1fee52135b3b83827409c444141f81b09fd20b0c4e1fb653a0fe7a6fab12b177d973ce7ced97ce4ca57a8da5"
    "f59658943a4b43107ee03ae30295c5d81bd5140cfcc09770a120aab489215b83dd224c278f97ae33a2c8b6b39d5abdc7ea5082c9f60849"
    "0d91de40996f757a6c8e7c54aab09faef390e406134cadb2f43a6fa1adc110e6a75d6488f3b3be825d156f5ad83e3b74ce2e318db32284"
    "057dcd5ba5e9d8a8c80e29dc67479856495ec2cb1e8bb67e529f354cb28debcc944ebdb151651982ca73bf7926df26f05e95dd86607474"
    "1d634e704c57b517087fa78a4e2ad9d475a0c716376c7acba6fd262552a718b0f33b361d9e5222fd2944c0cd052b29fe49b6a4b6602505"
    "2b2938492279a2cfce5949c14a0a922452b790aca46425e5af2491ce0b5652b292f24c9248a7829594aca4ec4a12a92986dcbc177cdf13"
    "d7795609b6b799fef51c95c138045b54e83a5f";
// The inflated size given to the header for the dynamic block.
const std::size_t kDynamicSize = 991;
// Level 0: one stored block holding "Class-Path: s.jar\n".
const char kStoredBlock[] = "011200edff436c6173732d506174683a20732e6a61720a";

// Two hex digits per byte; an odd trailing digit is dropped.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// method 0 is stored and 8 is deflate, as the zip format defines; flags bit 0 marks an encrypted
// entry, which the row named encrypted sets.
struct ZipEntry {
    std::string name;
    std::string data;  // as stored
    std::uint16_t method;
    std::uint64_t size;  // inflated
    std::uint16_t flags;
};

ZipEntry stored(const std::string& name, const std::string& text) { return {name, text, 0, text.size(), 0}; }
// The inflated size is the caller's, so a test can give a header that disagrees with the real
// stream.
ZipEntry deflated(const std::string& data, std::uint64_t size) { return {kManifest, data, 8, size, 0}; }
ZipEntry manifest(const std::string& text) { return stored(kManifest, text); }

// The zip format is little-endian: put writes the low n bytes of v, least significant first.
struct Writer {
    std::string bytes;
    void u16(std::uint64_t v) { put(v, 2); }
    void u32(std::uint64_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(char(v >> (8 * i)));
    }
};

struct ZipShape {
    std::string comment;
    bool zip64 = false;  // sizes and offsets in ZIP64 fields, end records included
    std::string stub;    // bytes before the archive, as in a jar made executable
};

// Each local header carries an extra field the central one lacks, so the data
// starts where the local header alone says.
std::string zip(const std::vector<ZipEntry>& entries, const ZipShape& shape = ZipShape()) {
    Writer out;
    Writer directory;
    // In a 32-bit field, all ones means the real value is in the ZIP64 extra field.
    const std::uint64_t big = 0xffffffff;
    for (const ZipEntry& e : entries) {
        // Offsets count from the start of the archive, not of the stub: with a stub every recorded
        // offset is short by the stub's length.
        const std::uint64_t offset = out.bytes.size();
        out.u32(0x04034b50);
        // Version needed, flags, method, time and date.
        for (std::uint64_t v : {20, int(e.flags), int(e.method), 0, 0}) out.u16(v);
        out.u32(0);  // CRC-32: not read
        out.u32(e.data.size());
        out.u32(e.size);
        out.u16(e.name.size());
        // The local header's extra field is 8 bytes, and the central header's is none or the ZIP64
        // field, so the data must be found from the local header's own lengths.
        out.u16(8);
        // An extra field with its id, a length of 4 and four bytes of data; the explicit length
        // keeps the zero byte inside the literal.
        out.bytes += e.name + std::string("\xfe\xca\x04\x00" "pad!", 8) + e.data;

        directory.u32(0x02014b50);
        // Version made by, version needed, flags, method, time and date.
        for (std::uint64_t v : {20, 20, int(e.flags), int(e.method), 0, 0}) directory.u16(v);
        directory.u32(0);
        directory.u32(shape.zip64 ? big : e.data.size());
        directory.u32(shape.zip64 ? big : e.size);
        directory.u16(e.name.size());
        // 28 = 4 bytes of id and length plus the three 8-byte fields written below.
        directory.u16(shape.zip64 ? 28 : 0);
        for (int i = 0; i < 3; ++i) directory.u16(0);  // comment length, disk, internal attributes
        directory.u32(0);
        // The offset of this entry's local header.
        directory.u32(shape.zip64 ? big : offset);
        directory.bytes += e.name;
        if (shape.zip64) {
            // Id 1 with 24 bytes: inflated size, stored size and header offset, in the order the
            // format requires.
            directory.u16(1);
            directory.u16(24);
            directory.u64(e.size);
            directory.u64(e.data.size());
            directory.u64(offset);
        }
    }
    const std::uint64_t directory_offset = out.bytes.size();
    out.bytes += directory.bytes;
    if (shape.zip64) {
        const std::uint64_t record = out.bytes.size();
        // The ZIP64 end record; 44 is its size after the first 12 bytes, then versions, disk
        // numbers, entry counts, directory size and directory offset.
        out.u32(0x06064b50);
        out.u64(44);
        out.u16(45);
        out.u16(45);
        out.u32(0);
        out.u32(0);
        out.u64(entries.size());
        out.u64(entries.size());
        out.u64(directory.bytes.size());
        out.u64(directory_offset);
        // The ZIP64 locator: disk, the ZIP64 end record's offset and a total of one disk.
        out.u32(0x07064b50);
        out.u32(0);
        out.u64(record);
        out.u32(1);
    }
    out.u32(0x06054b50);
    out.u32(0);
    // All-ones counts, size and offset send the reader on to the ZIP64 records.
    out.u16(shape.zip64 ? 0xffff : entries.size());
    out.u16(shape.zip64 ? 0xffff : entries.size());
    out.u32(shape.zip64 ? big : directory.bytes.size());
    out.u32(shape.zip64 ? big : directory_offset);
    // The comment's length is recorded here, and the comment is appended after the record.
    out.u16(shape.comment.size());
    return shape.stub + out.bytes + shape.comment;
}

JarReader readerOf(const std::string& jar) {
    // The jar is captured by value, so the reader stays valid after the argument is gone.
    return [jar](std::uint64_t offset, std::size_t length, std::string& out) {
        // offset is tested before size - offset is formed, so the subtraction cannot wrap; a range
        // past the end is a failed read.
        if (offset > jar.size() || length > jar.size() - offset) return false;
        out.assign(jar, std::size_t(offset), length);
        return true;
    };
}

bool classPath(const std::string& jar, Strings& entries) {
    // The stale element shows that a successful read replaces entries instead of appending to
    // them: a jar with no Class-Path must give an empty list.
    entries = {"left over"};
    return manifestClassPath(readerOf(jar), jar.size(), entries);
}

// A deflate stream of fixed-Huffman codes, written here so that its inflated
// size can be anything.
struct BitWriter {
    std::string bytes;
    // 8 means the current byte is full, so the first bit starts a new byte.
    int used = 8;
    void bit(unsigned b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        // Bits fill each byte from the least significant end, as deflate packs them.
        bytes.back() = char(bytes.back() | b << used++);
    }
    void code(unsigned value, int length) {  // Huffman codes go most significant bit first
        for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    // The fixed table: literals 0 to 143 take 8 bits from 0x30, 144 to 255 take 9 bits from 0x190.
    void literal(unsigned char c) { c < 144 ? code(0x30 + c, 8) : code(0x190 + c - 144, 9); }
};

// text, then its last byte `copies` times 258 more, then "\n".
std::string fixedRun(const std::string& text, std::size_t copies) {
    BitWriter w;
    // Fields that are not Huffman codes go low bit first, so type 1 is written as 1 then 0.
    w.bit(1);  // the last block
    w.bit(1);  // of fixed codes: type 1, low bit first
    w.bit(0);
    for (unsigned char c : text) w.literal(c);
    for (std::size_t i = 0; i < copies; ++i) {
        // Codes 280 to 287 take 8 bits from 0xc0, so 285 is 0xc5; length 258 has no extra bits.
        w.code(0xc5, 8);  // length 258: symbol 285
        // Each copy repeats the previous byte 258 times, so the inflated size is text.size() +
        // copies × 258 + 1.
        w.code(0, 5);     // distance 1
    }
    w.literal('\n');
    // End of block, symbol 256, is the 7-bit code 0.
    w.code(0, 7);  // end of block
    return w.bytes;
}

std::string jarNaming(const std::string& value) {
    // A class entry comes first, so the manifest is not the archive's first entry.
    return zip({stored("a/A.class", "\xca\xfe\xba\xbe"),
                manifest("Manifest-Version: 1.0\r\nClass-Path: " + value + "\r\n\r\n")});
}

TEST(JarManifestTest, ReadsTheClassPathOfTheMainSection) {
    // A false end-record signature at the very end of the file, which a search from the end meets
    // before the real record; the comment fills the 65535-byte maximum, so the real record lies as
    // far back as the format allows.
    const std::string lure = std::string("PK\x05\x06", 4) + " a signature in the comment";
    ZipShape commented;
    commented.comment = std::string(65535 - lure.size(), 'c') + lure;
    ZipShape zip64;
    zip64.zip64 = true;
    ZipShape stubbed;
    stubbed.stub = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n";
    const std::string a_jar = "Class-Path: a.jar\r\n";
    Strings dependencies;
    for (int i = 1; i <= 30; ++i) {
        // Numbers below 10 get a leading zero, as in dependency-01.jar.
        dependencies.push_back("lib/dependency-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jar");
    }

    struct Row {
        const char* what;
        std::string jar;
        Strings entries;
    };
    // The attribute name is matched whole but without case. A continuation line starts with one
    // blank and joins with no blank, so lib/ and b.jar make lib/b.jar. A later Class-Path in the
    // main section replaces an earlier one, and sections after the first blank line are ignored.
    // The manifest's entry name is matched without case, but an exact match is taken first.
    const Row rows[] = {
        {"no manifest", zip({stored("a/A.class", "x"), stored("META-INF/", "")}), {}},
        {"no Class-Path", zip({manifest("Manifest-Version: 1.0\r\nMain-Class: a.A\r\n\r\n")}), {}},
        {"blanks and tabs", zip({manifest("Class-Path:  a.jar   lib/b.jar\tc.jar \r\n")}),
         {"a.jar", "lib/b.jar", "c.jar"}},
        {"continued lines",
         zip({manifest("Manifest-Version: 1.0\r\nClass-Path: a.jar lib/\r\n b.jar c\r\n .jar\r\n"
                       "Main-Class: a.A\r\n\r\n")}),
         {"a.jar", "lib/b.jar", "c.jar"}},
        {"lower case name", zip({manifest("class-path: a.jar\n")}), {"a.jar"}},
        {"upper case name", zip({manifest("CLASS-PATH: a.jar\n")}), {"a.jar"}},
        {"a name that only starts alike", zip({manifest("Class-Paths: x.jar\nX-Class-Path: y.jar\n")}), {}},
        {"the last one wins", zip({manifest("Class-Path: a.jar\nMain-Class: a.A\nClass-Path: b.jar\n")}), {"b.jar"}},
        {"a last line without its end", zip({manifest("Manifest-Version: 1.0\nClass-Path: a.jar")}), {"a.jar"}},
        {"only the main section",
         zip({manifest("Manifest-Version: 1.0\n\nName: a/\nClass-Path: z.jar\n")}), {}},
        {"main and later section",
         zip({manifest("Class-Path: a.jar\r\n\r\nName: a/A.class\r\nClass-Path: z.jar\r\n")}), {"a.jar"}},
        {"manifest named in other case", zip({stored("meta-inf/Manifest.MF", a_jar)}), {"a.jar"}},
        {"the exact name first",
         zip({stored("meta-inf/manifest.mf", "Class-Path: other.jar\n"), manifest(a_jar)}), {"a.jar"}},
        {"deflated, fixed codes", zip({deflated(fromHex(kFixedBlock), kFixedSize)}), {"lib/a.jar", "lib/b.jar"}},
        {"deflated, dynamic codes", zip({deflated(fromHex(kDynamicBlock), kDynamicSize)}), dependencies},
        {"deflated, stored block", zip({deflated(fromHex(kStoredBlock), 18)}), {"s.jar"}},
        {"longest comment", zip({manifest(a_jar)}, commented), {"a.jar"}},
        {"ZIP64 records", zip({stored("a/A.class", "x"), manifest(a_jar)}, zip64), {"a.jar"}},
        {"a stub before the archive", zip({stored("a/A.class", "x"), manifest(a_jar)}, stubbed), {"a.jar"}},
    };
    for (const Row& row : rows) {
        Strings entries;
        EXPECT_TRUE(classPath(row.jar, entries)) << row.what;
        EXPECT_EQ(entries, row.entries) << row.what;
    }
}

TEST(JarManifestTest, EachLineEndEndsALine) {
    for (const char* end : {"\r\n", "\n", "\r"}) {
        const std::string e = end;
        // The blank after a.jar separates it from the continued b.jar. The doubled line end is the
        // blank line that ends the main section, so z.jar is never read.
        const std::string text = "Manifest-Version: 1.0" + e + "Class-Path: a.jar " + e + " b.jar" + e + e +
                                 "Name: a/" + e + "Class-Path: z.jar" + e;
        Strings entries;
        EXPECT_TRUE(classPath(zip({manifest(text)}), entries));
        // The line end itself cannot be printed, so its length and last character code name it.
        EXPECT_EQ(entries, Strings({"a.jar", "b.jar"})) << "line end " << e.size() << " " << int(e.back());
    }
}

// Writes value little-endian over n bytes at the offset.
void patch(std::string& jar, std::size_t at, std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) jar[at + i] = char(value >> (8 * i));
}

TEST(JarManifestTest, WhatCannotBeReadIsFalse) {
    const std::string good = zip({stored("a/A.class", "x"), manifest("Class-Path: a.jar\n")});
    // The manifest is the second entry, so the last central header is its own.
    const std::size_t central = good.rfind("PK\x01\x02");  // the manifest's central header
    // The search starts at 1 to skip the first local header, at 0, and find the manifest's.
    const std::size_t local = good.find(std::string("PK\x03\x04", 4), 1);
    struct Row {
        const char* what;
        std::string jar;
    };
    // A malformed line fails the whole read instead of being skipped. 0x07 sets the last-block bit
    // and the reserved type 3. The last row stores 18 bytes but claims 17, which a stored entry
    // must not do.
    std::vector<Row> rows = {
        {"empty", ""},
        {"an end record alone, short", std::string("PK\x05\x06", 4) + std::string(17, '\0')},
        {"garbage", std::string(300, '\x5a')},
        {"misplaced continuation", zip({manifest(" a.jar\nClass-Path: b.jar\n")})},
        {"no blank after the colon", zip({manifest("Class-Path:a.jar\n")})},
        {"no colon", zip({manifest("Manifest-Version: 1.0\nClass-Path a.jar\n")})},
        {"no name", zip({manifest(": a.jar\n")})},
        {"a broken deflate stream", zip({deflated(fromHex(kDynamicBlock).substr(0, 90), kDynamicSize)})},
        {"a reserved block type", zip({deflated(std::string("\x07\x00", 2), 0)})},
        {"encrypted", zip({{kManifest, "Class-Path: a.jar\n", 0, 18, 1}})},
        {"an unknown method", zip({{kManifest, "Class-Path: a.jar\n", 12, 18, 0}})},
        {"stored sizes that disagree", zip({{kManifest, "Class-Path: a.jar\n", 0, 17, 0}})},
    };
    // Every proper prefix of the good jar, the empty one included, must fail.
    for (std::size_t cut = 0; cut < good.size(); ++cut) rows.push_back({"truncated", good.substr(0, cut)});
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int width;
    };
    // Offsets follow the zip layout. In the central header, +20 is the stored size, +28 the name
    // length and +42 the local header's offset. In the local header, +28 is the extra length. The
    // jar has no comment, so size - 6 is the end record's directory offset, set to 0 here to point
    // at the first local header.
    const Patch patches[] = {
        {"central signature", central, 0x02014b51, 4},
        {"name running past the directory", central + 28, 0xff00, 2},
        {"data running past the end", central + 20, std::uint32_t(good.size()), 4},
        {"local header past the end", central + 42, std::uint32_t(good.size() - 10), 4},
        {"local signature", local, 0x04034b51, 4},
        {"local extra running past the end", local + 28, 0xfff0, 2},
        {"directory offset", good.size() - 6, 0, 4},
    };
    for (const Patch& p : patches) {
        rows.push_back({p.what, good});
        patch(rows.back().jar, p.at, p.value, p.width);
    }

    for (const Row& row : rows) {
        Strings entries;
        EXPECT_FALSE(classPath(row.jar, entries)) << row.what << " (" << row.jar.size() << " bytes)";
    }
    Strings entries;
    // The unpatched jar reads, so each failure above comes from its change.
    ASSERT_TRUE(classPath(good, entries)) << "the jar the patches start from";
    const JarReader failing = [](std::uint64_t, std::size_t, std::string&) { return false; };
    EXPECT_FALSE(manifestClassPath(failing, good.size(), entries));
}

TEST(JarManifestTest, AManifestIsAtMostOneMebibyte) {
    const std::string head = "Class-Path: a.jar\nX-Padding: ";
    // padded(n) is exactly n bytes: the head, n - head - 1 copies of x, and a newline.
    auto padded = [&](std::size_t size) { return head + std::string(size - head.size() - 1, 'x') + "\n"; };
    Strings entries;
    // The cap is inclusive: a manifest of exactly max_manifest_size bytes is read.
    EXPECT_TRUE(classPath(zip({manifest(padded(max_manifest_size))}), entries));
    EXPECT_EQ(entries, Strings({"a.jar"}));
    EXPECT_FALSE(classPath(zip({manifest(padded(max_manifest_size + 1))}), entries));

    // Inflated, whatever the header claims: text, copies of 258 bytes and a
    // last "\n" that make exactly the cap, and one byte more, by a literal or
    // by a copy.
    const std::size_t copies = (max_manifest_size - head.size() - 2) / 258;
    // With the 29-byte head, copies × 258 ≤ max - 31, so the text is at least the head and one x;
    // the copies repeat that x, keeping the padding inside X-Padding's value. The text is sized so
    // that text + copies × 258 + 1 is exactly the cap.
    const std::string text = head + std::string(max_manifest_size - 1 - copies * 258 - head.size(), 'x');
    EXPECT_TRUE(classPath(zip({deflated(fixedRun(text, copies), max_manifest_size)}), entries));
    EXPECT_EQ(entries, Strings({"a.jar"}));
    // The header claims only 100 bytes; the read fails anyway, so the cap applies to the inflated
    // output and not to the header.
    EXPECT_FALSE(classPath(zip({deflated(fixedRun(text + "x", copies), 100)}), entries));
    EXPECT_FALSE(classPath(zip({deflated(fixedRun(text, copies + 1), 100)}), entries));
    // The stream is exactly the cap, but a header claiming one byte more is refused by itself.
    EXPECT_FALSE(classPath(zip({deflated(fixedRun(text, copies), max_manifest_size + 1)}), entries));
}

class JarManifestClosureTest : public testing::Test {
protected:
    // Maps a path to a jar's bytes; a path not in the map fails to open.
    std::map<std::string, std::string> jars;  // the files there are
    Strings opened;

    Strings closure(const Strings& class_path, char separator = '/', std::size_t limit = 10000) {
        opened.clear();
        // The opener records every path it is asked for, found or not, in the order asked.
        return manifestJars(class_path, separator,
                            [this](const std::string& path, JarReader& reader, std::uint64_t& size) {
                                opened.push_back(path);
                                const auto jar = jars.find(path);
                                if (jar == jars.end()) return false;
                                reader = readerOf(jar->second);
                                size = jar->second.size();
                                return true;
                            },
                            limit);
    }
};

TEST_F(JarManifestClosureTest, FollowsEachJarOnceAndListsTheNewOnes) {
    jars["/app/main.jar"] = jarNaming("lib/a.jar lib/missing.jar lib/bad.jar other.jar");
    jars["/app/other.jar"] = jarNaming("lib/a.jar shared/c.jar");
    jars["/app/lib/a.jar"] = jarNaming("b.jar ../shared/c.jar");
    jars["/app/lib/b.jar"] = jarNaming("a.jar /app/main.jar");
    jars["/app/lib/bad.jar"] = "not a zip file";
    jars["/app/shared/c.jar"] = zip({stored("c/C.class", "x")});

    // Breadth-first in the order found: main.jar's entries, then other.jar's, then a.jar's. A jar
    // that is missing or not a zip is still listed and opened once. Paths are compared as text, so
    // lib/../shared/c.jar is new beside shared/c.jar. The starting jars are followed but never
    // listed.
    const Strings found = closure({"/app/main.jar", "/app/other.jar"});
    const Strings expected = {"/app/lib/a.jar",    "/app/lib/missing.jar", "/app/lib/bad.jar",
                              "/app/shared/c.jar", "/app/lib/b.jar",       "/app/lib/../shared/c.jar"};
    EXPECT_EQ(found, expected);
    Strings followed = {"/app/main.jar", "/app/other.jar"};
    followed.insert(followed.end(), expected.begin(), expected.end());
    // Each jar is opened once: the starting jars, then the listed ones in their order.
    EXPECT_EQ(opened, followed);
}

TEST_F(JarManifestClosureTest, ACycleEnds) {
    jars["/x/a.jar"] = jarNaming("b.jar");
    jars["/x/b.jar"] = jarNaming("a.jar");
    // The starting jar is not listed, even when the cycle leads back to it.
    EXPECT_EQ(closure({"/x/a.jar"}), Strings({"/x/b.jar"}));
    EXPECT_EQ(closure({"/x/b.jar"}), Strings({"/x/a.jar"}));
}

TEST_F(JarManifestClosureTest, EntriesResolveAgainstTheirJar) {
    struct Row {
        const char* jar;
        char separator;
        const char* class_path;
        Strings found;
    };
    // %20 and %25 are decoded, a % with no two hex digits after it stays, and %2e decodes in
    // either case while .. is kept as text. An absolute path is kept; entries with a scheme and an
    // encoded zero byte are dropped. An entry of a jar with no directory stays relative. With the
    // separator '\', the entry's slashes are converted, and C:/c.jar is dropped; the jar's own
    // path keeps its slashes, as the last row shows.
    const Row rows[] = {
        {"/app/main.jar", '/', "my%20lib.jar 100%25.jar 50%.jar %2e%2E/up.jar",
         {"/app/my lib.jar", "/app/100%.jar", "/app/50%.jar", "/app/../up.jar"}},
        {"/app/main.jar", '/', "/opt/x.jar file:/opt/y.jar http://host/z.jar nul%00.jar", {"/opt/x.jar"}},
        {"main.jar", '/', "lib/a.jar", {"lib/a.jar"}},
        {"C:\\app\\main.jar", '\\', "lib/a.jar /x/b.jar C:/c.jar", {"C:\\app\\lib\\a.jar", "\\x\\b.jar"}},
        {"C:/app/main.jar", '\\', "lib/a.jar", {"C:/app/lib\\a.jar"}},
    };
    for (const Row& row : rows) {
        // One jar per row, so one row's jars cannot resolve another's entries.
        jars = {{row.jar, jarNaming(row.class_path)}};
        EXPECT_EQ(closure({row.jar}, row.separator), row.found) << row.jar << ": " << row.class_path;
    }
}

TEST_F(JarManifestClosureTest, StopsAtTheLimit) {
    jars["/app/main.jar"] = jarNaming("j1.jar j2.jar j3.jar");
    jars["/app/j1.jar"] = jarNaming("k1.jar k2.jar");
    // The limit counts listed jars in the order found, whether or not they open; 0 lists none, and
    // the default lists all five.
    EXPECT_EQ(closure({"/app/main.jar"}, '/', 4),
              Strings({"/app/j1.jar", "/app/j2.jar", "/app/j3.jar", "/app/k1.jar"}));
    EXPECT_EQ(closure({"/app/main.jar"}, '/', 2), Strings({"/app/j1.jar", "/app/j2.jar"}));
    EXPECT_EQ(closure({"/app/main.jar"}, '/', 0), Strings());
    EXPECT_EQ(closure({"/app/main.jar"}).size(), 5u);
}

}  // namespace
