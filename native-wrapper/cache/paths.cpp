/*
 * Turns path texts into absolute ones and splits them into a root and its names. rootOf knows
 * three roots: "/" where the system separator is '/', and otherwise a drive root such as "C:\" or
 * a "\\server\share\" root. namesOf splits what follows the root at separators. absolutePath joins
 * a relative path onto an absolute dir and drops "." and ".." by text. absoluteAsRead does that
 * only where platform::conventions() says dots go by text; elsewhere it just puts a relative path
 * below dir.
 */
#include "cache/paths.hpp"

#include "platform/platform.hpp"
#include "textUtils.hpp"

// '/' is always a separator, and '\' only where the system's separator is '\'; so on POSIX "a\b"
// is one name.
bool isSeparator(char c) {
    return c == '/' || (platform::conventions().path_separator == '\\' && c == '\\');
}

std::vector<std::string> namesOf(const std::string& path, std::size_t offset) {
    std::vector<std::string> names;
    std::size_t start = offset;
    // The loop runs on to i == size, so a last name with no separator after it is kept, and a run
    // of separators gives no empty name: "a//b/" from 0 gives {"a", "b"}.
    for (std::size_t i = offset; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        if (i > start) names.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return names;
}

namespace {

// The root of an absolute path and where its names begin; 0 for a relative path.
std::size_t rootOf(const std::string& path, std::string& root) {
    if (platform::conventions().path_separator == '/') {
        if (!startsWith(path, "/")) return 0;
        root = "/";
        return 1;
    }
    // "C:\x" and "C:/x" both give the root "C:\" with names from 3; "C:x" has no separator after
    // the colon and counts as relative.
    if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) {
        root = path.substr(0, 2) + '\\';
        return 3;
    }
    // "\\srv\share\a" gives server 5 and share 11, root "\\srv\share\", names from 12.
    // "\\srv\share" has no separator after the share, so the root takes the rest and no names
    // follow.
    if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        const std::size_t server = path.find_first_of("/\\", 2);
        const std::size_t share = server == std::string::npos ? server : path.find_first_of("/\\", server + 1);
        // "\\srv" (no share), "\\\x" (empty server) and "\\srv\\x" (empty share) are not taken as
        // roots.
        if (server == std::string::npos || server == 2 || share == server + 1) return 0;
        root = "\\\\" + path.substr(2, server - 2) + '\\' +
               path.substr(server + 1, share == std::string::npos ? std::string::npos : share - server - 1) + '\\';
        return share == std::string::npos ? path.size() : share + 1;
    }
    return 0;
}

// Whether a name of path from offset on is "." or "..": looked for only at
// its dots (a class path has thousands of names, and a dot in few of them).
bool hasDotName(const std::string& path, std::size_t offset) {
    // Only a dot at the start of a name counts. In "/a/../b" from 1, the dot at 3 follows '/', and
    // "..", ended by '/', is a dot name. The dot in "/a.b" follows 'a' and is skipped.
    for (std::size_t dot = path.find('.', offset); dot != std::string::npos; dot = path.find('.', dot + 1)) {
        if (dot > offset && !isSeparator(path[dot - 1])) continue;
        std::size_t end = dot + 1;
        if (end < path.size() && path[end] == '.') ++end;
        if (end == path.size() || isSeparator(path[end])) return true;
    }
    return false;
}

}  // namespace

bool splitRoot(const std::string& path, std::string& root, std::vector<std::string>& names) {
    const std::size_t rest = rootOf(path, root);
    if (rest == 0) return false;
    names = namesOf(path, rest);
    return true;
}

std::string childPath(const std::string& dir, const std::string& name) {
    // A root such as "/" or "C:\" already ends in a separator, so the name is appended directly
    // and no separator is doubled.
    return isSeparator(dir.back()) ? dir + name : platform::conventions().joinPath(dir, name);
}

bool absoluteAsRead(const std::string& path, const std::string& dir, std::string& absolute) {
    // Where dots are not taken away by text, ".." is kept for the system to resolve after
    // following links.
    if (platform::conventions().dots_by_text) return absolutePath(path, dir, absolute);
    std::string root;
    if (path.empty()) return false;
    if (rootOf(path, root) > 0) {
        absolute = path;
        return true;
    }
    if (rootOf(dir, root) == 0) return false;
    absolute = childPath(dir, path);
    return true;
}

bool absolutePath(const std::string& path, const std::string& dir, std::string& absolute) {
    std::string root;
    std::vector<std::string> names;
    if (path.empty()) return false;
    // Already so, it keeps its text to the byte.
    const std::size_t rest = rootOf(path, root);
    // An absolute path with no dot names is returned unchanged, mixed or doubled separators
    // included.
    if (rest > 0 && !hasDotName(path, rest)) {
        absolute = path;
        return true;
    }
    const bool given_absolute = rest > 0;
    if (given_absolute) names = namesOf(path, rest);
    if (!given_absolute) {
        const bool windows = platform::conventions().path_separator == '\\';
        std::string dir_root;
        std::vector<std::string> dir_names;
        if (!splitRoot(dir, dir_root, dir_names)) return false;
        // On Windows "\\x" starts at the working directory's root, and "C:x"
        // is below the working directory only when that is on the same drive.
        const bool drive = windows && path.size() >= 2 && path[1] == ':';
        // With dir "D:\w", "C:x" becomes "C:\x"; with dir "C:\w", it becomes "C:\w\x".
        if (drive && (dir_root.compare(0, 2, path, 0, 2) != 0)) {
            dir_root = path.substr(0, 2) + '\\';
            dir_names.clear();
        }
        if (windows && isSeparator(path[0])) dir_names.clear();
        root = dir_root;
        names = dir_names;
        for (const std::string& name : namesOf(path, drive ? 2 : 0)) names.push_back(name);
    }
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        // A ".." with nothing left to drop is ignored, so "/../a" gives "/a".
        if (name == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (name != ".") {
            kept.push_back(name);
        }
    }
    absolute = root;
    // The result is rebuilt through childPath, so every separator is the system's own.
    for (const std::string& name : kept) absolute = childPath(absolute, name);
    return true;
}
