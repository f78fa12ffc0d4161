// Private directories on POSIX: making and examining them, and the files in
// them, each opened relative to the directory's descriptor without following
// a link or blocking on a FIFO, and examined through its own descriptor, its
// access lists included.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/quota.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "backend.hpp"

namespace platform {

namespace {

int descriptor(const Handle& handle) {
    return static_cast<int>(handle.get());
}

// As OpenSSH's strict modes on Debian accept a group-writable folder: the
// group bears the user's name and nobody else belongs to it, neither as a
// member nor by the primary group of an account.
bool groupIsPrivate(gid_t gid) {
    const uid_t me = ::geteuid();
    const passwd* account = ::getpwuid(me);
    if (account == nullptr) return false;
    const std::string user = account->pw_name;
    const group* found = ::getgrgid(gid);
    if (found == nullptr || user != found->gr_name) return false;
    for (char* const* member = found->gr_mem; *member != nullptr; ++member) {
        if (user != *member) return false;
    }
    bool alone = true;
    ::setpwent();
    while (const passwd* other = ::getpwent()) {
        if (other->pw_gid == gid && other->pw_uid != me) alone = false;
    }
    ::endpwent();
    return alone;
}

FileFacts factsFrom(const struct stat& info) {
    FileFacts facts = {};
    facts.type = S_ISREG(info.st_mode)   ? FileFacts::kRegular
                 : S_ISDIR(info.st_mode) ? FileFacts::kDirectory
                 : S_ISLNK(info.st_mode) ? FileFacts::kLink
                                         : FileFacts::kOther;
    facts.mine = info.st_uid == ::geteuid();
    facts.root_owned = info.st_uid == 0;
    facts.group_may_write = (info.st_mode & S_IWGRP) != 0;
    facts.others_may_write = (info.st_mode & S_IWOTH) != 0;
    facts.sticky = (info.st_mode & S_ISVTX) != 0;
    // Looked up only where it may decide something, as it reads the account
    // databases (milliseconds): a sticky folder such as /tmp passes without it,
    // one that others may write fails without it, and a sticky cache
    // directory that its group may write is refused.
    facts.group_private = facts.group_may_write && !facts.sticky && !facts.others_may_write &&
                          groupIsPrivate(info.st_gid);
    facts.read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.modified = posix::nanoseconds(info.st_mtim);
    return facts;
}

// An extended attribute of an open file; false with errno when it cannot be
// read. A descriptor opened O_PATH (a step of a walk) reads none itself
// (EBADF), but its name in /proc does.
bool readAttribute(int fd, const char* name, std::string& value) {
    const auto get = [fd, name](char* buffer, std::size_t size) {
        const ssize_t got = ::fgetxattr(fd, name, buffer, size);
        if (got >= 0 || errno != EBADF) return got;
        return ::getxattr(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, buffer, size);
    };
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = get(&value[0], value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // else it grew meanwhile
    }
}

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether a POSIX access list, as the kernel gives it (a version, then
// entries of tag, permissions and id), names anyone beyond the owner, the
// group and others: a user or a group, or the mask that comes with them.
// False when it is no list of the version known here.
bool namesOthers(const std::string& list, bool& others) {
    const std::uint32_t kVersion = 2;
    const std::uint32_t kUser = 0x02, kGroup = 0x08, kMask = 0x10;
    const std::size_t kHeader = 4, kEntry = 8;
    if (list.size() < kHeader || (list.size() - kHeader) % kEntry != 0 || littleEndian(list, 0, 4) != kVersion) {
        return false;
    }
    others = false;
    for (std::size_t at = kHeader; at < list.size(); at += kEntry) {
        const std::uint32_t tag = littleEndian(list, at, 2);
        others = others || tag == kUser || tag == kGroup || tag == kMask;
    }
    return true;
}

// Reads one access list of an open file or directory; false where it has
// none. Missing, or not supported where the file is (ENOTSUP, which is
// EOPNOTSUPP), is none; a list that cannot be read is noted in the facts.
bool readAccessList(int fd, const char* name, std::string& value, FileFacts& facts) {
    if (readAttribute(fd, name, value)) return true;
    if (errno != ENODATA && errno != ENOTSUP && facts.access_list_error.empty()) {
        facts.access_list_error = std::string("getxattr ") + name + ": " + std::strerror(errno);
    }
    return false;
}

// Reads the access lists of an open file or directory into its facts: one
// beyond its mode's bits, or a default list (any), counts as there, as does
// one that cannot be read; an NFSv4 list is kept whole, for the cache to
// judge by its entries.
void readAccessLists(int fd, FileFacts& facts) {
    std::string value;
    if (readAccessList(fd, "system.posix_acl_access", value, facts)) {
        bool others = false;
        if (!namesOthers(value, others) && facts.access_list_error.empty()) {
            facts.access_list_error = "system.posix_acl_access holds no access list of a version known here";
        }
        facts.access_list = others;
    }
    // Only a directory has a default list (the kernel refuses one anywhere else).
    const bool directory = facts.type == FileFacts::kDirectory;
    if (directory && readAccessList(fd, "system.posix_acl_default", value, facts)) facts.access_list = true;
    if (readAccessList(fd, "system.nfs4_acl", value, facts)) facts.nfs4_access_list = std::move(value);
    facts.access_list = facts.access_list || !facts.access_list_error.empty();
}

// The facts of an open descriptor, access lists included where they matter:
// a link is judged by its owner alone, anything else that is no file or
// directory is refused for what it is.
bool examineDescriptor(int fd, FileFacts& facts) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    facts = factsFrom(info);
    if (facts.type == FileFacts::kRegular || facts.type == FileFacts::kDirectory) readAccessLists(fd, facts);
    return true;
}

// Examines an open descriptor, which the handle then owns.
Handle examined(int fd, FileFacts& facts) {
    Handle handle(fd);
    if (fd < 0 || !examineDescriptor(fd, facts)) return Handle();
    return handle;
}

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The file system's device of a descriptor, as /proc/self/mountinfo names
// it for quotactl: the source of the mount whose device number it has.
bool deviceOf(int fd, std::string& device) {
    struct stat st;
    std::string mounts;
    if (::fstat(fd, &st) != 0 || !readSmallFile("/proc/self/mountinfo", 4u << 20, mounts)) return false;
    const std::string number = " " + std::to_string(major(st.st_dev)) + ':' + std::to_string(minor(st.st_dev)) + ' ';
    std::size_t start = 0;
    while (start < mounts.size()) {
        std::size_t end = mounts.find('\n', start);
        if (end == std::string::npos) end = mounts.size();
        const std::string line = mounts.substr(start, end - start);
        start = end + 1;
        // "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS"
        const std::size_t id_end = line.find(' ');
        const std::size_t fields = line.find(" - ");
        if (id_end == std::string::npos || fields == std::string::npos ||
            line.compare(line.find(' ', id_end + 1), number.size(), number) != 0) {
            continue;
        }
        const std::size_t source = line.find(' ', fields + 3);
        if (source == std::string::npos) return false;
        device = line.substr(source + 1, line.find(' ', source + 1) - source - 1);
        return !device.empty();
    }
    return false;
}

// What the user's disk quota leaves in the file system of the directory
// open as fd; false where no quota limits the user there (none kept, none
// set, or the system cannot tell). Linux 5.14 and later answer for the
// descriptor; earlier ones for the device that the mount table names.
bool quotaRoom(int fd, std::uint64_t& bytes) {
    struct dqblk quota = {};
    const int command = QCMD(Q_GETQUOTA, USRQUOTA);
    const int user = static_cast<int>(::geteuid());
    long done = -1;
#ifdef SYS_quotactl_fd
    done = ::syscall(SYS_quotactl_fd, fd, command, user, &quota);
#else
    errno = ENOSYS;
#endif
    std::string device;
    if (done != 0 && errno == ENOSYS && deviceOf(fd, device)) {
        done = ::quotactl(command, device.c_str(), user, reinterpret_cast<char*>(&quota));
    }
    if (done != 0 || (quota.dqb_valid & QIF_BLIMITS) == 0) return false;
    // The soft limit too: past it for its grace time, writes fail.
    std::uint64_t blocks = quota.dqb_bhardlimit;
    if (quota.dqb_bsoftlimit != 0 && (blocks == 0 || quota.dqb_bsoftlimit < blocks)) blocks = quota.dqb_bsoftlimit;
    if (blocks == 0) return false;
    const std::uint64_t limit = blocks * QIF_DQBLKSIZE;
    bytes = limit > quota.dqb_curspace ? limit - quota.dqb_curspace : 0;
    return true;
}

}  // namespace

Handle::~Handle() {
    if (value_ != kNone) ::close(static_cast<int>(value_));
}

bool realPath(const std::string& path, std::string& real) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    real = resolved.get();
    return true;
}

