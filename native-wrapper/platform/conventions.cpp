// The conventions of the two systems, defined once: the real backends each
// answer with their own table, and the fake of the unit tests switches
// between both, so a wrong entry cannot pass the tests unseen.
#include "platform/conventions.hpp"

namespace platform {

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
};

}  // namespace platform
