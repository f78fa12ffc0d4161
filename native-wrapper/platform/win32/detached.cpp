// Processes on Windows that the start-up cache needs: the identity of a
// process (host, id, start time), the builder started to outlive the
// launcher with what it is handed through a pipe, and the builder's own
// JVMs, run with their output in its log and a time limit.
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "backend.hpp"

namespace platform {

using win32::FileHandle;
using win32::ProcessHandle;
using win32::ThreadHandle;
using win32::toWide;

namespace {

bool startOf(HANDLE process, std::uint64_t& start) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    start = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
}

// Compares environment names as Windows does: without case, by code unit.
int compareNames(const wchar_t* a, std::size_t a_length, const std::wstring& b) {
    return CompareStringOrdinal(a, static_cast<int>(a_length), b.data(), static_cast<int>(b.size()), TRUE);
}

// This process's environment with name=value in its place, sorted by name
// as CreateProcessW wants it, any other value of name left out.
std::wstring environmentWith(const std::wstring& name, const std::wstring& value) {
    std::wstring block;
    bool placed = false;
    const auto place = [&] {
        block += name + L'=' + value + L'\0';
        placed = true;
    };
    wchar_t* const strings = GetEnvironmentStringsW();
    // The hidden "=C:=C:\dir" entries have an empty name before the '='.
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const wchar_t* equals = std::wcschr(entry + 1, L'=');
        const std::size_t length = equals == nullptr ? std::wcslen(entry) : static_cast<std::size_t>(equals - entry);
        const int order = compareNames(entry, length, name);
        if (order == CSTR_EQUAL) continue;
        if (order == CSTR_GREATER_THAN && !placed) place();
        block += std::wstring(entry) + L'\0';
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    if (!placed) place();
    return block + L'\0';
}

// The handles a child inherits, and no other, for STARTUPINFOEXW.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ready_ = size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
        if (ready_ && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                                 handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            ready_ = false;
        }
    }
    ~InheritedHandles() {
        if (ready_) DeleteProcThreadAttributeList(get());
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }
    explicit operator bool() const { return ready_; }

private:
    std::vector<HANDLE> handles_;  // the list points into it
    std::vector<char> storage_;
    bool ready_ = false;
};

// An anonymous pipe whose read end alone may be inherited.
bool handoverPipe(FileHandle& read_end, FileHandle& write_end) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return false;
    read_end = FileHandle(read);
    write_end = FileHandle(write);
    return SetHandleInformation(read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

// Creates the detached process, which inherits the handles of the list and
// no other, and no standard handle of the launcher's.
bool createDetached(std::wstring& command_line, DWORD flags, std::wstring& environment, const std::wstring& dir,
                    InheritedHandles& inherited, PROCESS_INFORMATION& info) {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    // Null standard handles: without them the values of the launcher's
    // would be copied, naming nothing, or a later handle, in the child.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = inherited.get();
    info = {};
    return CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                          &environment[0], dir.c_str(), &startup.StartupInfo, &info) != 0;
}

// A handle's value as the decimal digits startDetached wrote: no sign,
// blank or leading zero, nothing after, and not beyond a handle's range.
bool parseHandle(const std::string& text, HANDLE& handle) {
    const std::uintptr_t most = std::numeric_limits<std::uintptr_t>::max();
    std::uintptr_t value = 0;
    if (text.empty() || text[0] == '0') return false;
    for (const char c : text) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (c < '0' || c > '9' || value > (most - digit) / 10) return false;
        value = value * 10 + digit;
    }
    handle = reinterpret_cast<HANDLE>(value);
    return true;
}

}  // namespace

MachineIdentity machineIdentity() {
    // Set when Windows is installed; the computer's name stands in where it cannot be read.
    MachineIdentity identity;
    wchar_t guid[64] = {};
    DWORD size = sizeof guid;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS) {
        identity.machine = win32::toNarrow(guid);
        return identity;
    }
    size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, nullptr, &size);
    std::wstring name(size, L'\0');
    if (size != 0 && GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, &name[0], &size)) {
        name.resize(size);
        identity.machine = "host:" + win32::toNarrow(name);
    }
    return identity;
}

ProcessIdentity currentProcess() {
    ProcessIdentity self = {GetCurrentProcessId(), 0};
    startOf(GetCurrentProcess(), self.start);
    return self;
}

bool processTableShowsSelf() {
    return true;
}

bool runsInAnotherSpace(std::uint64_t, std::uint64_t) {
    return true;  // never asked: a claim's space is always the system's one
}

bool addressSpaceLimit(std::uint64_t&) {
    return false;
}

