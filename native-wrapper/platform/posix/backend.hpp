// What the files of the POSIX (Linux) backend share, and nothing outside this
// folder may use: the file descriptor's owner and the helpers of more than one
// topic.
//
// Only the functions of platform.hpp and the small helpers and handle owners
// they need live in this folder; no launcher rule does. Buffers for paths grow
// until the system's answer fits, and every handle has one owner that closes
// it, but for the argument file's descriptor, which java inherits across exec.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace posix {

// The first size tried for a buffer that the system fills, doubled until the answer fits.
const std::size_t kInitialPathBuffer = 256;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Names a failed call and the system's error code, with its text.
inline std::string failedCall(const char* call, int code) {
    return std::string(call) + " failed (error " + std::to_string(code) + ": " + std::strerror(code) + ")";
}

// Nanoseconds since 1970, the seam's times.
inline std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// files.cpp: writes all of content, going on after an interruption.
bool writeAll(int fd, const std::string& content);

// process.cpp: the argv of a command's elements, ended by a null pointer;
// the elements must outlive it.
std::vector<char*> argumentPointers(std::vector<std::string>& elements);

}  // namespace posix
}  // namespace platform
