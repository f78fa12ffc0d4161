// Private directories on Windows: the walk to them from their root, making
// them with a DACL for the user alone, and the files in them, each opened
// without following a reparse point and examined through its own handle.
// Win32 has no openat: the names of a directory are reached through the path
// it was opened by, which stays its path while the handle is open.
#include <algorithm>
#include <cctype>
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

// A step of a walk is opened to list it and to examine its security or,
// where listing is denied, only to examine it. It is never shared for
// deletion: while it is open, the folder can be neither renamed nor deleted,
// so its path keeps naming it.
const DWORD kListAndExamine = FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
const DWORD kExamine = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
const DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Each open step's path, by its handle's value. An entry outlives its
// handle: the value comes back only from openStep, which sets it anew, and a
// Handle that outlives this map (a static one) must not touch it.
std::map<std::intptr_t, std::wstring>& openDirectories() {
    static std::map<std::intptr_t, std::wstring> paths;
    return paths;
}

// The path of a name in an open directory; empty (which names nothing) for
// a handle that openStep did not give. A root ends in its separator already.
std::wstring pathIn(const Handle& dir, const std::string& name) {
    const std::wstring path = win32::directoryPath(dir);
    if (path.empty()) return path;
    return path.back() == L'\\' ? path + toWide(name) : path + L'\\' + toWide(name);
}

