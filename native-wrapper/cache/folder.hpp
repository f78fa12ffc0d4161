// Which folder the start-up cache uses, and why: one decision for a launch,
// --wrapper-cache-status and --wrapper-cache-clear. The switch turns the
// cache off or on; a folder the variable names wins over the default one;
// without either, the platform decides (classCacheOnByDefault).
#pragma once

#include <string>

extern const std::string class_cache_switch_variable;

// The launcher's own folder ("orvanta-launcher") in the user's cache folder:
// the conventions' variable (XDG_CACHE_HOME, LOCALAPPDATA) where it holds an
// absolute path, else that folder below HOME where the system has one and
// HOME is absolute, not the root, and the user's (platform::isUsersHome).
// Empty, with why, when there is none. It holds the default cache directory
// and the note of the warnings given.
std::string launcherCacheFolder(std::string& why);

struct ClassCacheFolder {
    std::string path;     // empty when the cache is off
    std::string why;      // why this folder ("the default folder", ...), or why it is off
    bool asked;           // the user asked for the cache: what keeps it from serving is said
    std::string warning;  // for standard error at every run: a switch that says neither on nor off
};

ClassCacheFolder classCacheFolder();
