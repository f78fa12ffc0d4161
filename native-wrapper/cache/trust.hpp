// The trust rules of the start-up cache: which directory may hold archives
// (code that the user's JVMs will run), and which file in it may be believed.
// A directory is trusted when nobody but the user can change it or swap
// anything on the way to it; a file, when it is the user's own regular file
// that nobody else can write.
#pragma once

#include <string>

#include "platform/platform.hpp"

// Why a file or directory could not be trusted to be what type says, the
// user's alone: " is not a regular file" (or directory), " belongs to
// another user", " can be written by others", " has an access list" (or
// ": its access list cannot be read (...)"), " has an access list that lets
// others change it" (or "... change what is made in it", of an NFSv4 list),
// " can be written by its group" (but the user's own private group); empty
// when it can.
std::string distrust(const platform::FileFacts& facts, platform::FileFacts::Type type);

// A directory reached by a walk from the root: every folder on the way the
// user's or root's, closed to others (to a group not the user's alone, and
// by no access list) or sticky, and every link the user's or root's, its
// target walked by the same rules; the directory itself the user's alone.
// With make, missing folders are made for the user alone as the walk reaches
// them, never before everything above them has passed. False with the reason
// otherwise.
struct TrustedDirectory {
    platform::Handle handle;
    std::string path;      // its real path, as walked
    bool missing = false;  // the walk found a name missing, all before it passed: a launch would make it
};
bool walkToTrustedDirectory(const std::string& dir, bool make, TrustedDirectory& found, std::string& reason);
