// Private directories on Windows: making them with a DACL for the user alone,
// examining them, and the files in them, each opened without following a
// reparse point and examined through its own handle. Win32 has no openat:
// the names of a directory are reached through the path it was opened by,
// which stays its path while the handle is open.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backend.hpp"

namespace platform {

using win32::FileHandle;
using win32::native;
using win32::seamHandle;
using win32::systemError;
using win32::toNarrow;
using win32::toWide;

namespace {

// Others may read, write, rename and delete a file the launcher has open: a
// JVM maps the archive, a builder renames it, pruning deletes it.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Each open directory's path, by its handle's value. An entry outlives its
// handle: the value comes back only from openDirectory, which sets it anew,
// and a Handle that outlives this map (a static one) must not touch it.
std::map<std::intptr_t, std::wstring>& openDirectories() {
    static std::map<std::intptr_t, std::wstring> paths;
    return paths;
}

// The path of a name in an open directory; empty (which names nothing) for
// a handle that openDirectory did not give.
std::wstring pathIn(const Handle& dir, const std::string& name) {
    const auto found = openDirectories().find(dir.get());
    return found == openDirectories().end() ? std::wstring() : found->second + L'\\' + toWide(name);
}

std::int64_t nanoseconds(const LARGE_INTEGER& file_time) {
    return win32::nanosecondsSince1970(file_time.QuadPart);
}

bool examine(HANDLE handle, FileFacts& facts) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    facts = FileFacts{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !win32::examineSecurity(handle, facts.mine, facts.others_may_write)) {
        return false;
    }
    facts.type = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileFacts::kLink
                 : standard.Directory                                     ? FileFacts::kDirectory
                 : GetFileType(handle) == FILE_TYPE_DISK                  ? FileFacts::kRegular
                                                                          : FileFacts::kOther;
    // Windows has no group of the owner's apart from the DACL's entries.
    facts.group_may_write = facts.others_may_write;
    facts.read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.modified = nanoseconds(basic.LastWriteTime);
    facts.used = nanoseconds(basic.LastAccessTime);
    return true;
}

// Examines an opened handle, which the Handle then owns.
Handle examined(HANDLE opened, FileFacts& facts) {
    Handle handle = seamHandle(opened);
    if (!handle || !examine(opened, facts)) return Handle();
    return handle;
}

// A reparse point (a junction, a symbolic link) is opened as itself, never
// followed; a directory is opened too.
HANDLE openItself(const std::wstring& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool factsOfPath(const std::wstring& path, FileFacts& facts) {
    const FileHandle file(openItself(path, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll));
    return file && examine(file.get(), facts);
}

// Another handle to the same file, never to what its name names by now.
FileHandle reopened(const Handle& file, DWORD access) {
    return FileHandle(ReOpenFile(native(file), access, kShareAll, 0));
}

bool setAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic = {};  // times of zero stay as they are
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

DWORD attributesOf(HANDLE file) {
    FILE_BASIC_INFO basic;
    return GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ? basic.FileAttributes
                                                                                   : INVALID_FILE_ATTRIBUTES;
}

std::wstring parentOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

}  // namespace

Handle::~Handle() {
    if (value_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(value_));
}

bool makePrivateDirectories(const std::string& dir, std::string& error) {
    std::vector<std::wstring> missing;
    for (std::wstring path = toWide(dir); !path.empty() && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
         path = parentOf(path)) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            error = systemError(code, "GetFileAttributesW of " + toNarrow(path));
            return false;
        }
        missing.push_back(path);
    }
    const win32::LocalMemory descriptor = win32::privateDirectorySecurity();
    if (!descriptor) {
        const DWORD code = GetLastError();
        error = systemError(code, "making the security descriptor of " + dir);
        return false;
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.get(), FALSE};
    // From the top down; one made meanwhile by another launcher will do, as
    // it is examined like any other.
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (!CreateDirectoryW(path->c_str(), &security) && GetLastError() != ERROR_ALREADY_EXISTS) {
            const DWORD code = GetLastError();
            error = systemError(code, "CreateDirectoryW of " + toNarrow(*path));
            return false;
        }
    }
    return true;
}

bool realPath(const std::string& path, std::string& real) {
    const FileHandle file(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return false;
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD room = static_cast<DWORD>(final_path.size());
        const DWORD length = GetFinalPathNameByHandleW(file.get(), &final_path[0], room, FILE_NAME_NORMALIZED);
        if (length == 0) return false;
        // Too small a buffer gives the size needed, terminator included.
        final_path.resize(length);
        if (length < room) break;
    }
    // \\?\C:\dir is C:\dir, and \\?\UNC\server\share is \\server\share.
    const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring local = L"\\\\?\\";
    if (final_path.compare(0, unc.size(), unc) == 0) {
        final_path.replace(0, unc.size(), L"\\\\");
    } else if (final_path.compare(0, local.size(), local) == 0) {
        final_path.erase(0, local.size());
    }
    real = toNarrow(final_path);
    return true;
}

