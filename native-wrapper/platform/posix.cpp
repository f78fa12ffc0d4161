// The POSIX (Linux) backend of the platform seam.
//
// Only the functions of platform.hpp and the small helpers and handle owners
// they need live here; no launcher rule does. Buffers for paths grow until
// the system's answer fits, and every handle has one owner that closes it,
// but for the argument file's descriptor, which java inherits across exec.
#include "platform/platform.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <cwchar>
#include <memory>
#include <utility>

#include "commandLine.hpp"
#include "platform/conventions.hpp"
#include "platform/posix/backend.hpp"

namespace platform {

namespace {

const std::size_t kInitialPathBuffer = 256;

// --- Handle owners -----------------------------------------------------------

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

bool writeAll(int fd, const std::string& content) {
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// --- Processes ---------------------------------------------------------------

std::vector<char*> argumentPointers(std::vector<std::string>& elements) {
    std::vector<char*> argv;
    for (std::string& element : elements) argv.push_back(&element[0]);
    argv.push_back(nullptr);
    return argv;
}

// The longest argument the kernel takes (32 pages, terminator included).
const std::size_t kLongestArgument = 131071;

// What the kernel counts against ARG_MAX: each text with its terminator and
// its pointer.
std::size_t argumentSpace(const char* text) {
    return std::strlen(text) + 1 + sizeof(char*);
}

// --- Libraries and threads ---------------------------------------------------

std::string lastLoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

Library openByPath(const std::string& path, int flags, std::string& error) {
    Library library = ::dlopen(path.c_str(), flags);
    if (library == nullptr) error = lastLoaderError();
    return library;
}

struct ThreadCall {
    int (*body)(void*);
    void* arg;
    int result;
};

void* runThreadCall(void* call_pointer) {
    ThreadCall* call = static_cast<ThreadCall*>(call_pointer);
    call->result = call->body(call->arg);
    return nullptr;
}

// The stack of the JVM's main thread: the usual main-thread limit, so that
// neither the JVM nor a deeply recursing tool has less room than when java
// runs it (java gives its main thread 1 MiB by default).
const std::size_t kJvmThreadStack = 8u << 20;

class ThreadAttributes {
public:
    ThreadAttributes() { ::pthread_attr_init(&attr_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() { ::pthread_attr_destroy(&attr_); }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_;
};

// The locale of the user's environment, for this thread only: the JVM's own
// threads may be reading the process-wide locale meanwhile.
class UserCharacterLocale {
public:
    UserCharacterLocale() : previous_(::uselocale(userLocale())) {}
    UserCharacterLocale(const UserCharacterLocale&) = delete;
    UserCharacterLocale& operator=(const UserCharacterLocale&) = delete;
    ~UserCharacterLocale() { ::uselocale(previous_); }

private:
    static locale_t userLocale() {
        // Made once and kept for the life of the process.
        static const locale_t locale = [] {
            locale_t made = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
            return made != static_cast<locale_t>(0) ? made : LC_GLOBAL_LOCALE;
        }();
        return locale;
    }

    locale_t previous_;
};

void appendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

bool isScalarValue(wchar_t c) {
    return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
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

bool commandFits(const std::string& command) {
    std::size_t space = 0;
    for (const std::string& element : splitArguments(command)) {
        if (element.size() > kLongestArgument) return false;
        space += argumentSpace(element.c_str());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) space += argumentSpace(*entry);
    const long limit = ::sysconf(_SC_ARG_MAX);
    return limit < 0 || space <= static_cast<std::size_t>(limit);
}

Run runProcess(const std::string& command, bool /*hide_window: no windows here*/, bool wait, int& exit_code) {
    std::vector<std::string> elements = splitArguments(command);
    const std::vector<char*> argv = argumentPointers(elements);
    exit_code = 0;
    if (!wait) {
        pid_t child;
        return ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? Run::kRan
                                                                                          : Run::kFailed;
    }
    // The launcher becomes the tool, as "exec java ..." in a shell script:
    // one process, the tool's own signals and status, nothing left behind.
    ::execvp(argv[0], argv.data());
    return errno == E2BIG ? Run::kTooLong : Run::kFailed;
}

bool createArgumentFile(const std::string& content, std::string& reference, std::string& error) {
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
    fd.release();
    reference = path;
    return true;
}

void removeArgumentFile(const std::string& reference) {
    // The tool's own run never gets here (it replaced the launcher); a check's
    // file is closed, so that the tool does not inherit it.
    ::close(std::atoi(reference.c_str() + std::strlen("/dev/fd/")));
}

std::u16string toUtf16(const std::string& narrow) {
    const UserCharacterLocale locale;
    std::u16string out;
    std::mbstate_t state = {};
    for (std::size_t i = 0; i < narrow.size();) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, narrow.data() + i, narrow.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || !isScalarValue(c)) {
            // Not valid here (or cut off at the end): mark it and go on one byte later.
            out += u'\uFFFD';
            state = std::mbstate_t();
            ++i;
            continue;
        }
        appendUtf16(out, static_cast<char32_t>(c));
        i += n == 0 ? 1 : n;  // 0: an embedded NUL, one byte
    }
    return out;
}

Library loadLibrary(const std::string& path, const std::string& runtime_dir, std::string& error) {
    // The JVM library first, with its symbols global: the splash library
    // needs it and looks for it only beside itself. A full path is never
    // searched for, so the current directory plays no part.
    const std::string jvm_path = runtime_dir + posix_conventions.path_separator + posix_conventions.jvm_library;
    const Library jvm = openByPath(jvm_path, RTLD_NOW | RTLD_GLOBAL, error);
    if (jvm == nullptr || path == jvm_path) return jvm;
    // The JVM library stays loaded: it is the runtime the splash belongs to.
    return openByPath(path, RTLD_NOW, error);
}

void* findSymbol(Library library, const char* name) {
    return ::dlsym(library, name);
}

void freeLibrary(Library library) {
    ::dlclose(library);
}

int runOnJvmThread(int (*body)(void*), void* arg) {
    // The JVM misbehaves on the process's first thread, whose stack the
    // kernel grows on demand beneath the JVM's guard pages; it gets a thread
    // of its own while the first thread waits.
    ThreadCall call = {body, arg, -1};
    ThreadAttributes attributes;
    int error = ::pthread_attr_setstacksize(attributes.get(), kJvmThreadStack);
    pthread_t thread;
    if (error == 0) error = ::pthread_create(&thread, attributes.get(), runThreadCall, &call);
    if (error != 0) {
        std::fprintf(stderr, "Cannot start the JVM thread: pthread_create failed (error %d: %s)\n", error,
                     std::strerror(error));
        return -1;
    }
    ::pthread_join(thread, nullptr);
    return call.result;
}

// --- Files of the installation -------------------------------------------------

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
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

bool readSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    content.clear();
    char buffer[4096];
    for (ssize_t n = 0; fd.get() >= 0 && content.size() <= limit;) {
        n = ::read(fd.get(), buffer, sizeof buffer);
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
    return nanoseconds(now);
}

const char* nullDevice() {
    return "/dev/null";
}

// TEMPORARY: the helpers the per-topic files share, until the layout lands.
bool posix::writeAll(int fd, const std::string& content) {
    return platform::writeAll(fd, content);
}

std::vector<char*> posix::argumentPointers(std::vector<std::string>& elements) {
    return platform::argumentPointers(elements);
}

bool survivesAnsiCodePage(const std::string&) {
    // Arguments are bytes here: nothing is converted on the way to java.
    return true;
}

}  // namespace platform
