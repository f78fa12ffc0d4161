// What the build records of itself, for --wrapper-version.
#pragma once

extern const char* const build_version;   // the project's version
extern const char* const build_commit;    // the commit the sources came from, or "unknown"
extern const char* const build_platform;  // the system and processor built for
