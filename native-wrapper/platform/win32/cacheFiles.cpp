// The start-up cache's system calls on Windows: file status, reads, exclusive
// creation, renames, deletes, flushes and times of files, free space, the host
// and process identities, throwaway runs, and the ANSI code page check.
#include "platform/platform.hpp"

#include <cstdint>
#include <vector>

#include "backend.hpp"

namespace platform {

using win32::FileHandle;
using win32::ProcessHandle;
using win32::ThreadHandle;
using win32::encode;
using win32::exitCodeAfter;
using win32::systemCodePage;
using win32::toWide;
using win32::writeNewFile;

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

bool clearReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
           SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

bool startOf(HANDLE process, std::uint64_t& start) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    start = joined(created.dwHighDateTime, created.dwLowDateTime);
    return true;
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

bool readFile(const std::string& path, std::string& content) {
    const FileHandle file = openExisting(path, GENERIC_READ);
    if (!file) return false;
    content.clear();
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) return true;
        content.append(buffer, got);
    }
}

bool createExclusive(const std::string& path, const std::string& content) {
    DWORD code = ERROR_SUCCESS;
    const char* call = "";
    return writeNewFile(toWide(path), content, code, call);
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail.
    return MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), 0) != 0;
}

bool deleteFile(const std::string& path) {
    const std::wstring wide = toWide(path);
    // The JVM makes its archives read-only, and DeleteFile refuses those.
    return clearReadOnly(wide) && DeleteFileW(wide.c_str()) != 0;
}

bool flushFile(const std::string& path) {
    const std::wstring wide = toWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // FlushFileBuffers needs write access, which a read-only file refuses.
    if (attributes == INVALID_FILE_ATTRIBUTES || !clearReadOnly(wide)) return false;
    bool flushed = false;
    {
        const FileHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        flushed = file && FlushFileBuffers(file.get());
    }
    return SetFileAttributesW(wide.c_str(), attributes) && flushed;
}

bool touchFile(const std::string& path) {
    const FileHandle file = openExisting(path, FILE_WRITE_ATTRIBUTES);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return file && SetFileTime(file.get(), nullptr, nullptr, &now);
}

std::int64_t currentTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return nanosecondsOf(static_cast<std::int64_t>(joined(now.dwHighDateTime, now.dwLowDateTime)));
}

bool freeSpace(const std::string& dir, std::uint64_t& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(toWide(dir).c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

std::string hostName() {
    DWORD size = 0;
    GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (size == 0 || !GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, buffer.data(), &size)) return "";
    return std::string(buffer.data(), size);
}

ProcessIdentity currentProcess() {
    ProcessIdentity self = {GetCurrentProcessId(), 0};
    startOf(GetCurrentProcess(), self.start);
    return self;
}

bool processStart(std::uint64_t id, std::uint64_t& start) {
    const ProcessHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    // A handle may outlive its process: only one that has not ended counts.
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT && startOf(process.get(), start);
}

bool runAndWait(const std::string& command, const std::string& dir, int timeout_ms, int& exit_code) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const FileHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_device) return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device.get();
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line: give it a copy of its own.
    std::wstring command_line = toWide(command);
    if (!CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        toWide(dir).c_str(), &startup, &info)) {
        return false;
    }
    const ProcessHandle process(info.hProcess);
    const ThreadHandle thread(info.hThread);
    if (exitCodeAfter(process.get(), static_cast<DWORD>(timeout_ms), exit_code)) return true;
    TerminateProcess(process.get(), 1);  // a check that hangs is ended
    return false;
}

bool survivesAnsiCodePage(const std::string& text) {
    // java.exe and the JVM's file calls use the system's code page, whatever
    // the launcher's own manifest says; text it cannot hold never arrives.
    std::string ignored;
    const UINT code_page = systemCodePage();
    return code_page != 0 && encode(toWide(text), code_page, ignored);
}

}  // namespace platform
