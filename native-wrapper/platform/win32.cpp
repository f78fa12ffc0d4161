// The Windows backend of the platform seam: the only file of the Windows build
// that includes <windows.h>. What may live here: thin wrappers around Win32
// calls and the C runtime's environment functions, with the handles they need. No rule of the launcher
// (messages, templates, quoting, exit codes) belongs here; those stay in the
// portable core, where the unit tests reach them.
#include "platform/platform.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/consoleEvents.hpp"
#include "platform/conventions.hpp"
#include "platform/win32/backend.hpp"

namespace platform {

namespace {

// The longest path Windows handles is 32,767 UTF-16 units; in the launcher's
// code page (UTF-8) one unit takes up to three bytes, and the terminator one.
const DWORD kLongestNarrowPath = 32767 * 3 + 1;

// The longest command line CreateProcessW takes, in UTF-16 units, terminator included.
const std::size_t kLongestCommandLine = 32767;

// Before anything else runs, the current directory leaves the library search
// of the launcher's process, for the child road as well.
[[maybe_unused]] const bool current_directory_left_out = SetDllDirectoryA("") != 0;

// Owns one handle and releases it with Close; move-only, so no path leaks it.
template <typename Close>
class Owned {
public:
    // INVALID_HANDLE_VALUE, the failure value of some calls, owns nothing.
    explicit Owned(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle_ != nullptr) Close()(handle_);
    }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

struct CloseKernelHandle {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct CloseFindHandle {
    void operator()(HANDLE handle) const { FindClose(handle); }
};

using ProcessHandle = Owned<CloseKernelHandle>;
using ThreadHandle = Owned<CloseKernelHandle>;
using JobHandle = Owned<CloseKernelHandle>;
using FileHandle = Owned<CloseKernelHandle>;
using FindHandle = Owned<CloseFindHandle>;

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

// Waits at most timeout for the process and reads its exit code, taken as a
// signed 32-bit value (all bits set reads as -1).
bool exitCodeAfter(HANDLE process, DWORD timeout, int& exit_code) {
    DWORD code = 0;
    if (WaitForSingleObject(process, timeout) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) return false;
    exit_code = static_cast<int>(code);
    return true;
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

// Windows wants backslashes in the paths given to the loader.
std::string withBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// The absolute form of a path: the loader refuses a relative one with the search flags.
bool absolutePath(const std::string& path, std::string& absolute) {
    DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    while (size != 0) {
        std::vector<char> buffer(size);
        const DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
        if (length == 0) return false;
        if (length < size) {
            absolute.assign(buffer.data(), length);
            return true;
        }
        size = length;
    }
    return false;
}

// Names the operation and the system's error code, read first of all: making
// the message may change the thread's last error.
std::string systemError(DWORD code, const std::string& operation) {
    return operation + ": system error " + std::to_string(code);
}

// Decodes bytes of the system code page; 0 when any of them is not valid there.
int decode(const char* bytes, int count, char16_t* out, int room) {
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, count, reinterpret_cast<wchar_t*>(out), room);
}

std::wstring toWide(const std::string& narrow) {
    const std::u16string text = toUtf16(narrow);
    return std::wstring(text.begin(), text.end());
}

std::string toNarrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

// --- Argument files for java.exe ---------------------------------------------

// The system's ANSI code page: java.exe, which carries no manifest of ours,
// reads its command line and its argument files with it. Once the launcher
// runs in UTF-8 it is not the launcher's own. 0 when it cannot be read.
UINT systemCodePage() {
    wchar_t text[16] = L"";
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"ACP",
                     RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS &&
        GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, text, 16) == 0) {
        return 0;
    }
    return static_cast<UINT>(std::wcstoul(text, nullptr, 10));
}

// The text in the code page, or false when a character has no place there:
// best-fit would silently turn "\u03b1" into "a".
bool encode(const std::wstring& text, UINT code_page, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* const used = utf8 ? nullptr : &used_default;
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, used);
    if (length == 0 || used_default) return false;
    out.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(code_page, flags, text.data(), size, &out[0], length, nullptr, nullptr);
    return true;
}

// Names the first character of text that the code page cannot hold.
std::string unencodable(const std::wstring& text, UINT code_page) {
    std::string ignored;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t units = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() ? 2 : 1;
        const std::wstring character = text.substr(i, units);
        if (!encode(character, code_page, ignored)) {
            char code[16];
            const unsigned long point =
                units == 2 ? 0x10000ul + ((text[i] - 0xD800ul) << 10) + (text[i + 1] - 0xDC00ul) : text[i];
            std::snprintf(code, sizeof code, "U+%04lX", point);
            return "the system's code page " + std::to_string(code_page) + " cannot hold " + code + " (" +
                   toNarrow(character) + ")";
        }
        i += units;
    }
    return "the system's code page " + std::to_string(code_page) + " cannot hold the text";
}

