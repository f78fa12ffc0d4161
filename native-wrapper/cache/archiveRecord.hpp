// The record kept beside an archive (NAME.jars), written by the builder that
// proved it: the size and time of the archive as proved, the jars that the
// proving JVM said it checks (present and absent, as the JVM spelled them)
// with their fingerprint, and how many of the recorded classes the archive
// holds. A launch maps the archive only while all of it still holds; the
// record's modification time is the archive's last use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveRecord {
    struct Proved {
        std::uint64_t size;
        std::int64_t modified;
    };
    // The archive as proved; two while a builder puts a new archive in the
    // place of the one it learned from, so that a launch finds either one whole.
    std::vector<Proved> archives;
    std::string jars_fingerprint;
    std::vector<std::string> jars;
    bool counted = false;  // the runtime listed what the archive holds
    std::uint64_t served = 0;
    std::uint64_t recorded = 0;

    bool proves(std::uint64_t size, std::int64_t modified) const;
    std::string text() const;
    // False for a record cut short or not of this form.
    static bool parse(const std::string& text, ArchiveRecord& record);
};
