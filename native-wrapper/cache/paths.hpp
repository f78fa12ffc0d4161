// Path texts as the cache hands them on: absolute, and walked name by name
// from their root.
#pragma once

#include <string>
#include <vector>

bool isSeparator(char c);

// The names of path from offset on, between separators.
std::vector<std::string> namesOf(const std::string& path, std::size_t offset);

// The root of an absolute path ("/", "C:\\", "\\\\server\\share\\") and its
// names after it; false for a relative path.
bool splitRoot(const std::string& path, std::string& root, std::vector<std::string>& names);

// name below dir, which may be a root that ends in a separator.
std::string childPath(const std::string& dir, const std::string& name);

// path joined with dir unless it is absolute, "." and ".." taken away by
// text (as Windows reads a path, and as the launchers read the class-path
// folder everywhere), written with the system's separator; an absolute
// path without them as it is. False when path is empty, or dir is not
// absolute.
bool absolutePath(const std::string& path, const std::string& dir, std::string& absolute);

// path as the system reads it from dir, for a process that works
// elsewhere: Windows by text (absolutePath); POSIX goes through each folder
// of a path, a link's target too, before "..", so a relative path is put
// below dir with its names kept, and an absolute one stays as it is. False
// as absolutePath.
bool absoluteAsRead(const std::string& path, const std::string& dir, std::string& absolute);
