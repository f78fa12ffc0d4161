#include "cache/paths.hpp"

#include <algorithm>

#include "platform/platform.hpp"
#include "textUtils.hpp"

bool isSeparator(char c) {
    return c == '/' || (platform::conventions().path_separator == '\\' && c == '\\');
}

std::vector<std::string> namesOf(const std::string& path, std::size_t offset) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = offset; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += path[i];
        }
    }
    return names;
}

bool splitRoot(const std::string& path, std::string& root, std::vector<std::string>& names) {
    std::size_t rest = 0;
    if (platform::conventions().path_separator == '/') {
        if (!startsWith(path, "/")) return false;
        root = "/";
        rest = 1;
    } else if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])) {
        root = path.substr(0, 2) + '\\';
        rest = 3;
    } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        const std::size_t server = path.find_first_of("/\\", 2);
        const std::size_t share = server == std::string::npos ? server : path.find_first_of("/\\", server + 1);
        if (server == std::string::npos || server == 2 || share == server + 1) return false;
        root = "\\\\" + path.substr(2, server - 2) + '\\' +
               path.substr(server + 1, share == std::string::npos ? std::string::npos : share - server - 1) + '\\';
        rest = share == std::string::npos ? path.size() : share + 1;
    } else {
        return false;
    }
    names = namesOf(path, rest);
    return true;
}

std::string childPath(const std::string& dir, const std::string& name) {
    return isSeparator(dir.back()) ? dir + name : platform::conventions().joinPath(dir, name);
}

bool absolutePath(const std::string& path, const std::string& dir, std::string& absolute) {
    std::string root;
    std::vector<std::string> names;
    if (path.empty()) return false;
    const bool given_absolute = splitRoot(path, root, names);
    // Already so, it keeps its text to the byte.
    if (given_absolute && std::find_if(names.begin(), names.end(), [](const std::string& name) {
                              return name == "." || name == "..";
                          }) == names.end()) {
        absolute = path;
        return true;
    }
    if (!given_absolute) {
        const bool windows = platform::conventions().path_separator == '\\';
        std::string dir_root;
        std::vector<std::string> dir_names;
        if (!splitRoot(dir, dir_root, dir_names)) return false;
        // On Windows "\\x" starts at the working directory's root, and "C:x"
        // is below the working directory only when that is on the same drive.
        const bool drive = windows && path.size() >= 2 && path[1] == ':';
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
        if (name == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (name != ".") {
            kept.push_back(name);
        }
    }
    absolute = root;
    for (const std::string& name : kept) absolute = childPath(absolute, name);
    return true;
}
