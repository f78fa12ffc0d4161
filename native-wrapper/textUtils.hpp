// Small tests on texts that several parts of the launcher make.
#pragma once

#include <string>

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// TEMPORARY until the layout branch lands its one path joiner.
#include "platform/platform.hpp"
inline std::string joinPath(const std::string& dir, const std::string& name) {
    return dir + platform::conventions().path_separator + name;
}
