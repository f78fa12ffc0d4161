// The launcher's answers about itself and its start-up cache: --wrapper-help,
// --wrapper-version, --wrapper-cache-status and --wrapper-cache-clear.
#pragma once

struct ToolProfile;

enum class InfoRequest {
    kNone,
    kHelp,
    kVersion,
    kCacheStatus,
    kCacheClear,
    kCacheClearAll,
    kWrongClearValue,  // --wrapper-cache-clear= with another value than all
    kTwoAnswers,       // two of version, cache status and cache clear
};

// What the arguments after argv[0] ask of the launcher itself: help
// whatever else is there; otherwise one answer, however often it is asked.
InfoRequest findInfoRequest(int argc, const char* const* argv);

// Prints the answer alone: the legal notice belongs to runs of the tool.
// Starts nothing, and changes nothing but what clearing the cache deletes.
// Returns the exit status: 2 for a usage error.
int printInfo(InfoRequest request, const ToolProfile& profile);
