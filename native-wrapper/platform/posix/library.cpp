// Libraries on POSIX: the runtime's JVM library, loaded by full path with its
// symbols global, and the splash library after it; the current directory is
// never searched.
#include "platform/platform.hpp"

#include <dlfcn.h>

#include "platform/conventions.hpp"

namespace platform {

namespace {

std::string lastLoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

Library openByPath(const std::string& path, int flags, std::string& error) {
    Library library = ::dlopen(path.c_str(), flags);
    if (library == nullptr) error = lastLoaderError();
    return library;
}

}  // namespace

void keepCurrentDirectoryOutOfLibrarySearch() {
    // The loader searches the current directory only where LD_LIBRARY_PATH
    // names it, and the runtime's libraries are loaded by full path.
}

Library loadLibrary(const std::string& path, const std::string& runtime_dir, std::string& error) {
    // The JVM library first, with its symbols global: the splash library
    // needs it and looks for it only beside itself. A full path is never
    // searched for, so the current directory plays no part.
    const std::string jvm_path = posix_conventions.joinPath(runtime_dir, posix_conventions.jvm_library);
    const Library jvm = openByPath(jvm_path, RTLD_NOW | RTLD_GLOBAL, error);
    if (jvm == nullptr || path == jvm_path) return jvm;
    // The JVM library stays loaded: it is the runtime the splash belongs to.
    return openByPath(path, RTLD_NOW, error);
}

void* findSymbol(Library library, const char* name) {
    return ::dlsym(library, name);
}

void freeLibrary(Library library) {
    ::dlclose(library);
}

}  // namespace platform
