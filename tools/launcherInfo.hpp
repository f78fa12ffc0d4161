// The launcher's answers about itself: --wrapper-help and --wrapper-version.
#pragma once

struct ToolProfile;

enum class InfoRequest { kNone, kHelp, kVersion };

// What the arguments after argv[0] ask of the launcher itself; help when
// both are there.
InfoRequest findInfoRequest(int argc, const char* const* argv);

// Prints the legal notice as every run of the tool does, then the answer;
// starts nothing and changes nothing. Returns the exit status.
int printInfo(InfoRequest request, const ToolProfile& profile);
