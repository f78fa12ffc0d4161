// The end of the process, the same for both real backends: the fake of the
// tests has its own.
#include <cstdlib>

#include "platform/platform.hpp"

namespace platform {

void exitProcess(int status) {
    std::exit(status);
}

}  // namespace platform
