// What a JVM did with its archive, which Windows does not show: a JVM that
// maps its archive elsewhere than at its requested address (Java 25 always
// does, 17 where that address is taken) reads it into memory instead, as
// Windows maps no view into the space the JVM reserved for it, so neither
// its views nor their absence tell whether it uses the archive.
#include "backend.hpp"

namespace platform {

JvmView viewJvm(const ProcessIdentity&, const Handle&, bool) {
    return {true, false, false};
}

bool watchBeside(const std::function<void()>&, const std::vector<const Handle*>&) {
    return false;
}

}  // namespace platform
