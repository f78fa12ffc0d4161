// What the Windows process is given: the conventions of the system, the
// path of the running program, the current directory and the environment.
#include "platform/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend.hpp"
#include "platform/conventions.hpp"

namespace platform {

namespace {

// The longest path Windows handles is 32,767 UTF-16 units; in the launcher's
// code page (UTF-8) one unit takes up to three bytes, and the terminator one.
const DWORD kLongestNarrowPath = 32767 * 3 + 1;

// Updates the C runtime's copy and the process environment block that
// children inherit; NAME= removes NAME.
bool putEnvironment(const std::string& assignment, std::string& error) {
    if (_putenv(assignment.c_str()) == 0) return true;
    const int code = errno;
    error = "_putenv failed (error " + std::to_string(code) + ": " + std::strerror(code) + ")";
    return false;
}

}  // namespace

const Conventions& conventions() {
    return windows_conventions;
}

bool executablePath(std::string& path) {
    // A full buffer means the name was cut: grow it and ask again.
    for (DWORD size = MAX_PATH;; size = std::min(2 * size, kLongestNarrowPath)) {
        std::vector<char> buffer(size);
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) return false;
        if (length < size) {
            path.assign(buffer.data(), length);
            return true;
        }
        if (size == kLongestNarrowPath) return false;
    }
}

bool currentDirectory(std::string& path) {
    // Too small a buffer gives the size needed, terminator included.
    DWORD size = GetCurrentDirectoryA(0, nullptr);
    while (size != 0 && size <= kLongestNarrowPath) {
        std::vector<char> buffer(size);
        const DWORD length = GetCurrentDirectoryA(size, buffer.data());
        if (length == 0) return false;
        if (length < size) {
            path.assign(buffer.data(), length);
            return true;
        }
        size = length;  // the directory changed in between and grew
    }
    return false;
}

bool getEnv(const std::string& name, std::string& value) {
    // The C runtime's copy ignores the case of names, as Windows does.
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) return false;
    value = text;
    return true;
}

bool setEnv(const std::string& name, const std::string& value, std::string& error) {
    return putEnvironment(name + "=" + value, error);
}

bool unsetEnv(const std::string& name, std::string& error) {
    return putEnvironment(name + "=", error);
}

}  // namespace platform
