// The narrow seam between the launcher core and the operating system.
//
// The core never includes an OS header: everything it needs from the system
// goes through these free functions. They are implemented by the backend of
// each system, platform/win32/ and platform/posix/ (one file per topic), and,
// for the unit tests, by a fake that answers from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The conventions of the system the launcher runs on, in one place.
struct Conventions {
    char path_separator;           // joins paths: '\\' or '/'
    char list_separator;           // separates PATH and class-path entries: ';' or ':'
    bool fold_case;                // normalizePath lower-cases; environment names ignore case
    const char* bin_dir_suffix;    // appended to ORVANTA_ROOTDIR to give ORVANTA_BINDIR
    const char* jre_offset;        // java program below ORVANTA_ROOTDIR
    const char* jre_dir_template;  // runtime directory when no override is set
    const char* java_program;      // java program below the runtime directory
    const char* jvm_library;       // JVM library below the runtime directory
    const char* splash_library;    // splash library below the runtime directory
    const char* null_device;       // the null device's name, e.g. for a JVM's error file
    // The longest environment variable the system takes, terminator included:
    // bytes of NAME=VALUE where the limit counts the name, else UTF-16 units
    // of the value.
    std::size_t longest_variable;
    bool variable_limit_counts_name;

    // dir, the path separator and name: the one way a path is made of a
    // directory and a file name below it.
    std::string joinPath(const std::string& dir, const std::string& name) const;
};

const Conventions& conventions();

// Full path of the running executable, as the system reports it.
bool executablePath(std::string& path);

// Current working directory, as the system reports it.
bool currentDirectory(std::string& path);

// Reads a variable of the process environment; false when it is undefined.
bool getEnv(const std::string& name, std::string& value);

// Sets NAME to VALUE, which is not empty, in the process environment that
// children inherit. False, with the call and the system's error in error,
// when the system refuses.
bool setEnv(const std::string& name, const std::string& value, std::string& error);

// Removes NAME from the process environment; false as setEnv.
bool unsetEnv(const std::string& name, std::string& error);

// The names in a directory, in the order the file system gives them
// ("." and ".." left out); false when the directory cannot be opened. A
// failure partway ends the listing with the names read so far.
bool listDirectory(const std::string& dir, std::vector<std::string>& names);

// Whether the system takes the command string as it is: a Windows command
// line holds 32,767 UTF-16 units; Linux limits one argument, and all of them
// together with the environment.
bool commandFits(const std::string& command);

enum class Run { kRan, kFailed, kTooLong };

// Runs a command string with the tool's console, environment and directory.
// With wait it returns only once the tool has ended, its exit status stored
// (Windows waits for its child; POSIX becomes the tool and returns only when
// that fails); without, a child is started and 0 stored. kFailed when it
// cannot be started or waited for; kTooLong when the system found the command
// too long to start. Either way reason names the failed call and the
// system's error where the backend gives one (POSIX), and stays empty where
// it does not (Windows).
Run runProcess(const std::string& command, bool hide_window, bool wait, int& exit_code, std::string& reason);

// An argument file for java (@FILE): the text that follows the '@', and
// where java inherits the file as an open descriptor (POSIX), that descriptor;
// -1 elsewhere.
struct ArgumentFile {
    std::string reference;
    int descriptor;
};

// Writes the text of an argument file where java can read it, in the code
// page java reads it with. False with a message naming the path and the
// system's error, or the text the code page cannot hold.
bool createArgumentFile(const std::string& content, ArgumentFile& file, std::string& error);
void removeArgumentFile(const ArgumentFile& file);

// Converts a narrow argument in the system's encoding to UTF-16; bytes that
// are not valid in that encoding become U+FFFD.
std::u16string toUtf16(const std::string& narrow);

// Takes the current directory out of the search for the libraries of the
// launcher's process, on both roads. The first thing a launch asks of the
// system: no library may be loaded before. Nothing to do on POSIX, whose
// loader looks there only when told to.
void keepCurrentDirectoryOutOfLibrarySearch();

// A library of the Java runtime, loaded by full path; its dependencies are
// found inside the runtime directory and never in the current directory.
using Library = void*;
Library loadLibrary(const std::string& path, const std::string& runtime_dir, std::string& error);
void* findSymbol(Library library, const char* name);
void freeLibrary(Library library);

// Runs body(arg) on a thread fit to host a JVM and stores its result. False,
// with the call and the system's error in error, when there is no such thread.
bool runOnJvmThread(int (*body)(void*), void* arg, int& result, std::string& error);

// Ends the process with status, as exit() does. The one way out of a fatal
// error, so that a test can see where the process would have ended.
[[noreturn]] void exitProcess(int status);

// --- The start-up cache ------------------------------------------------------
// What the class-data cache needs from the system. Times are nanoseconds since
// 1970 at the file system's full resolution.

struct FileStatus {
    bool is_directory;
    std::uint64_t size;
    std::int64_t modified;
    std::int64_t changed;  // status change (POSIX ctime; Windows ChangeTime)
    std::uint64_t volume;  // device, or the volume serial number
    std::uint64_t index;   // inode, or the file index
};

// False when path does not exist or cannot be examined.
bool fileStatus(const std::string& path, FileStatus& status);

bool readFile(const std::string& path, std::string& content);

// Creates path with content; false when it exists already or cannot be made
// (nothing is left behind then). No handle stays open.
bool createExclusive(const std::string& path, const std::string& content);

// Renames within one directory; false when to exists (it is never replaced)
// or from is gone.
bool renameNoReplace(const std::string& from, const std::string& to);

// Deletes a file, read-only or not; false when it stays.
bool deleteFile(const std::string& path);

// Writes the file's data through to the disk.
bool flushFile(const std::string& path);

// Sets the file's modification time to now.
bool touchFile(const std::string& path);

std::int64_t currentTime();

bool freeSpace(const std::string& dir, std::uint64_t& bytes);

std::string hostName();

// A process, told apart from a later one with the same id by its start time.
struct ProcessIdentity {
    std::uint64_t id;
    std::uint64_t start;
};
ProcessIdentity currentProcess();

// False when no process of that id runs; else its start time.
bool processStart(std::uint64_t id, std::uint64_t& start);

// Runs a throwaway command in dir with its output on the null device and
// waits for it; false when it cannot be started or has not ended within the
// timeout (it is then killed).
bool runAndWait(const std::string& command, const std::string& dir, int timeout_ms, int& exit_code);

// True when text passes unchanged through the system's ANSI code page, as a
// program without a UTF-8 manifest reads it.
bool survivesAnsiCodePage(const std::string& text);

}  // namespace platform
