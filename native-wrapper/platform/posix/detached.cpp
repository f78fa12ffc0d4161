// Processes on POSIX that the start-up cache needs: the identity of a process
// (host, id, start time), the builder started to outlive the launcher with
// its handover, and the builder's own JVMs, run with their output in its log
// and a time limit.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "backend.hpp"
#include "commandLine.hpp"
#include "textUtils.hpp"

extern char** environ;

namespace platform {

using posix::argumentPointers;
using posix::FileDescriptor;

namespace {

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot. The
// name in field 2 may hold blanks and parentheses, so counting starts after
// its end; one blank separates the fields (read without a stream, whose
// locale a launch would make for this alone). A zombie (field 3) has ended:
// only its parent's wait is missing, and an orphan's never comes where the
// first process of a container reaps nobody.
bool startTimeOf(const std::string& pid, std::uint64_t& start) {
    std::string stat;
    if (!readSmallFile("/proc/" + pid + "/stat", 4096, stat)) return false;
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 3 >= stat.size()) return false;
    std::size_t at = name_end + 2;
    if (stat[at] == 'Z' || stat[at] == 'X') return false;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
        at = stat.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= stat.size()) return false;
    char* end = nullptr;
    start = std::strtoull(stat.c_str() + at, &end, 10);
    return end != stat.c_str() + at;
}

// A process's ids from this space of process ids inward, by NSpid in its
// status (a tab before each); the last is its own space's.
std::vector<std::string> idsBySpace(const std::string& status) {
    const std::string key = "\nNSpid:\t";
    const std::size_t from = status.find(key);
    if (from == std::string::npos) return {};
    const std::size_t begin = from + key.size();
    return splitAt(status.substr(begin, status.find('\n', begin) - begin), '\t');
}

// Whether a process reads the boot's clock as this one does: the same time
// namespace (unknown counts as another).
bool sameClock(const std::string& process) {
    char own[64] = {};
    char its[64] = {};
    const ssize_t own_length = ::readlink("/proc/self/ns/time", own, sizeof own - 1);
    const ssize_t its_length = ::readlink(("/proc/" + process + "/ns/time").c_str(), its, sizeof its - 1);
    return own_length > 0 && own_length == its_length && std::strcmp(own, its) == 0;
}

