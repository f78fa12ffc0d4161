// Files on POSIX: directory listings, and the argument file that java reads
// from an anonymous memory file.
#include "platform/platform.hpp"

#include <dirent.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "backend.hpp"

namespace platform {

using posix::FileDescriptor;
using posix::writeAll;

namespace {

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace

bool posix::writeAll(int fd, const std::string& content) {
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool listDirectory(const std::string& dir, std::vector<std::string>& names) {
    const Directory handle(::opendir(dir.c_str()));
    if (!handle) return false;
    for (;;) {
        const dirent* entry = ::readdir(handle.get());
        // A failure partway ends the listing; the names read so far stay.
        if (entry == nullptr) return true;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
}

bool createArgumentFile(const std::string& content, ArgumentFile& file, std::string& error) {
    // Anonymous and not closed on exec: java opens it as /dev/fd/N, and
    // there is nothing to remove afterwards.
    FileDescriptor fd(::memfd_create("java-arguments", 0));
    if (fd.get() < 0) {
        error = std::string("memfd_create: ") + std::strerror(errno);
        return false;
    }
    const std::string path = "/dev/fd/" + std::to_string(fd.get());
    if (!writeAll(fd.get(), content)) {
        error = "writing " + path + ": " + std::strerror(errno);
        return false;
    }
    file = {path, fd.release()};
    return true;
}

void removeArgumentFile(const ArgumentFile& file) {
    // The tool's own run never gets here (it replaced the launcher); a check's
    // file is closed, so that the tool does not inherit it.
    ::close(file.descriptor);
}

}  // namespace platform