// The user's temporary folder, spelt so that the code page can hold it: a
// Greek user name needs the folder's short name.
bool temporaryFolder(UINT code_page, std::wstring& folder, std::string& error) {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) {
        const DWORD code = GetLastError();
        error = systemError(code, "GetTempPathW");
        return false;
    }
    folder.assign(path, length);
    std::string ignored;
    if (encode(folder, code_page, ignored)) return true;
    wchar_t short_path[MAX_PATH + 1];
    const DWORD short_length = GetShortPathNameW(folder.c_str(), short_path, MAX_PATH + 1);
    if (short_length > 0 && short_length <= MAX_PATH && encode(std::wstring(short_path, short_length), code_page, ignored)) {
        folder.assign(short_path, short_length);
        return true;
    }
    error = "neither the temporary folder '" + toNarrow(folder) + "' nor its short name can be written in " +
            "the system's code page " + std::to_string(code_page);
    return false;
}

bool writeAll(HANDLE file, const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0) return false;
        written += n;
    }
    return true;
}

// Creates path, which must not exist yet, with bytes and closes it. On
// failure nothing is left behind, and code and call name the system's error.
bool writeNewFile(const std::wstring& path, const std::string& bytes, DWORD& code, const char*& call) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        code = GetLastError();
        call = "CreateFileW";
        return false;
    }
    if (writeAll(file.get(), bytes)) return true;
    code = GetLastError();
    call = "WriteFile";
    file = FileHandle();  // closed first: an open file cannot be deleted
    DeleteFileW(path.c_str());
    return false;
}

}  // namespace

const Conventions& conventions() {
    return windows_conventions;
}

bool executablePath(std::string& path) {
    // A full buffer means the name was cut: grow it and ask again.
    for (DWORD size = MAX_PATH;; size = std::min(2 * size, kLongestNarrowPath)) {
        std::vector<char> buffer(size);
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) return false;
        if (length < size) {
            path.assign(buffer.data(), length);
            return true;
        }
        if (size == kLongestNarrowPath) return false;
    }
}

bool currentDirectory(std::string& path) {
    // Too small a buffer gives the size needed, terminator included.
    DWORD size = GetCurrentDirectoryA(0, nullptr);
    while (size != 0 && size <= kLongestNarrowPath) {
        std::vector<char> buffer(size);
        const DWORD length = GetCurrentDirectoryA(size, buffer.data());
        if (length == 0) return false;
        if (length < size) {
            path.assign(buffer.data(), length);
            return true;
        }
        size = length;  // the directory changed in between and grew
    }
    return false;
}

bool getEnv(const std::string& name, std::string& value) {
    // The C runtime's copy ignores the case of names, as Windows does.
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) return false;
    value = text;
    return true;
}

void putEnv(const std::string& assignment) {
    // Updates the C runtime's copy and the process environment block that
    // children inherit; NAME= removes NAME.
    _putenv(assignment.c_str());
}

bool listDirectory(const std::string& dir, std::vector<std::string>& names) {
    WIN32_FIND_DATAA entry;
    const FindHandle find(FindFirstFileA((dir + "\\*").c_str(), &entry));
    if (!find) return false;
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find.get(), &entry));
    return true;
}

bool commandFits(const std::string& command) {
    return toWide(command).size() + 1 <= kLongestCommandLine;
}

Run runProcess(const std::string& command, bool hide_window, bool wait, int& exit_code) {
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

bool createArgumentFile(const std::string& content, std::string& reference, std::string& error) {
    const UINT code_page = systemCodePage();
    if (code_page == 0) {
        const DWORD code = GetLastError();
        error = systemError(code, "reading the system's code page");
        return false;
    }
    const std::wstring text = toWide(content);
    std::string bytes;
    std::wstring folder;
    if (!encode(text, code_page, bytes)) {
        error = unencodable(text, code_page);
        return false;
    }
    if (!temporaryFolder(code_page, folder, error)) return false;
    // Created exclusively under a name no other run can take: this process's
    // id, and a count past names that a killed run left behind.
    const std::wstring stem = folder + L"orvanta-java-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring path = stem + std::to_wstring(attempt) + L".args";
        DWORD code = ERROR_SUCCESS;
        const char* call = "";
        const bool written = writeNewFile(path, bytes, code, call);
        if (!written && code == ERROR_FILE_EXISTS && attempt < 1000) continue;
        reference = toNarrow(path);
        if (!written) error = systemError(code, std::string(call) + " of '" + reference + "'");
        return written;
    }
}

void removeArgumentFile(const std::string& reference) {
    DeleteFileW(toWide(reference).c_str());
}

