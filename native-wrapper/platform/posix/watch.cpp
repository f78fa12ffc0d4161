// What a JVM did with its archive, as /proc shows it, and the short-lived
// process that looks there while the launcher has become java.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backend.hpp"

namespace platform {

namespace {

// The JVM names this thread once it has mapped its archive or refused it
// (it unmaps a refused one before): Java 17 to 25 alike.
const char* const kVmThread = "VM Thread";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A file of /proc, whole; false when it cannot be read.
bool readProc(const std::string& path, std::string& text) {
    const posix::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    text.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool isVmThread(const std::string& task) {
    std::string name;
    return readProc(task + "/comm", name) && name == std::string(kVmThread) + '\n';
}

// The directory of the JVM's VM thread below /proc/ID/task; empty while there is none.
std::string vmThread(const std::string& process) {
    const std::string tasks = process + "/task";
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(tasks.c_str()));
    if (!dir) return std::string();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + '/' + entry->d_name;
        if (isVmThread(task)) return task;
    }
    return std::string();
}

// "MAJOR:MINOR INODE" of a line of a maps file: its fourth and fifth fields.
std::string fileOfLine(const std::string& maps, std::size_t begin, std::size_t end) {
    std::size_t at = begin;
    for (int field = 0; field < 3; ++field) {
        at = maps.find(' ', at);
        if (at == std::string::npos || at >= end) return std::string();
        ++at;
    }
    const std::size_t device_end = maps.find(' ', at);
    const std::size_t inode_end = device_end == std::string::npos ? end : maps.find(' ', device_end + 1);
    if (device_end == std::string::npos || device_end >= end) return std::string();
    return maps.substr(at, std::min(inode_end, end) - at);
}

// The file as a maps file names it: what this process's own maps say of a
// page of it, mapped for the moment. Taken so rather than from fstat, whose
// device and inode an overlay file system may give otherwise.
std::string mapsIdentity(const Handle& file) {
    void* page = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, static_cast<int>(file.get()), 0);
    if (page == MAP_FAILED) return std::string();
    std::string maps;
    const bool read = readProc("/proc/self/maps", maps);
    ::munmap(page, 1);
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(page));
    std::size_t line = 0;
    while (read && line < maps.size()) {
        const std::size_t end = std::min(maps.find('\n', line), maps.size());
        if (maps.compare(line, std::strlen(start), start) == 0) return fileOfLine(maps, line, end);
        line = end + 1;
    }
    return std::string();
}

bool mapsFile(const std::string& maps, const std::string& identity) {
    std::size_t line = 0;
    while (!identity.empty() && line < maps.size()) {
        const std::size_t end = std::min(maps.find('\n', line), maps.size());
        if (fileOfLine(maps, line, end) == identity) return true;
        line = end + 1;
    }
    return false;
}

bool stillRuns(const ProcessIdentity& jvm) {
    std::uint64_t start = 0;
    return processStart(jvm.id, start) && start == jvm.start;
}

// Closes every descriptor above the standard streams but keep's.
void closeAllBut(const std::vector<const Handle*>& keep) {
    std::vector<int> open;
    if (const std::unique_ptr<DIR, DirCloser> dir{::opendir("/proc/self/fd")}) {
        while (const dirent* entry = ::readdir(dir.get())) {
            if (entry->d_name[0] != '.') open.push_back(std::atoi(entry->d_name));
        }
    }
    for (const int fd : open) {
        const bool kept = std::any_of(keep.begin(), keep.end(), [fd](const Handle* handle) { return handle->get() == fd; });
        if (fd > 2 && !kept) ::close(fd);
    }
}

}  // namespace

JvmView viewJvm(const ProcessIdentity& jvm, const Handle& file, bool started) {
    JvmView view = {true, false, false};
    const std::string process = "/proc/" + std::to_string(jvm.id);
    if (!stillRuns(jvm)) return view;
    // The VM thread first, then the maps: what they show then is after the JVM's decision.
    const std::string thread = started ? std::string() : vmThread(process);
    if (!started && thread.empty()) {
        view.gone = false;
        return view;
    }
    std::string maps;
    const std::string identity = mapsIdentity(file);
    if (identity.empty() || !readProc(process + "/maps", maps)) return view;
    // The same VM thread still runs: an exec would have ended it, and ending
    // the process would have emptied its maps.
    if (!stillRuns(jvm) || (!started && !isVmThread(thread))) return view;
    view = {false, true, mapsFile(maps, identity)};
    return view;
}

bool watchBeside(const std::function<void()>& watch, const std::vector<const Handle*>& keep) {
    // Forked twice: the watcher is no child of the JVM's, which would find
    // it a zombie of its own, and the first child is reaped here.
    const pid_t first = ::fork();
    if (first < 0) return false;
    if (first == 0) {
        ::setsid();
        const pid_t watcher = ::fork();
        if (watcher != 0) ::_exit(watcher > 0 ? 0 : 1);
        ::setpriority(PRIO_PROCESS, 0, 19);
        // Neither the tool's streams nor any other descriptor of its (a pipe
        // the tool writes ends when the tool does, not the watcher), nor its
        // working directory, which the user may want to unmount. A watcher
        // that cannot leave them goes at once; its claim, with the JVM.
        const int null_device = ::open("/dev/null", O_RDWR);
        if (null_device < 0 || ::chdir("/") != 0) ::_exit(0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_device, fd);
        closeAllBut(keep);
        watch();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
