/*
 * Writes and reads the text kept in an ArchiveRecord: one or more "archive SIZE TIME" lines, then
 * a "jars FINGERPRINT" line, a "paths" line of quoted jars and an optional "classes SERVED
 * RECORDED" line, each ending in a newline. parse rebuilds a record from that text, and proves
 * matches a size and time against any of its archive lines.
 */
#include "cache/archiveRecord.hpp"

#include "cache/names.hpp"
#include "commandLine.hpp"
#include "textUtils.hpp"

namespace {

// One "KEY VALUE..." line: the key and the fields after it.
bool fieldsOf(const std::string& line, const std::string& key, std::size_t count, std::vector<std::string>& fields) {
    fields = splitAt(line, ' ');
    // Exactly count fields after the key: "archive 10 20" with count 2 leaves {"10", "20"}, while
    // "archive 10" or "jars a b" with count 1 fails.
    if (fields.size() != count + 1 || fields[0] != key) return false;
    fields.erase(fields.begin());
    return true;
}

bool parseArchive(const std::string& line, ArchiveRecord::Proved& proved) {
    std::vector<std::string> fields;
    std::uint64_t modified = 0;
    if (!fieldsOf(line, "archive", 2, fields) || !parseDecimal(fields[0], proved.size) ||
        !parseDecimal(fields[1], modified) || modified > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    proved.modified = static_cast<std::int64_t>(modified);
    return true;
}

void parseClasses(const std::string& line, ArchiveRecord& record) {
    std::vector<std::string> fields;
    // A malformed classes line, or one with served above recorded, only leaves counted false; it
    // does not fail parse.
    record.counted = fieldsOf(line, "classes", 2, fields) && parseDecimal(fields[0], record.served) &&
                     parseDecimal(fields[1], record.recorded) && record.served <= record.recorded;
}

}  // namespace

bool ArchiveRecord::proves(std::uint64_t size, std::int64_t modified) const {
    for (const Proved& archive : archives) {
        if (archive.size == size && archive.modified == modified) return true;
    }
    return false;
}

std::string ArchiveRecord::text() const {
    std::string text;
    for (const Proved& archive : archives) {
        text += "archive " + std::to_string(archive.size) + ' ' + std::to_string(archive.modified) + '\n';
    }
    text += "jars " + jars_fingerprint + '\n';
    text += "paths " + quotedElements(jars) + '\n';
    if (counted) text += "classes " + std::to_string(served) + ' ' + std::to_string(recorded) + '\n';
    return text;
}

// Every line whole, in the order written: a record cut short is no record.
bool ArchiveRecord::parse(const std::string& text, ArchiveRecord& record) {
    // Starts from an empty record, so nothing of the caller's earlier value survives.
    record = ArchiveRecord();
    if (!endsWith(text, "\n")) return false;
    std::vector<std::string> lines = linesOf(text);
    lines.pop_back();  // after the last line's end
    std::size_t next = 0;
    for (ArchiveRecord::Proved proved = {}; next < lines.size() && parseArchive(lines[next], proved); ++next) {
        record.archives.push_back(proved);
    }
    std::vector<std::string> fields;
    // At least one archive line is needed, and the two lines after the last one must be jars then
    // paths.
    if (record.archives.empty() || next + 2 > lines.size() || !fieldsOf(lines[next], "jars", 1, fields) ||
        !startsWith(lines[next + 1], "paths ")) {
        return false;
    }
    record.jars_fingerprint = fields[0];
    record.jars = splitArguments(lines[next + 1].substr(6));
    next += 2;
    // The count is the runtime's word on what the archive holds: without one, it is unknown.
    if (next < lines.size()) parseClasses(lines[next], record);
    // True only when nothing, or the single line taken as classes, follows paths; any further line
    // fails parse.
    return next + 1 >= lines.size();
}
