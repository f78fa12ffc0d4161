// Processes on POSIX: the check of a command's length, the launcher becoming
// the tool (exec) or starting it without waiting (spawn), and the thread the
// in-process JVM runs on.
#include "platform/platform.hpp"

#include <pthread.h>
#include <spawn.h>

#include <cerrno>
#include <cstring>

#include "backend.hpp"
#include "commandLine.hpp"

namespace platform {

using posix::argumentPointers;
using posix::failedCall;

namespace {

// The longest argument the kernel takes (32 pages, terminator included).
const std::size_t kLongestArgument = 131071;

// What the kernel counts against ARG_MAX: each text with its terminator and
// its pointer.
std::size_t argumentSpace(const char* text) {
    return std::strlen(text) + 1 + sizeof(char*);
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

}  // namespace

std::vector<char*> posix::argumentPointers(std::vector<std::string>& elements) {
    std::vector<char*> argv;
    for (std::string& element : elements) argv.push_back(&element[0]);
    argv.push_back(nullptr);
    return argv;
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

Run runProcess(const std::string& command, bool /*hide_window: no windows here*/, bool wait, int& exit_code,
               std::string& reason, const std::function<void(std::uint64_t java_id)>& started) {
    std::vector<std::string> elements = splitArguments(command);
    const std::vector<char*> argv = argumentPointers(elements);
    exit_code = 0;
    if (!wait) {
        pid_t child;
        const int code = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
        if (code == 0) return Run::kRan;
        reason = failedCall("posix_spawnp", code);
        return Run::kFailed;
    }
    // The launcher becomes the tool, as "exec java ..." in a shell script:
    // one process, the tool's own signals and status, nothing left behind.
    if (started) started(static_cast<std::uint64_t>(::getpid()));
    ::execvp(argv[0], argv.data());
    const int code = errno;
    reason = failedCall("execvp", code);
    return code == E2BIG ? Run::kTooLong : Run::kFailed;
}

bool runOnJvmThread(int (*body)(void*), void* arg, int& result, std::string& error) {
    // The JVM misbehaves on the process's first thread, whose stack the
    // kernel grows on demand beneath the JVM's guard pages; it gets a thread
    // of its own while the first thread waits.
    ThreadCall call = {body, arg, -1};
    ThreadAttributes attributes;
    pthread_t thread;
    const char* failed = "pthread_attr_setstacksize";
    int code = ::pthread_attr_setstacksize(attributes.get(), kJvmThreadStack);
    if (code == 0) {
        failed = "pthread_create";
        code = ::pthread_create(&thread, attributes.get(), runThreadCall, &call);
    }
    if (code != 0) {
        error = failedCall(failed, code);
        return false;
    }
    ::pthread_join(thread, nullptr);
    result = call.result;
    return true;
}

}  // namespace platform
