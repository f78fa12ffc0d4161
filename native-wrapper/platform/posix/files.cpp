// Files on POSIX: directory listings, the installation's files examined and
// read, the clock, and the argument file that java reads from an anonymous
// memory file.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <memory>
#include <optional>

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

bool listDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    const Directory handle(::opendir(dir.c_str()));
    if (!handle) {
        error = posix::failedCall("opendir", errno);
        return false;
    }
    for (;;) {
        const dirent* entry = ::readdir(handle.get());
        // A failure partway ends the listing; the names read so far stay.
        if (entry == nullptr) return true;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
}

Handle openToRead(const std::string& path, std::uint64_t& size) {
    // O_NONBLOCK: a FIFO in place of a jar cannot hold the launcher.
    Handle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!file || ::fstat(static_cast<int>(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return Handle();
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

namespace {

// statfs's f_type of the file systems that keep their files on this machine.
const unsigned long kLocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlay
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0xCA451A4E,  // bcachefs
    0x3153464A,  // JFS
    0x52654973,  // ReiserFS
    0x3434,      // NILFS
    0x4D44,      // FAT
    0x5346544E,  // NTFS (ntfs3)
    0x2011BAB0,  // exFAT
};

bool isLocalType(const struct statfs& info) {
    const unsigned long type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kLocalFileSystems), std::end(kLocalFileSystems), type) != std::end(kLocalFileSystems);
}

}  // namespace

bool onLocalFileSystem(const std::string& path) {
    std::string at = path;
    struct statfs info;
    struct stat link;
    // A folder still to be made lies on the file system of the one above it;
    // one that a dangling link names, wherever the link leads.
    while (::statfs(at.c_str(), &info) != 0) {
        const std::size_t slash = at.find_last_of('/');
        if (errno != ENOENT || slash == std::string::npos || at == "/" || ::lstat(at.c_str(), &link) == 0) {
            return false;
        }
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    return isLocalType(info);
}

bool onLocalFileSystem(const Handle& dir) {
    struct statfs info;
    return ::fstatfs(static_cast<int>(dir.get()), &info) == 0 && isLocalType(info);
}

std::string closedStandardStream() {
    const char* const names[] = {"standard input", "standard output", "standard error"};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) return names[fd];
    }
    return std::string();
}

bool isUsersHome(const std::string& path) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        path == found->pw_dir) {
        return true;
    }
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

namespace {

FileStatus statusOf(const struct stat& info) {
    return {S_ISDIR(info.st_mode),           static_cast<std::uint64_t>(info.st_size),
            posix::nanoseconds(info.st_mtim), posix::nanoseconds(info.st_ctim),
            static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

bool fileStatus(const std::string& path, FileStatus& status) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    status = statusOf(info);
    return true;
}

void fileStatuses(const std::vector<std::string>& paths, std::vector<FileStatus>& statuses, std::vector<bool>& found) {
    statuses.assign(paths.size(), FileStatus());
    found.assign(paths.size(), false);
    std::string folder;
    std::optional<FileDescriptor> dir;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::size_t slash = path.find_last_of('/');
        const bool named = slash != std::string::npos && slash + 1 < path.size();
        if (named && (!dir || path.compare(0, slash, folder) != 0)) {
            folder = path.substr(0, slash);
            dir.emplace(::open(slash == 0 ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        struct stat info;
        const bool from_folder = named && dir->get() >= 0;
        if (from_folder ? ::fstatat(dir->get(), path.c_str() + slash + 1, &info, 0) == 0
                        : ::stat(path.c_str(), &info) == 0) {
            statuses[i] = statusOf(info);
            found[i] = true;
        }
    }
}

bool readSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    // O_NONBLOCK: a FIFO in its place cannot hold the launcher.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    content.clear();
    char buffer[4096];
    while (fd.get() >= 0 && content.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

std::int64_t currentTime() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return posix::nanoseconds(now);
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
