// What the files of the Windows backend share, and nothing outside this folder
// may use: the handle owners and the helpers of more than one topic.
//
// The files of platform/win32/ are the only ones of the launcher library that
// include <windows.h>, and they include it through this header. What may live
// in them: thin wrappers around Win32 calls and the C runtime's environment
// functions, with the handles they need. No rule of the launcher (messages,
// templates, quoting, exit codes) belongs here; those stay in the portable
// core, where the unit tests reach them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.hpp"

namespace platform {
namespace win32 {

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

// Memory the system allocated with LocalAlloc (security descriptors, SID texts).
struct FreeLocal {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, FreeLocal>;

// The seam's Handle holds a HANDLE; INVALID_HANDLE_VALUE is its kNone.
inline HANDLE native(const Handle& handle) {
    return reinterpret_cast<HANDLE>(handle.get());
}
inline Handle seamHandle(HANDLE handle) {
    return handle == nullptr ? Handle() : Handle(reinterpret_cast<std::intptr_t>(handle));
}

// FILETIME counts 100 ns from 1601; the seam counts nanoseconds from 1970.
inline std::int64_t nanosecondsSince1970(std::int64_t file_time) {
    return (file_time - 116444736000000000LL) * 100;
}

// Names the operation and the system's error code, read first of all: making
// the message may change the thread's last error.
inline std::string systemError(DWORD code, const std::string& operation) {
    return operation + ": system error " + std::to_string(code);
}

// text.cpp: conversions between the launcher's code page and UTF-16.
std::wstring toWide(const std::string& narrow);
std::string toNarrow(const std::wstring& wide);

// text.cpp: the system's ANSI code page, which java.exe reads its command
// line and argument files with; 0 when it cannot be read.
UINT systemCodePage();

// text.cpp: the text in the code page, or false when a character has no place there.
bool encode(const std::wstring& text, UINT code_page, std::string& out);

// text.cpp: names the first character of text that the code page cannot hold.
std::string unencodable(const std::wstring& text, UINT code_page);

// files.cpp: writes all of bytes, in chunks WriteFile takes.
bool writeAll(HANDLE file, const std::string& bytes);

// files.cpp: creates path, which must not exist yet, with bytes and closes
// it. On failure nothing is left behind, and code and call name the system's error.
bool writeNewFile(const std::wstring& path, const std::string& bytes, DWORD& code, const char*& call);

// security.cpp: the facts of an open file or directory that its owner and
// DACL give (mine, root_owned, who else may write or rename, the group's
// flags); false when its security cannot be read.
bool examineSecurity(HANDLE file, FileFacts& facts);

// security.cpp: a descriptor whose DACL gives the user, SYSTEM and
// Administrators alone full control, protected from the parent's entries and
// inherited by what is made inside; empty when it cannot be made.
LocalMemory privateDirectorySecurity();

// privateFiles.cpp: the path by which a directory reached by a walk was
// opened; empty for any other handle.
std::wstring directoryPath(const Handle& dir);

// process.cpp: waits at most timeout for the process and reads its exit
// code, taken as a signed 32-bit value (all bits set reads as -1).
bool exitCodeAfter(HANDLE process, DWORD timeout, int& exit_code);

}  // namespace win32
}  // namespace platform