// Reads until the end of a pipe, or a failure; going on after an interruption.
ssize_t readFully(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Writes to a pipe whose reader may have ended (a builder that could not
// start) without the SIGPIPE that would end this launch: the signal is held
// for the write, and one that the write raised is taken away.
void writeWithoutSigpipe(int fd, const std::string& bytes) {
    sigset_t pipe_only;
    sigset_t old_mask;
    sigset_t pending;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    ::sigpending(&pending);
    const bool already = ::sigismember(&pending, SIGPIPE) == 1;
    if (!posix::writeAll(fd, bytes) && !already) {
        const timespec none = {0, 0};
        ::sigtimedwait(&pipe_only, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

void waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// The descriptor at which the builder finds the read end of its handover pipe.
const int kHandoverDescriptor = 3;

// In the grandchild, between fork and exec: only async-signal-safe calls.
// It waits at the gate until the launch has written the claim that names
// it (a byte; the gate's end without one: the launch gave up). It keeps
// nothing of the launcher's but the read end of the handover pipe, at a
// descriptor of its own: no stream, no other descriptor, no blocked
// signal, no ignored SIGCHLD; the verified directory as its working
// directory, the lowest priority and files for the user alone.
[[noreturn]] void becomeBuilder(const int gate[2], int handover, int dir, char* const* argv, char* const* envp) {
    ::close(gate[1]);
    char go = 0;
    ssize_t got = -1;
    while ((got = ::read(gate[0], &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || ::fchdir(dir) != 0) ::_exit(126);
    // Above the standard streams first: the launcher may have run without them.
    const int kept = ::fcntl(handover, F_DUPFD_CLOEXEC, kHandoverDescriptor + 1);
    const int null_device = ::open("/dev/null", O_RDWR);
    if (kept < 0 || null_device < 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_device, fd);
    if (::dup2(kept, kHandoverDescriptor) != kHandoverDescriptor) ::_exit(126);
    if (::close_range(kHandoverDescriptor + 1, ~0U, 0) != 0) {
        for (int fd = kHandoverDescriptor + 1; fd < 65536; ++fd) ::close(fd);  // a kernel before 5.9
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGCHLD, SIG_DFL);
    ::umask(077);
    ::setpriority(PRIO_PROCESS, 0, 19);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// A small file of the kernel's or the system's, its line end taken away.
std::string firstLine(const std::string& path) {
    std::string text;
    if (!readSmallFile(path, 4096, text)) return std::string();
    return text.substr(0, text.find('\n'));
}

std::string hostName() {
    // Host names are short; a name that fills the buffer may have been cut.
    for (std::size_t size = posix::kInitialPathBuffer; size <= 65536; size *= 2) {
        std::string buffer(size, '\0');
        if (::gethostname(&buffer[0], size) == 0 && buffer.back() == '\0') return buffer.c_str();
    }
    return std::string();
}


// A number of a cgroup's file ("max" and what is no number: none).
bool cgroupNumber(const std::string& path, std::uint64_t& value) {
    std::string text;
    if (!readSmallFile(path, 64, text)) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || (*end != '\n' && *end != '\0')) return false;
    value = number;
    return true;
}

// Where the memory controller keeps this process's cgroup, with the names
// of its limit and its usage: v1's memory hierarchy ("N:...memory...:PATH"),
// which holds the controller where v1 and v2 are mounted both, else v2's
// ("0::PATH").
bool memoryCgroup(std::string& dir, const char*& limit_name, const char*& usage_name) {
    std::string table;
    if (!readSmallFile("/proc/self/cgroup", 64 * 1024, table)) return false;
    std::istringstream lines(table);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (controllers.find(",memory,") != std::string::npos) {
            dir = "/sys/fs/cgroup/memory" + path;
            limit_name = "memory.limit_in_bytes";
            usage_name = "memory.usage_in_bytes";
            return true;
        }
        if (line.compare(0, first, "0") == 0 && controllers == ",,") {
            dir = "/sys/fs/cgroup" + path;
            limit_name = "memory.max";
            usage_name = "memory.current";
            found = true;
        }
    }
    return found;
}

MachineIdentity readMachineIdentity() {
    MachineIdentity identity;
    identity.machine = firstLine("/etc/machine-id");
    if (identity.machine.empty()) identity.machine = "host:" + hostName();
    identity.boot = firstLine("/proc/sys/kernel/random/boot_id");
    char space[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
    if (length > 0) identity.process_space.assign(space, static_cast<std::size_t>(length));
    return identity;
}

}  // namespace

// Read once a process: its machine, boot and process-id space stay while it
// runs (a child made by fork has the same), and each claim asks for them.
MachineIdentity machineIdentity() {
    static const MachineIdentity identity = readMachineIdentity();
    return identity;
}

// Its start time read once a process: it cannot change, while a child made
// by fork (the watcher) is another process, with an id of its own.
ProcessIdentity currentProcess() {
    static ProcessIdentity self = {0, 0};
    const std::uint64_t id = static_cast<std::uint64_t>(::getpid());
    if (self.id != id || self.start == 0) {
        self = {id, 0};
        startTimeOf("self", self.start);
    }
    return self;
}

bool addressSpaceLimit(std::uint64_t& bytes) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    bytes = limit.rlim_cur;
    return true;
}

bool memoryLimit(std::uint64_t& limit, std::uint64_t& used) {
    std::string dir;
    const char* limit_name = nullptr;
    const char* usage_name = nullptr;
    if (!memoryCgroup(dir, limit_name, usage_name)) return false;
    // Every group above limits it too; a container sees its own group as
    // the root, where the path of the host's may lead nowhere.
    bool limited = false;
    while (true) {
        std::uint64_t group_limit = 0;
        std::uint64_t group_used = 0;
        // cgroup v1 writes no limit as a number near 2^63.
        if (cgroupNumber(dir + '/' + limit_name, group_limit) && group_limit < (1ull << 62) &&
            cgroupNumber(dir + '/' + usage_name, group_used)) {
            const std::uint64_t room = group_used >= group_limit ? 0 : group_limit - group_used;
            if (!limited || room < (used >= limit ? 0 : limit - used)) {
                limit = group_limit;
                used = group_used;
            }
            limited = true;
        }
        const std::size_t slash = dir.find_last_of('/');
        if (dir == "/sys/fs/cgroup" || dir == "/sys/fs/cgroup/memory" || slash == std::string::npos) break;
        dir.erase(slash);
    }
    return limited;
}

bool processTableShowsSelf() {
    char self[32] = {};
    const ssize_t length = ::readlink("/proc/self", self, sizeof self - 1);
    return length > 0 && std::string(self, static_cast<std::size_t>(length)) == std::to_string(::getpid());
}

bool runsInAnotherSpace(std::uint64_t id, std::uint64_t start) {
    // The initial space: Linux names it by this inode (PROC_PID_INIT_INO).
    if (machineIdentity().process_space != "pid:[4026531836]") return true;
    DIR* const table = ::opendir("/proc");
    if (table == nullptr) return true;
    // Its start time is the same in every space of process ids, not in
    // another time namespace, which may shift the boot's clock inside.
    const std::string own_id = std::to_string(id);
    bool runs = false;
    while (const dirent* entry = ::readdir(table)) {
        const std::string process = entry->d_name;
        struct stat info;
        std::string status;
        std::uint64_t started = 0;
        if (!std::isdigit(static_cast<unsigned char>(process[0])) || ::stat(("/proc/" + process).c_str(), &info) != 0 ||
            info.st_uid != ::geteuid() || !readSmallFile("/proc/" + process + "/status", 16384, status)) {
            continue;
        }
        // More than one id: a process of another space, the last its id there.
        const std::vector<std::string> ids = idsBySpace(status);
        if (ids.size() < 2 || ids.back() != own_id) continue;
        runs = (startTimeOf(process, started) && started == start) || !sameClock(process);
        if (runs) break;
    }
    ::closedir(table);
    return runs;
}

bool processStart(std::uint64_t id, std::uint64_t& start) {
    return startTimeOf(std::to_string(id), start);
}

void awaitEnd(const ProcessIdentity& process, int timeout_ms) {
    // Polled: it is no child of this process, which may not wait for it.
    const int step_ms = std::min(timeout_ms, 50);
    const timespec pause = {0, step_ms * 1000000L};
    std::uint64_t start = 0;
    for (int waited = 0; waited < timeout_ms && processStart(process.id, start) && start == process.start;
         waited += step_ms) {
        ::nanosleep(&pause, nullptr);
    }
}

bool startDetached(const std::string& command, const Handle& dir, const std::string& variable,
                   const std::function<std::string(const ProcessIdentity& started)>& ready) {
    // Everything the children need is made before they are forked.
    std::vector<std::string> elements = splitArguments(command);
    const std::vector<char*> argv = argumentPointers(elements);
    std::string assignment = variable + '=' + std::to_string(kHandoverDescriptor);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, assignment.c_str(), variable.size() + 1) != 0) envp.push_back(*entry);
    }
    envp.push_back(&assignment[0]);
    envp.push_back(nullptr);
    int handover[2];
    int report[2];
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return false;
    const FileDescriptor gate_read(gate[0]);
    FileDescriptor gate_write(gate[1]);
    if (::pipe2(handover, O_CLOEXEC) != 0) return false;
    FileDescriptor handover_read(handover[0]);
    const FileDescriptor handover_write(handover[1]);
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const FileDescriptor report_read(report[0]);
    FileDescriptor report_write(report[1]);
    // Forked twice, the first child in a session of its own: the builder is
    // nobody's child here, neither the tool's nor, once the first child has
    // ended, a zombie of the launcher's.
    const pid_t first = ::fork();
    if (first < 0) return false;
    if (first == 0) {
        ::setsid();
        const pid_t builder = ::fork();
        if (builder == 0) becomeBuilder(gate, handover[0], static_cast<int>(dir.get()), argv.data(), envp.data());
        ::_exit(::write(report[1], &builder, sizeof builder) == sizeof builder ? 0 : 1);
    }
    report_write.reset();
    handover_read.reset();  // the builder's end of file comes when this process closes its end
    pid_t builder = -1;
    const bool reported = readFully(report_read.get(), &builder, sizeof builder) == sizeof builder && builder > 0;
    waitFor(first);
    if (!reported) return false;
    ProcessIdentity started = {static_cast<std::uint64_t>(builder), 0};
    processStart(started.id, started.start);
    const std::string handover_bytes = ready(started);
    // Without its claim it goes, before it runs a single instruction of the launcher's.
    if (handover_bytes.empty()) return false;
    writeWithoutSigpipe(gate_write.get(), "g");
    gate_write.reset();
    // A builder that gets less than was meant refuses by itself; it has started all the same.
    writeWithoutSigpipe(handover_write.get(), handover_bytes);
    return true;
}

bool receiveHandover(const std::string& value, std::size_t limit, std::string& bytes) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || value[0] == '0' || number < 0 || number > 65535) return false;
    const int fd = static_cast<int>(number);
    struct stat info;
    // Only the read end of a pipe is a handover: anything else at that
    // number (the tool's own output, say) is not this process's to read or close.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
        return false;
    }
    const FileDescriptor pipe(fd);
    bytes.resize(limit + 1);
    const ssize_t got = readFully(pipe.get(), &bytes[0], bytes.size());
    if (got < 0 || static_cast<std::size_t>(got) > limit) return false;
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

bool runLogged(const std::string& command, const Handle& log, int timeout_ms, int& exit_code) {
    std::vector<std::string> elements = splitArguments(command);
    const std::vector<char*> argv = argumentPointers(elements);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    int error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, static_cast<int>(log.get()), fd);
    }
    pid_t child = -1;
    if (error == 0) error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    // Polled, so that no signal handling of the process changes. No status
    // to be had is a failure, never a success.
    int status = 0;
    const timespec pause = {0, 5000000};
    for (int waited = 0;; waited += 5) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return false;
        if (waited >= timeout_ms) {
            ::kill(child, SIGKILL);
            waitFor(child);
            return false;
        }
        ::nanosleep(&pause, nullptr);
    }
    exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

}  // namespace platform