bool memoryLimit(std::uint64_t& limit, std::uint64_t& used) {
    BOOL in_job = FALSE;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    // A builder leaves a job that lets it (startDetached): only one that
    // keeps its processes holds it to the job's limits.
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job ||
        !QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info, nullptr) ||
        (info.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0) {
        return false;
    }
    const DWORD flags = info.BasicLimitInformation.LimitFlags;
    bool limited = false;
    // The job's peak stands for its use: the API keeps no current figure
    // before Windows 10.
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
        limit = info.JobMemoryLimit;
        used = std::min<std::uint64_t>(info.PeakJobMemoryUsed, limit);
        limited = true;
    }
    // A new process starts with nothing under its own limit.
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0 && (!limited || info.ProcessMemoryLimit < limit - used)) {
        limit = info.ProcessMemoryLimit;
        used = 0;
        limited = true;
    }
    return limited;
}

bool processStart(std::uint64_t id, std::uint64_t& start) {
    const ProcessHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    // A handle may outlive its process: only one that has not ended counts.
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT && startOf(process.get(), start);
}

void awaitEnd(const ProcessIdentity& process, int timeout_ms) {
    const ProcessHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                           static_cast<DWORD>(process.id)));
    // Its id may name a later process by now: only the one it named is waited for.
    std::uint64_t start = 0;
    if (handle && startOf(handle.get(), start) && start == process.start) {
        WaitForSingleObject(handle.get(), static_cast<DWORD>(timeout_ms));
    }
}

bool startDetached(const std::string& command, const Handle& dir, const std::string& variable,
                   const std::function<std::string(const ProcessIdentity& started)>& ready) {
    const std::wstring folder = win32::directoryPath(dir);
    FileHandle read_end;
    FileHandle write_end;
    if (folder.empty() || !handoverPipe(read_end, write_end)) return false;
    InheritedHandles inherited({read_end.get()});
    if (!inherited) return false;
    // CreateProcessW may write into the command line: a copy of its own.
    std::wstring command_line = toWide(command);
    std::wstring environment =
        environmentWith(toWide(variable), std::to_wstring(reinterpret_cast<std::uintptr_t>(read_end.get())));
    // No console, no handle but the pipe's and no process group of the
    // launcher's, the lowest priority; held until its claim is written.
    const DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | IDLE_PRIORITY_CLASS |
                        CREATE_UNICODE_ENVIRONMENT;
    PROCESS_INFORMATION info;
    // Out of the launcher's job, so that its end does not end the build,
    // unless the job forbids it.
    bool created =
        createDetached(command_line, flags | CREATE_BREAKAWAY_FROM_JOB, environment, folder, inherited, info);
    if (!created && GetLastError() == ERROR_ACCESS_DENIED) {
        created = createDetached(command_line, flags, environment, folder, inherited, info);
    }
    if (!created) return false;
    // The child's copy is the only one left: its reads end when the writer closes.
    read_end = FileHandle();
    const ProcessHandle process(info.hProcess);
    const ThreadHandle thread(info.hThread);
    ProcessIdentity started = {info.dwProcessId, 0};
    startOf(process.get(), started.start);
    const std::string handover = ready(started);
    // Without its claim it goes, before it runs a single instruction.
    if (handover.empty() || ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        TerminateProcess(process.get(), 1);
        return false;
    }
    // Written once it runs, as a full pipe waits for its reader. Bytes that
    // do not all arrive leave it a short handover, which it refuses itself.
    win32::writeAll(write_end.get(), handover);
    return true;
}

bool receiveHandover(const std::string& value, std::size_t limit, std::string& bytes) {
    HANDLE pipe = nullptr;
    if (!parseHandle(value, pipe) || GetFileType(pipe) != FILE_TYPE_PIPE) return false;
    bytes.clear();
    char buffer[4096];
    DWORD got = 0;
    bool read = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
    // A pipe this process may only write to (its output, say) is no handover
    // and stays open; one it reads is its own to close.
    if (!read && GetLastError() == ERROR_ACCESS_DENIED) return false;
    const FileHandle owned(pipe);
    for (;; read = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
        // The writer's close ends the pipe: ERROR_BROKEN_PIPE is its end of file.
        if (!read) return GetLastError() == ERROR_BROKEN_PIPE;
        if (got > limit - bytes.size()) return false;
        bytes.append(buffer, got);
    }
}

bool runLogged(const std::string& command, const Handle& log, int timeout_ms, int& exit_code) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const FileHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr));
    // The log's own access: appending, wherever the child writes.
    const HANDLE self = GetCurrentProcess();
    HANDLE copy = nullptr;
    DuplicateHandle(self, win32::native(log), self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    const FileHandle output(copy);
    if (!input || !output) return false;
    InheritedHandles inherited({input.get(), output.get()});
    if (!inherited) return false;
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = inherited.get();
    std::wstring command_line = toWide(command);
    PROCESS_INFORMATION info = {};
    // No window: the builder has no console, and java.exe would open one.
    if (!CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
        return false;
    }
    const ProcessHandle process(info.hProcess);
    const ThreadHandle thread(info.hThread);
    if (win32::exitCodeAfter(process.get(), static_cast<DWORD>(timeout_ms), exit_code)) return true;
    TerminateProcess(process.get(), 1);
    // Ended before its files are cleaned up: a killed JVM leaves no handle open.
    WaitForSingleObject(process.get(), INFINITE);
    return false;
}

}  // namespace platform