std::u16string toUtf16(const std::string& narrow) {
    const int size = static_cast<int>(narrow.size());
    std::u16string wide(narrow.size(), u'\0');
    const int length = size == 0 ? 0 : decode(narrow.data(), size, &wide[0], size);
    if (length > 0 || size == 0) {
        wide.resize(static_cast<std::size_t>(length));
        return wide;
    }
    // Some byte is not valid in the code page: take one character at a time,
    // the shortest sequence that decodes, and replace a byte that none explains.
    CPINFO info;
    const int longest = GetCPInfo(CP_ACP, &info) ? static_cast<int>(info.MaxCharSize) : 4;
    wide.clear();
    for (int i = 0; i < size;) {
        char16_t unit[2];
        int used = 1;
        int units = 0;
        for (; used <= longest && i + used <= size; ++used) {
            units = decode(narrow.data() + i, used, unit, 2);
            if (units > 0) break;
        }
        if (units > 0) {
            wide.append(unit, static_cast<std::size_t>(units));
            i += used;
        } else {
            wide += u'\uFFFD';
            i += 1;
        }
    }
    return wide;
}

Library loadLibrary(const std::string& path, const std::string& runtime_dir, std::string& error) {
    std::string runtime;
    std::string library_path;
    if (!absolutePath(withBackslashes(runtime_dir), runtime) || !absolutePath(withBackslashes(path), library_path)) {
        const DWORD code = GetLastError();
        error = systemError(code, "GetFullPathName");
        return nullptr;
    }
    // The runtime's libraries find their dependencies in these directories.
    for (const char* below : {"\\bin", "\\bin\\server"}) {
        if (AddDllDirectory(toWide(runtime + below).c_str()) == nullptr) {
            const DWORD code = GetLastError();
            error = systemError(code, "AddDllDirectory of '" + runtime + below + "'");
            return nullptr;
        }
    }
    // The JVM loads its own libraries later with plain LoadLibrary: they and
    // their dependencies come from the runtime's bin, never from the current
    // directory. This protects the launcher's process, where the JVM runs.
    if (!SetDllDirectoryA((runtime + "\\bin").c_str())) {
        const DWORD code = GetLastError();
        error = systemError(code, "SetDllDirectory of '" + runtime + "\\bin'");
        return nullptr;
    }
    const HMODULE library = LoadLibraryExA(library_path.c_str(), nullptr,
                                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
        const DWORD code = GetLastError();
        error = systemError(code, "LoadLibraryEx");
    }
    return library;
}

void* findSymbol(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(Library library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

int runOnJvmThread(int (*body)(void*), void* arg) {
    // The main thread of a Windows console program has room enough for a JVM.
    return body(arg);
}

// --- Files of the installation -----------------------------------------------

namespace {

// FILETIME counts 100 ns from 1601; the seam counts nanoseconds from 1970.
const std::int64_t kFileTimeOf1970 = 116444736000000000LL;

std::int64_t nanosecondsOf(std::int64_t file_time) {
    return (file_time - kFileTimeOf1970) * 100;
}

std::uint64_t joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Opened with every sharing mode, so that a file another process has open or
// mapped can still be examined; a directory too.
FileHandle openExisting(const std::string& path, DWORD access) {
    return FileHandle(CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

bool fileStatus(const std::string& path, FileStatus& status) {
    const FileHandle file = openExisting(path, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!file || !GetFileInformationByHandle(file.get(), &info) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    status.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
    status.modified = nanosecondsOf(basic.LastWriteTime.QuadPart);
    status.changed = nanosecondsOf(basic.ChangeTime.QuadPart);
    status.volume = info.dwVolumeSerialNumber;
    status.index = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

bool readSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    const Handle file = win32::seamHandle(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && readFrom(file, 0, limit + 1, content) && content.size() <= limit;
}

std::int64_t currentTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return nanosecondsOf(static_cast<std::int64_t>(joined(now.dwHighDateTime, now.dwLowDateTime)));
}

const char* nullDevice() {
    return "NUL";
}

bool survivesAnsiCodePage(const std::string& text) {
    // java.exe and the JVM's file calls use the system's code page, whatever
    // the launcher's own manifest says; text it cannot hold never arrives.
    std::string ignored;
    const UINT code_page = systemCodePage();
    return code_page != 0 && encode(toWide(text), code_page, ignored);
}

// TEMPORARY: the helpers the per-topic files share, until the layout lands.
std::wstring win32::toWide(const std::string& narrow) {
    return platform::toWide(narrow);
}

std::string win32::toNarrow(const std::wstring& wide) {
    return platform::toNarrow(wide);
}

bool win32::exitCodeAfter(HANDLE process, DWORD timeout, int& exit_code) {
    return platform::exitCodeAfter(process, timeout, exit_code);
}

}  // namespace platform
