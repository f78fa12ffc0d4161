// Processes on Windows: the check of a command's length, the child started
// in a kill-on-close job with the console's interrupt left to it, its exit
// code, and the thread the in-process JVM runs on.
#include "platform/platform.hpp"

#include "backend.hpp"
#include "platform/consoleEvents.hpp"

namespace platform {

using win32::JobHandle;
using win32::ProcessHandle;
using win32::ThreadHandle;
using win32::exitCodeAfter;
using win32::toWide;

namespace {

// The longest command line CreateProcessW takes, in UTF-16 units, terminator included.
const std::size_t kLongestCommandLine = 32767;

static_assert(kCtrlCEvent == CTRL_C_EVENT && kCtrlBreakEvent == CTRL_BREAK_EVENT &&
                  kCtrlCloseEvent == CTRL_CLOSE_EVENT && kCtrlLogoffEvent == CTRL_LOGOFF_EVENT &&
                  kCtrlShutdownEvent == CTRL_SHUTDOWN_EVENT,
              "the portable event codes are the system's");

// The child being started, shared with the console handler, which runs on a
// thread of its own. The lock keeps the handle open while the handler takes
// its own duplicate, and makes "resume unless cancelled" one step.
SRWLOCK child_lock = SRWLOCK_INIT;
HANDLE child_process = nullptr;
bool child_running = false;
bool start_cancelled = false;

class ChildLock {
public:
    ChildLock() { AcquireSRWLockExclusive(&child_lock); }
    ~ChildLock() { ReleaseSRWLockExclusive(&child_lock); }
    ChildLock(const ChildLock&) = delete;
    ChildLock& operator=(const ChildLock&) = delete;
};

ProcessHandle duplicateOf(HANDLE process) {
    HANDLE copy = nullptr;
    if (process != nullptr) {
        DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0);
    }
    return ProcessHandle(copy);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    ProcessHandle child;
    ConsoleEventResponse response;
    {
        const ChildLock lock;
        response = consoleEventResponse(event, child_running);
        if (response.cancel_start) start_cancelled = true;
        if (response.await_child) child = duplicateOf(child_process);
    }
    if (child) WaitForSingleObject(child.get(), INFINITE);
    return response.handled ? TRUE : FALSE;
}

enum class Start { kResumed, kCancelled, kFailed };

// Installs the console handler from before the child is created until it has
// ended. A handler routine, never the ignore flag: children inherit that flag
// and could not be interrupted.
class ConsoleEventsDuringRun {
public:
    ConsoleEventsDuringRun() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }
    ~ConsoleEventsDuringRun() {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        const ChildLock lock;
        child_process = nullptr;
        child_running = false;
        start_cancelled = false;
    }
    ConsoleEventsDuringRun(const ConsoleEventsDuringRun&) = delete;
    ConsoleEventsDuringRun& operator=(const ConsoleEventsDuringRun&) = delete;

    // Resumes the suspended child unless an event cancelled its start.
    Start resume(HANDLE process, HANDLE thread) {
        const ChildLock lock;
        child_process = process;
        if (start_cancelled) return Start::kCancelled;
        if (ResumeThread(thread) == static_cast<DWORD>(-1)) return Start::kFailed;
        child_running = true;
        return Start::kResumed;
    }
};

// A job that ends the child with the launcher's last handle to it (the
// launcher killed from Task Manager leaves no JVM behind) and lets processes
// the tool starts itself break away. Its handle is not inheritable. None
// when the system refuses: the child then runs without.
JobHandle killOnCloseJob() {
    JobHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return JobHandle();
    }
    return job;
}

bool createProcess(std::wstring& command_line, bool hide_window, DWORD flags, PROCESS_INFORMATION& info) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (hide_window) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    info = {};
    return CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &info) != 0;
}

}  // namespace

bool win32::exitCodeAfter(HANDLE process, DWORD timeout, int& exit_code) {
    DWORD code = 0;
    if (WaitForSingleObject(process, timeout) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) return false;
    exit_code = static_cast<int>(code);
    return true;
}

bool commandFits(const std::string& command) {
    return toWide(command).size() + 1 <= kLongestCommandLine;
}

Run runProcess(const std::string& command, bool hide_window, bool wait, int& exit_code,
               std::string& /*reason: the documented message stands alone here*/,
               const std::function<void(std::uint64_t java_id)>& started) {
    // Converted once: CreateProcessA would pass the text through a 16-bit length.
    std::wstring command_line = toWide(command);
    if (command_line.size() + 1 > kLongestCommandLine) return Run::kTooLong;
    exit_code = 0;
    PROCESS_INFORMATION info;
    if (!wait) {
        // Nobody waits for it, so nothing ties it to the launcher.
        if (!createProcess(command_line, hide_window, 0, info)) return Run::kFailed;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return Run::kRan;
    }

    ConsoleEventsDuringRun console_events;
    if (!createProcess(command_line, hide_window, CREATE_SUSPENDED, info)) return Run::kFailed;
    const ProcessHandle process(info.hProcess);
    const ThreadHandle thread(info.hThread);
    const JobHandle job = killOnCloseJob();
    if (job) AssignProcessToJobObject(job.get(), process.get());  // refused: it runs all the same
    // Suspended, it has run nothing of its own yet.
    if (started) started(info.dwProcessId);

    switch (console_events.resume(process.get(), thread.get())) {
    case Start::kResumed:
        break;
    case Start::kCancelled:
        // The user pressed Ctrl+C before the tool began: the run is cancelled.
        TerminateProcess(process.get(), STATUS_CONTROL_C_EXIT);
        WaitForSingleObject(process.get(), INFINITE);
        exit_code = static_cast<int>(STATUS_CONTROL_C_EXIT);
        return Run::kRan;
    case Start::kFailed:
        TerminateProcess(process.get(), 1);
        return Run::kFailed;
    }
    return exitCodeAfter(process.get(), INFINITE, exit_code) ? Run::kRan : Run::kFailed;
}

bool runOnJvmThread(int (*body)(void*), void* arg, int& result, std::string& /*error: never*/) {
    // The main thread of a Windows console program has room enough for a JVM.
    result = body(arg);
    return true;
}

}  // namespace platform