Step openStep(const Handle& dir, const std::string& name) {
    Step step = {};
    const int at = dir ? descriptor(dir) : AT_FDCWD;  // the root is an absolute name
    int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    step.listable = fd >= 0;
    // A link, a file, or a folder without the read right: opened only to be
    // examined or passed through, which never blocks on a FIFO.
    if (fd < 0 && errno != ENOENT) fd = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        step.missing = errno == ENOENT;
        step.error = std::strerror(errno);
        return step;
    }
    step.handle = examined(fd, step.facts);
    if (!step.handle) step.error = std::strerror(errno);
    return step;
}

bool linkTarget(const Handle& dir, const std::string& name, std::string& target, std::string& error) {
    for (std::size_t size = posix::kInitialPathBuffer;; size *= 2) {
        std::string buffer(size, '\0');
        const ssize_t length = ::readlinkat(descriptor(dir), name.c_str(), &buffer[0], size);
        if (length < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (static_cast<std::size_t>(length) < size) {
            target.assign(buffer, 0, static_cast<std::size_t>(length));
            return true;
        }
    }
}

bool makeDirectoryAt(const Handle& dir, const std::string& name, std::string& error) {
    // 0700 whatever the umask: one that takes the owner's rights away would
    // leave a folder of the way (~/.cache) that no program of the user could
    // keep its files in. The folder above is the user's alone.
    if (::mkdirat(descriptor(dir), name.c_str(), 0700) == 0 && ::fchmodat(descriptor(dir), name.c_str(), 0700, 0) == 0) {
        return true;
    }
    error = std::strerror(errno);
    return false;
}

bool enterDirectory(const Handle& dir) {
    return ::fchdir(descriptor(dir)) == 0;
}

bool namesIn(const Handle& dir, std::vector<std::string>& names) {
    // A description of its own: the directory's offset stays where it was.
    const int fd = ::openat(descriptor(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(fd));
    if (!stream) {
        ::close(fd);
        return false;
    }
    // A failure partway ends the listing; the names read so far stay.
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return true;
}

bool factsAt(const Handle& dir, const std::string& name, FileFacts& facts) {
    struct stat info;
    if (::fstatat(descriptor(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    facts = factsFrom(info);
    return true;
}

Handle openAt(const Handle& dir, const std::string& name, bool append, FileFacts& facts) {
    // O_NONBLOCK: a FIFO planted under the name cannot hold the launcher.
    const int access = append ? O_RDWR | O_APPEND : O_RDONLY;
    const int fd = ::openat(descriptor(dir), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) factsAt(dir, name, facts);
    return examined(fd, facts);
}

Handle createAt(const Handle& dir, const std::string& name, std::string& error) {
    const int flags = O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Handle file(::openat(descriptor(dir), name.c_str(), flags, 0600));
    if (!file) error = std::strerror(errno);
    return file;
}

bool examineFile(const Handle& file, FileFacts& facts) {
    return examineDescriptor(descriptor(file), facts);
}

bool appendTo(const Handle& file, const std::string& bytes) {
    return posix::writeAll(descriptor(file), bytes);
}

bool readFrom(const Handle& file, std::uint64_t offset, std::size_t limit, std::string& content) {
    content.clear();
    char buffer[65536];
    while (content.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - content.size());
        const ssize_t got = ::pread(descriptor(file), buffer, want, static_cast<off_t>(offset + content.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool stamp(const Handle& file) {
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::futimens(descriptor(file), times) == 0;
}

bool sealFile(const Handle& file) {
    return ::fchmod(descriptor(file), S_IRUSR) == 0 && ::fsync(descriptor(file)) == 0;
}

bool renameAt(const Handle& dir, const std::string& from, const std::string& to, bool replace) {
    const int fd = descriptor(dir);
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0) return true;
    if (replace || (errno != EINVAL && errno != ENOSYS)) return false;
    // A file system without it: a hard link is refused as well when to exists.
    if (::linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) return false;
    ::unlinkat(fd, from.c_str(), 0);
    return true;
}

bool deleteAt(const Handle& dir, const std::string& name, std::string& error) {
    // POSIX deletes by the directory's permissions; the file's own do not matter.
    if (::unlinkat(descriptor(dir), name.c_str(), 0) == 0) return true;
    error = std::string("unlinkat: ") + std::strerror(errno);
    return false;
}

bool freeSpaceAt(const Handle& dir, std::uint64_t& bytes) {
    struct statvfs info;
    if (::fstatvfs(descriptor(dir), &info) != 0) return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    std::uint64_t room = 0;
    if (quotaRoom(descriptor(dir), room)) bytes = std::min(bytes, room);
    return true;
}

std::uint64_t fileSizeLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string nameForChild(Handle& file, const std::string&) {
    ::fcntl(descriptor(file), F_SETFD, 0);
    return "/proc/self/fd/" + std::to_string(descriptor(file));
}

bool randomBytes(std::size_t count, std::string& bytes) {
    bytes.assign(count, '\0');
    for (std::size_t done = 0; done < count;) {
        const ssize_t got = ::getrandom(&bytes[done], count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace platform
