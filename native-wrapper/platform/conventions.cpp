// The conventions of the two systems, defined once: the real backends each
// answer with their own table, and the fake of the unit tests switches
// between both, so a wrong entry cannot pass the tests unseen.
#include "platform/conventions.hpp"

namespace platform {

std::string Conventions::joinPath(const std::string& dir, const std::string& name) const {
    // Sized once: with thousands of jars, dir + separator + name would
    // allocate twice and keep twice the room.
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir).append(1, path_separator).append(name);
    return path;
}

const Conventions windows_conventions = {
    '\\',
    ';',
    true,
    "\\bin64",
    "\\bin64\\jre64\\bin\\java.exe",
    "ORVANTA_BINDIR\\jre64",
    "bin\\java.exe",
    "bin\\server\\jvm.dll",
    "bin\\splashscreen.dll",
    "NUL",
    32767,  // UTF-16 units of the value with its terminator: one more arrives corrupted
    false,
    // An open folder cannot be renamed; its DACL decides what others may do in it.
    false,
    "LOCALAPPDATA",
    nullptr,
    259,  // MAX_PATH without the terminator, in bytes, which are never fewer than UTF-16 units
    true,
    false,  // until the cache has run against a Windows JVM
};

const Conventions posix_conventions = {
    '/',
    ':',
    false,
    "/bin64",
    "/bin64/jre64/bin/java",
    "ORVANTA_BINDIR/jre64",
    "bin/java",
    "lib/server/libjvm.so",
    "lib/libsplashscreen.so",
    "/dev/null",
    131072,  // exec refuses a longer string of the environment
    true,
    true,
    "XDG_CACHE_HOME",  // the user's cache folder on a freedesktop system
    ".cache",
    4094,
    false,
    true,
};

bool classCacheOnByDefault(const std::string& folder, std::string& why) {
    if (!conventions().class_cache_on_local_disk) {
        why = "this system keeps it off until asked";
        return false;
    }
    // A network file system may drop an archive's pages and fail to read them again.
    if (!onLocalFileSystem(folder)) {
        why = folder + " is not on a file system known to be local";
        return false;
    }
    return true;
}

}  // namespace platform
