// Files on Windows: directory listings, the installation's files examined and
// read, the clock, new files written whole, and the argument files that
// java.exe reads from the user's temporary folder.
#include "platform/platform.hpp"

#include <algorithm>

#include "backend.hpp"

namespace platform {

using win32::FileHandle;
using win32::FindHandle;
using win32::encode;
using win32::systemCodePage;
using win32::systemError;
using win32::toNarrow;
using win32::toWide;
using win32::unencodable;
using win32::writeNewFile;

namespace {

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

// Whether the volume that holds path is on this machine: a fixed, removable
// or RAM drive; never a share, nor one that cannot be told.
bool onLocalVolume(const std::wstring& path) {
    // The volume's root ("C:\\", a mount folder, "\\\\server\\share\\"): never longer than the path.
    std::wstring root(path.size() + 2, L'\0');
    if (!GetVolumePathNameW(path.c_str(), &root[0], static_cast<DWORD>(root.size()))) return false;
    const UINT type = GetDriveTypeW(root.c_str());
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

std::uint64_t joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

bool onLocalFileSystem(const std::string& path) {
    return onLocalVolume(toWide(path));
}

bool onLocalFileSystem(const Handle& dir) {
    // The path by which the system reached the folder, links resolved:
    // "\\?\C:\..." or "\\?\UNC\server\share\...".
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleW(win32::native(dir), nullptr, 0, flags);
    if (needed == 0) return false;
    std::wstring path(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(win32::native(dir), &path[0], needed, flags);
    if (length == 0 || length >= needed) return false;
    path.resize(length);
    return onLocalVolume(path);
}

std::string closedStandardStream() {
    return std::string();
}

bool isUsersHome(const std::string&) {
    return false;
}

bool fileStatus(const std::string& path, FileStatus& status) {
    // Every sharing mode, so that a file another process has open or mapped
    // can still be examined; a directory too.
    const FileHandle file(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!file || !GetFileInformationByHandle(file.get(), &info) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    status.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.size = joined(info.nFileSizeHigh, info.nFileSizeLow);
    status.modified = win32::nanosecondsSince1970(basic.LastWriteTime.QuadPart);
    status.changed = win32::nanosecondsSince1970(basic.ChangeTime.QuadPart);
    status.volume = info.dwVolumeSerialNumber;
    status.index = joined(info.nFileIndexHigh, info.nFileIndexLow);
    return true;
}

void fileStatuses(const std::vector<std::string>& paths, std::vector<FileStatus>& statuses, std::vector<bool>& found) {
    // Windows opens each file by its path whatever: nothing to share.
    statuses.assign(paths.size(), FileStatus());
    found.assign(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) found[i] = fileStatus(paths[i], statuses[i]);
}

bool readSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    const Handle file = win32::seamHandle(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && readFrom(file, 0, limit + 1, content) && content.size() <= limit;
}

Handle openToRead(const std::string& path, std::uint64_t& size) {
    // A disk file alone: a pipe or a device in place of a jar is none.
    Handle file = win32::seamHandle(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length;
    if (!file || GetFileType(win32::native(file)) != FILE_TYPE_DISK || !GetFileSizeEx(win32::native(file), &length)) {
        return Handle();
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return file;
}

std::int64_t currentTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return win32::nanosecondsSince1970(static_cast<std::int64_t>(joined(now.dwHighDateTime, now.dwLowDateTime)));
}

bool win32::writeAll(HANDLE file, const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr) || n == 0) return false;
        written += n;
    }
    return true;
}

bool win32::writeNewFile(const std::wstring& path, const std::string& bytes, DWORD& code, const char*& call) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        code = GetLastError();
        call = "CreateFileW";
        return false;
    }
    if (win32::writeAll(file.get(), bytes)) return true;
    code = GetLastError();
    call = "WriteFile";
    file = FileHandle();  // closed first: an open file cannot be deleted
    DeleteFileW(path.c_str());
    return false;
}

bool listDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    WIN32_FIND_DATAA entry;
    const FindHandle find(FindFirstFileA((dir + "\\*").c_str(), &entry));
    if (!find) {
        error = systemError(GetLastError(), "FindFirstFileA");
        return false;
    }
    do {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find.get(), &entry));
    return true;
}

bool createArgumentFile(const std::string& content, ArgumentFile& file, std::string& error) {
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
        file = {toNarrow(path), -1};
        if (!written) error = systemError(code, std::string(call) + " of '" + file.reference + "'");
        return written;
    }
}

void removeArgumentFile(const ArgumentFile& file) {
    DeleteFileW(toWide(file.reference).c_str());
}

}  // namespace platform
