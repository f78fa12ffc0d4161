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
// text (links kept, as the system reads the path later), written with the
// system's separator; an absolute path without them as it is. False when
// path is empty, or dir is not absolute.
bool absolutePath(const std::string& path, const std::string& dir, std::string& absolute);