// One component, which names an entry of the directory and nothing else: no
// separator, stream (':') or wildcard, not "." or "..".
bool isSingleName(const std::string& name) {
    const bool control =
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return !name.empty() && name != "." && name != ".." && !control &&
           name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

// "C:\" or "\\server\share\", and nothing below: a walk follows no link
// on its way, so none may be hidden in its first step.
bool isRoot(const std::string& name) {
    const bool drive = name.size() == 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                       name.compare(1, 2, ":\\") == 0;
    if (drive || name.compare(0, 2, "\\\\") != 0 || name.back() != '\\') return drive;
    // A server and a share, each a single name ("?" and "." are none).
    const std::size_t share = name.find('\\', 2);
    return share < name.size() - 1 && isSingleName(name.substr(2, share - 2)) &&
           isSingleName(name.substr(share + 1, name.size() - share - 2));
}

// The path of name in dir for the calls of a walk; false with the reason.
bool entryPath(const Handle& dir, const std::string& name, std::wstring& path, std::string& error) {
    path = isSingleName(name) ? pathIn(dir, name) : std::wstring();
    if (path.empty()) error = "not a single name in a folder of a walk: " + name;
    return !path.empty();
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
        !win32::examineSecurity(handle, facts)) {
        return false;
    }
    facts.type = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileFacts::kLink
                 : standard.Directory                                     ? FileFacts::kDirectory
                 : GetFileType(handle) == FILE_TYPE_DISK                  ? FileFacts::kRegular
                                                                          : FileFacts::kOther;
    facts.read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.modified = nanoseconds(basic.LastWriteTime);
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

// What a path leads to, every link followed.
FileHandle followed(const std::wstring& path) {
    return FileHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The path of an open file as the system names it, without the \\?\ prefix.
bool finalPath(HANDLE file, std::string& path) {
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD room = static_cast<DWORD>(final_path.size());
        const DWORD length = GetFinalPathNameByHandleW(file, &final_path[0], room, FILE_NAME_NORMALIZED);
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
    path = toNarrow(final_path);
    return true;
}

// Wine shows a Unix link to a folder as a reparse point by its name alone,
// never through a handle. Asked after the open, the name can only make a
// folder swapped meanwhile look like a link, never a link like a folder.
bool namedAsLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens a step to list it, or where that is denied only to examine it;
// listed tells which.
HANDLE openStepItself(const std::wstring& path, bool& listed) {
    HANDLE opened = openItself(path, kListAndExamine, kShareAllButDelete);
    listed = opened != INVALID_HANDLE_VALUE;
    if (!listed && GetLastError() == ERROR_ACCESS_DENIED) opened = openItself(path, kExamine, kShareAllButDelete);
    return opened;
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

}  // namespace

std::wstring win32::directoryPath(const Handle& dir) {
    const auto found = openDirectories().find(dir.get());
    return found == openDirectories().end() ? std::wstring() : found->second;
}

Handle::~Handle() {
    if (value_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(value_));
}

bool realPath(const std::string& path, std::string& real) {
    const FileHandle file = followed(toWide(path));
    return file && finalPath(file.get(), real);
}

Step openStep(const Handle& dir, const std::string& name) {
    Step step{};
    std::wstring path = toWide(name);
    if (!dir && !isRoot(name)) {
        step.error = "not the root of a walk: " + name;
        return step;
    }
    if (dir && !entryPath(dir, name, path, step.error)) return step;
    Handle handle = seamHandle(openStepItself(path, step.listable));
    if (!handle) {
        const DWORD code = GetLastError();
        step.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        if (!step.missing) step.error = systemError(code, "CreateFileW of " + toNarrow(path));
        return step;
    }
    if (!examine(native(handle), step.facts)) {
        const DWORD code = GetLastError();
        step.error = systemError(code, "examining " + toNarrow(path));
        return step;
    }
    // A root is no name in a folder (Wine's Z:\ is a link by its name).
    if (dir && namedAsLink(path)) step.facts.type = FileFacts::kLink;
    step.listable = step.listable && step.facts.type == FileFacts::kDirectory;
    openDirectories()[handle.get()] = path;
    step.handle = std::move(handle);
    return step;
}

bool linkTarget(const Handle& dir, const std::string& name, std::string& target, std::string& error) {
    std::wstring path;
    if (!entryPath(dir, name, path, error)) return false;
    const FileHandle file = followed(path);
    if (!file || !finalPath(file.get(), target)) {
        const DWORD code = GetLastError();
        error = systemError(code, (file ? "GetFinalPathNameByHandleW of " : "CreateFileW of ") + toNarrow(path));
        return false;
    }
    return true;
}

bool makeDirectoryAt(const Handle& dir, const std::string& name, std::string& error) {
    std::wstring path;
    if (!entryPath(dir, name, path, error)) return false;
    const win32::LocalMemory descriptor = win32::privateDirectorySecurity();
    if (!descriptor) {
        const DWORD code = GetLastError();
        error = systemError(code, "making the security descriptor of " + toNarrow(path));
        return false;
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor.get(), FALSE};
    // An existing name fails (ERROR_ALREADY_EXISTS): whatever is there is
    // then opened and examined like any other step.
    if (CreateDirectoryW(path.c_str(), &security)) return true;
    const DWORD code = GetLastError();
    error = systemError(code, "CreateDirectoryW of " + toNarrow(path));
    return false;
}

bool enterDirectory(const Handle& dir) {
    // The folder cannot move while its handle is open: the path names it.
    const std::wstring path = win32::directoryPath(dir);
    return !path.empty() && SetCurrentDirectoryW(path.c_str());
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

bool examineFile(const Handle& file, FileFacts& facts) {
    return examine(native(file), facts);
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

bool stamp(const Handle& file) {
    const FileHandle writer = reopened(file, FILE_WRITE_ATTRIBUTES);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return writer && SetFileTime(writer.get(), nullptr, nullptr, &now);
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

bool deleteAt(const Handle& dir, const std::string& name, std::string& error) {
    // A link is deleted as itself, never what it names; a directory (a
    // junction too) stays.
    const FileHandle file(CreateFileW(pathIn(dir, name).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const DWORD attributes = file ? attributesOf(file.get()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = systemError(GetLastError(), file ? "GetFileInformationByHandleEx" : "CreateFileW");
        return false;
    }
    // Windows deletes no read-only file; one that stays keeps its attribute.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !setAttributes(file.get(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        error = systemError(GetLastError(), "SetFileInformationByHandle");
        return false;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) return true;
    error = systemError(GetLastError(), "SetFileInformationByHandle");
    if (read_only) setAttributes(file.get(), attributes);
    return false;
}

bool freeSpaceAt(const Handle& dir, std::uint64_t& bytes) {
    // What the caller may use: less than the disk's free space where a disk quota limits the user.
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(pathIn(dir, "").c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

std::uint64_t fileSizeLimit() {
    // Windows limits no file's size by process.
    return UINT64_MAX;
}

std::string nameForChild(Handle& file, const std::string& name) {
    // A JVM deletes a file it dumps into and makes it anew, which no open
    // handle may prevent: the child resolves the name in the working
    // directory, which nobody else can write.
    file = Handle();
    return name;
}

}  // namespace platform
