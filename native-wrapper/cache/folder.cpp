/*
 * Chooses the class cache folder from the environment. A switch variable, read without regard to
 * case, turns the cache off or on; a directory named by class_cache_variable wins over the
 * default; otherwise the default folder below the user's cache folder is used when the platform
 * says so. An empty path in the result means off, with why, and an unrecognised switch value also
 * brings a warning.
 */
#include "cache/folder.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cache/classCache.hpp"
#include "cache/paths.hpp"
#include "platform/platform.hpp"

// Read by classCacheFolder and judged by switchOf.
const std::string class_cache_switch_variable = "NATIVE_WRAP_CLASS_CACHE";

namespace {

const char* const kOwnFolder = "orvanta-launcher";
const char* const kClassesFolder = "classes";

enum class Switch { kUnset, kOn, kOff, kUnknown };

// The value is a copy that is lower-cased, so "ON" and "Yes" count; anything else, even an empty
// value, is kUnknown.
Switch switchOf(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* on : {"on", "1", "true", "yes"}) {
        if (value == on) return Switch::kOn;
    }
    for (const char* off : {"off", "0", "false", "no"}) {
        if (value == off) return Switch::kOff;
    }
    return Switch::kUnknown;
}

// An absolute path with a name below its root: HOME=/ would put the cache in the root.
bool belowRoot(const std::string& path) {
    std::string root;
    std::vector<std::string> names;
    // "/" alone has no names and fails.
    return splitRoot(path, root, names) && !names.empty();
}

// The user's own cache folder (see launcherCacheFolder), or empty with why.
std::string userCacheFolder(std::string& why) {
    const platform::Conventions& conventions = platform::conventions();
    const std::string variable = conventions.user_cache_variable;
    std::string folder;
    // set only changes the message: missing or not absolute.
    const bool set = platform::getEnv(variable, folder);
    std::string root;
    std::vector<std::string> names;
    // A relative or empty value is ignored, as the XDG base directories say.
    if (splitRoot(folder, root, names)) return folder;
    why = set ? variable + " is not an absolute path: '" + folder + "'" : variable + " is not set";
    // Where the conventions name no folder below HOME, there is no fallback.
    if (conventions.user_cache_in_home == nullptr) return std::string();
    std::string home;
    if (!platform::getEnv("HOME", home)) {
        why += ", and HOME is not set";
    } else if (!belowRoot(home)) {
        why += ", and HOME is not an absolute path below the root: " + home;
    } else if (!platform::isUsersHome(home)) {
        why += ", and HOME is neither the account's home nor the user's own folder: " + home;
    } else {
        return conventions.joinPath(home, conventions.user_cache_in_home);
    }
    return std::string();
}

// An empty path means off; asked says whether the user turned the cache on.
ClassCacheFolder off(const std::string& why, bool asked = false, const std::string& warning = std::string()) {
    return {std::string(), why, asked, warning};
}

}  // namespace

std::string launcherCacheFolder(std::string& why) {
    const std::string folder = userCacheFolder(why);
    return folder.empty() ? folder : platform::conventions().joinPath(folder, kOwnFolder);
}

ClassCacheFolder classCacheFolder() {
    std::string value;
    // An unset switch is kUnset, which differs from one set to an empty value.
    const Switch given = platform::getEnv(class_cache_switch_variable, value) ? switchOf(value) : Switch::kUnset;
    const std::string named = class_cache_switch_variable + "=" + value;
    if (given == Switch::kUnknown) {
        return off(named + ", neither on nor off", false,
                   "Warning - " + class_cache_switch_variable + " is '" + value +
                       "', which is neither on nor off; the class cache is off");
    }
    // Off wins over everything, even a directory named by class_cache_variable.
    if (given == Switch::kOff) return off(named);
    std::string dir;
    if (platform::getEnv(class_cache_variable, dir)) {
        // A set but empty directory turns the cache off instead of falling back to the default.
        if (dir.empty()) return off(class_cache_variable + " is set but empty");
        return {dir, "set by " + class_cache_variable, true, std::string()};
    }
    std::string why;
    std::string path = launcherCacheFolder(why);
    if (!path.empty()) path = platform::conventions().joinPath(path, kClassesFolder);
    // When turned on, the default folder is used without asking classCacheOnByDefault.
    if (given == Switch::kOn) {
        if (path.empty()) return off(named + ", but there is no folder for it: " + why, true);
        return {path, "the default folder, turned on by " + named, true, std::string()};
    }
    if (path.empty()) return off("no default folder: " + why);
    // With the switch unset, the platform decides, and why takes its reason.
    if (!platform::classCacheOnByDefault(path, why)) {
        return off("off by default: " + why + "; " + class_cache_switch_variable + "=on turns it on");
    }
    return {path, "the default folder, on by default on a local disk", false, std::string()};
}
