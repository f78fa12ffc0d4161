// What the POSIX process is given: the conventions of the system, the path of
// the running program, the current directory and the environment.
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>

#include "backend.hpp"
#include "platform/conventions.hpp"

namespace platform {

using posix::kInitialPathBuffer;

const Conventions& conventions() {
    return posix_conventions;
}

bool executablePath(std::string& path) {
    for (std::size_t size = kInitialPathBuffer;; size *= 2) {
        std::string buffer(size, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", &buffer[0], size);
        if (n < 0) return false;
        // A result that fills the buffer may have been cut: ask again.
        if (static_cast<std::size_t>(n) < size) {
            path.assign(buffer, 0, static_cast<std::size_t>(n));
            return true;
        }
    }
}

bool currentDirectory(std::string& path) {
    for (std::size_t size = kInitialPathBuffer;; size *= 2) {
        std::string buffer(size, '\0');
        if (::getcwd(&buffer[0], size) != nullptr) {
            path = buffer.c_str();
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool getEnv(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) return false;
    value = found;
    return true;
}

void putEnv(const std::string& assignment) {
    const std::size_t equals = assignment.find('=');
    const std::string name = assignment.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : assignment.substr(equals + 1);
    // The environment layer ignores a failure here, as it does on Windows.
    if (value.empty()) {
        ::unsetenv(name.c_str());
    } else {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace platform
