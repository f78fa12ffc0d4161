// The start-up cache's system calls on POSIX: file status, reads, exclusive
// creation, renames, deletes, flushes and times of files, free space, the host
// and process identities, throwaway runs, and the ANSI code page check.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "backend.hpp"
#include "commandLine.hpp"

namespace platform {

using posix::FileDescriptor;
using posix::argumentPointers;
using posix::kInitialPathBuffer;
using posix::writeAll;

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot. The
// name in field 2 may hold blanks and parentheses, so counting starts after its end.
bool startTimeOf(const std::string& pid, std::uint64_t& start) {
    std::string stat;
    if (!readFile("/proc/" + pid + "/stat", stat)) return false;
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            start = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

}  // namespace

bool fileStatus(const std::string& path, FileStatus& status) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    status.is_directory = S_ISDIR(info.st_mode);
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.modified = nanoseconds(info.st_mtim);
    status.changed = nanoseconds(info.st_ctim);
    status.volume = info.st_dev;
    status.index = info.st_ino;
    return true;
}

bool readFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    content = text.str();
    return !in.bad();
}

bool createExclusive(const std::string& path, const std::string& content) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    if (writeAll(fd.get(), content)) return true;
    fd.reset();
    ::unlink(path.c_str());
    return false;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without it: a hard link is refused as well when to exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool deleteFile(const std::string& path) {
    // POSIX deletes by the directory's permissions; the file's own do not matter.
    return ::unlink(path.c_str()) == 0;
}

bool flushFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool touchFile(const std::string& path) {
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

std::int64_t currentTime() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool freeSpace(const std::string& dir, std::uint64_t& bytes) {
    struct statvfs info;
    if (::statvfs(dir.c_str(), &info) != 0) return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

std::string hostName() {
    // Host names are short; a name that fills the buffer may have been cut.
    for (std::size_t size = kInitialPathBuffer; size <= 65536; size *= 2) {
        std::string buffer(size, '\0');
        if (::gethostname(&buffer[0], size) == 0 && buffer.back() == '\0') return buffer.c_str();
    }
    return std::string();
}

ProcessIdentity currentProcess() {
    ProcessIdentity self = {static_cast<std::uint64_t>(::getpid()), 0};
    startTimeOf("self", self.start);
    return self;
}

bool processStart(std::uint64_t id, std::uint64_t& start) {
    return startTimeOf(std::to_string(id), start);
}

bool runAndWait(const std::string& command, const std::string& dir, int timeout_ms, int& exit_code) {
    std::vector<std::string> elements = splitArguments(command);
    const std::vector<char*> argv = argumentPointers(elements);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    int error = ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    pid_t child = -1;
    if (error == 0) error = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    // Polled: the launcher's signal handling stays as it is for the tool. No
    // status to be had (children reaped by the system, when the launcher was
    // given SIGCHLD ignored) is a failure, never a success.
    int status = 0;
    const timespec pause = {0, 5000000};
    for (int waited = 0;; waited += 5) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return false;
        if (waited >= timeout_ms) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        ::nanosleep(&pause, nullptr);
    }
    exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

bool survivesAnsiCodePage(const std::string&) {
    // Arguments are bytes here: nothing is converted on the way to java.
    return true;
}

}  // namespace platform
