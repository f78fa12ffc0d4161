// Libraries on Windows: the current directory taken out of their search, and
// the runtime's JVM and splash libraries, loaded by full path with their
// dependencies found inside the runtime.
#include "platform/platform.hpp"

#include <vector>

#include "backend.hpp"

namespace platform {

using win32::systemError;
using win32::toWide;

namespace {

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

}  // namespace

void keepCurrentDirectoryOutOfLibrarySearch() {
    // A refusal leaves the system's default search, which is all a launch
    // could have without this call.
    SetDllDirectoryA("");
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

}  // namespace platform
