// What the POSIX process is given: the conventions of the system, the path of
// the running program, the current directory and the environment.
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>

#include "backend.hpp"
#include "platform/conventions.hpp"

namespace platform {

using posix::kInitialPathBuffer;

namespace {

// For a call that answers 0 or -1 with errno.
bool succeeded(int status, const char* call, std::string& error) {
    if (status == 0) return true;
    error = posix::failedCall(call, errno);
    return false;
}

}  // namespace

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

bool setEnv(const std::string& name, const std::string& value, std::string& error) {
    return succeeded(::setenv(name.c_str(), value.c_str(), 1), "setenv", error);
}

bool unsetEnv(const std::string& name, std::string& error) {
    return succeeded(::unsetenv(name.c_str()), "unsetenv", error);
}

}  // namespace platform
