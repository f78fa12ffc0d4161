// The two tables of platform conventions; each backend answers conventions()
// with one of them.
#pragma once

#include "platform/platform.hpp"

namespace platform {

extern const Conventions windows_conventions;
extern const Conventions posix_conventions;

}  // namespace platform