bool factsOf(const std::string& path, FileFacts& facts) {
    return factsOfPath(toWide(path), facts);
}

Handle openDirectory(const std::string& path, FileFacts& facts) {
    // Not shared for deletion: the directory cannot be renamed or deleted
    // while it is open, so its path keeps naming it.
    const std::wstring wide = toWide(path);
    Handle dir = examined(openItself(wide, FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE),
                          facts);
    if (dir) openDirectories()[dir.get()] = wide;
    return dir;
}

bool namesIn(const Handle& dir, std::vector<std::string>& names) {
    WIN32_FIND_DATAW entry;
    const win32::FindHandle find(
        FindFirstFileExW(pathIn(dir, "*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (!find) return false;
    // A failure partway ends the listing; the names read so far stay.
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(toNarrow(name));
    } while (FindNextFileW(find.get(), &entry));
    return true;
}

bool factsAt(const Handle& dir, const std::string& name, FileFacts& facts) {
    return factsOfPath(pathIn(dir, name), facts);
}

Handle openAt(const Handle& dir, const std::string& name, bool append, FileFacts& facts) {
    const std::wstring path = pathIn(dir, name);
    // Without write access, appending at the end is all the handle can do,
    // whoever writes through it (a JVM the log is given to as well).
    const DWORD access = GENERIC_READ | (append ? FILE_APPEND_DATA : 0);
    const HANDLE file = CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) factsOfPath(path, facts);
    return examined(file, facts);
}

Handle createAt(const Handle& dir, const std::string& name, std::string& error) {
    // No security of its own: the file inherits the directory's entries.
    Handle file = seamHandle(CreateFileW(pathIn(dir, name).c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        error = systemError(code, "CreateFileW");
    }
    return file;
}

bool appendTo(const Handle& file, const std::string& bytes) {
    // The handle may append and nothing else: each write lands at the end.
    return win32::writeAll(native(file), bytes);
}

bool readFrom(const Handle& file, std::uint64_t offset, std::size_t limit, std::string& content) {
    content.clear();
    char buffer[65536];
    while (content.size() < limit) {
        const std::uint64_t at = offset + content.size();
        OVERLAPPED position = {};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - content.size()));
        DWORD got = 0;
        if (!ReadFile(native(file), buffer, want, &got, &position)) return GetLastError() == ERROR_HANDLE_EOF;
        if (got == 0) break;
        content.append(buffer, got);
    }
    return true;
}

bool markUsed(const Handle& file) {
    const FileHandle writer = reopened(file, FILE_WRITE_ATTRIBUTES);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return writer && SetFileTime(writer.get(), nullptr, &now, nullptr);
}

bool sealFile(const Handle& file) {
    const DWORD attributes = attributesOf(native(file));
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // FlushFileBuffers needs write access, which a read-only file (the JVM
    // makes its archives so) refuses: the attribute goes first, then comes back.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        const FileHandle changer = reopened(file, FILE_WRITE_ATTRIBUTES);
        if (!changer || !setAttributes(changer.get(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    }
    const FileHandle writer = reopened(file, GENERIC_WRITE);
    return writer && FlushFileBuffers(writer.get()) &&
           setAttributes(writer.get(), attributes | FILE_ATTRIBUTE_READONLY);
}

bool renameAt(const Handle& dir, const std::string& from, const std::string& to, bool replace) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail.
    return MoveFileExW(pathIn(dir, from).c_str(), pathIn(dir, to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) !=
           0;
}

bool deleteAt(const Handle& dir, const std::string& name) {
    // A link is deleted as itself, never what it names; a directory (a
    // junction too) stays.
    const FileHandle file(CreateFileW(pathIn(dir, name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD attributes = file ? attributesOf(file.get()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Windows deletes no read-only file; one that stays keeps its attribute.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !setAttributes(file.get(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) return true;
    if (read_only) setAttributes(file.get(), attributes);
    return false;
}

bool freeSpaceAt(const Handle& dir, std::uint64_t& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(pathIn(dir, "").c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

std::string nameForJvm(Handle&, const std::string& path) {
    // Windows has no name for an open handle that another program could
    // open: the JVM opens the path, in a directory nobody else can write.
    return path;
}

}  // namespace platform
