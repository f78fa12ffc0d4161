// The narrow seam between the launcher core and the operating system.
//
// The core never includes an OS header: everything it needs from the system
// goes through these free functions. They are implemented by the backend of
// each system, platform/win32/ and platform/posix/ (one file per topic), and,
// for the unit tests, by a fake that answers from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
    bool parents_guard_entries;    // whoever may write a directory may rename what is in it
    // The user's own cache folder: the variable that names it (an absolute
    // path), else, where the system has one, this folder below HOME.
    const char* user_cache_variable;
    const char* user_cache_in_home;
    // The longest path of a file a JVM is told to write that it still opens:
    // POSIX, 4,094 bytes (a list's name once %p is expanded; at 4,096 a log
    // option crashes the JVM); Windows, java.exe is not long-path-aware.
    std::size_t longest_jvm_path;
    // The system reads "." and ".." in a path by its text (Windows), not
    // after going through the folder before them (POSIX).
    bool dots_by_text;
    // The start-up cache is on for a user who did not ask for it, where its
    // default folder lies on a local file system (classCacheOnByDefault).
    bool class_cache_on_local_disk;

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
// ("." and ".." left out); false when the directory cannot be opened, with
// the call and the system's error. A failure partway ends the listing with
// the names read so far.
bool listDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error);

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
// started, when given, is called with the id of the process that will be
// java before java runs a single instruction, where the launcher waits for
// java: POSIX, this process before it becomes java; Windows, the child
// while it is suspended.
Run runProcess(const std::string& command, bool hide_window, bool wait, int& exit_code, std::string& reason,
               const std::function<void(std::uint64_t java_id)>& started = nullptr);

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

// --- Files of the installation ------------------------------------------------

// What identifies a version of an installed file (a jar, the JVM library).
struct FileStatus {
    bool is_directory;
    std::uint64_t size;
    std::int64_t modified;  // nanoseconds since 1970
    std::int64_t changed;   // status change (POSIX ctime; Windows ChangeTime)
    std::uint64_t volume;   // device, or the volume serial number: in no identity of the cache's,
                            // as an NFS client numbers it per mount
    std::uint64_t index;    // inode, or the file index
};

// Follows links; false when path does not exist or cannot be examined.
bool fileStatus(const std::string& path, FileStatus& status);

// fileStatus of each of paths, in order; found[i] false where paths[i] has
// none. Linux looks up the files of one folder from that folder, opened
// once: a class path of a thousand jars walks its folder's path once.
void fileStatuses(const std::vector<std::string>& paths, std::vector<FileStatus>& statuses, std::vector<bool>& found);

// Whether the file system that holds path, or its nearest folder that
// exists, is one known to keep its files on this machine (POSIX: ext2/3/4,
// XFS, Btrfs, tmpfs, overlay, F2FS, ZFS, bcachefs and the like, by statfs;
// Windows: a fixed or removable drive, by GetDriveType). False for network
// file systems, FUSE, any other or unknown type, and when it cannot be told.
bool onLocalFileSystem(const std::string& path);

// Whether the start-up cache is on for a user who did not ask for it, in
// its default folder: where the system's conventions turn it on, when that
// folder lies on a local file system. False, with why, otherwise.
bool classCacheOnByDefault(const std::string& folder, std::string& why);

// Whether path is the user's home: the home directory that the account
// database gives the user (POSIX: getpwuid), or a directory the user owns.
// Windows: false, it has no HOME of its own.
bool isUsersHome(const std::string& path);

// The first of standard input, output and error that this process started
// without ("standard output"), or empty. POSIX: a file opened meanwhile, by
// the launcher or by a JVM in its process, takes its number, and the tool
// would read or write that file. Windows keeps standard handles apart from
// files: empty.
std::string closedStandardStream();

// A small file read whole (a runtime's release file); false when it cannot
// be read or holds more than limit bytes.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& content);

// Nanoseconds since 1970.
std::int64_t currentTime();

// --- Private directories and the files in them ------------------------------
// A directory that only the user can write keeps code that the user's JVMs
// will run (class-data archives). Its files are opened without following a
// link or blocking on a FIFO, and examined through the handle before they
// are trusted. The backends report what the system records; the rules that
// decide what may be trusted live in the core. Times are nanoseconds since
// 1970 at the file system's full resolution.

// An open directory or file of the backend (a descriptor, or a HANDLE),
// closed by its one owner.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t value) : value_(value) {}
    Handle(Handle&& other) noexcept : value_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    std::intptr_t get() const { return value_; }
    std::intptr_t release() {
        const std::intptr_t value = value_;
        value_ = kNone;
        return value;
    }
    explicit operator bool() const { return value_ != kNone; }

    static constexpr std::intptr_t kNone = -1;

private:
    std::intptr_t value_ = kNone;
};

// What the system records of a file or directory, as far as trust goes.
struct FileFacts {
    enum Type { kRegular, kDirectory, kLink, kOther };  // kLink: a symbolic link or reparse point
    Type type;
    bool mine;             // owned by the user (Windows: or by Administrators or SYSTEM)
    bool root_owned;       // POSIX: owned by root; Windows: by SYSTEM, Administrators or TrustedInstaller
    bool group_may_write;  // POSIX: the group's write bit; Windows: as others_may_write
    bool group_private;    // POSIX: the group is the user's alone (named as the user, no other
                           // member, as OpenSSH's strict modes on Debian accept it)
    bool others_may_write; // POSIX: the others' write bit; Windows: an entry of the DACL
                           // that lets anyone but the user, SYSTEM and Administrators
                           // write, add, delete, or change the DACL or the owner
    bool others_may_rename; // Windows: an entry that lets anyone but the user, SYSTEM and
                           // Administrators delete or rename the folder or what is in it
                           // (DELETE, FILE_DELETE_CHILD) or change the DACL or the owner
    bool sticky;           // POSIX: only an entry's owner may rename or delete it
    bool access_list;      // POSIX: an access list beyond the mode's bits (a named user or
                           // group and its mask, a default list for what is made inside),
                           // or one that could not be read; read through a handle
                           // (openStep, openAt, examineFile), never by factsAt.
                           // Windows: false, its DACL judged whole in the fields above
    std::string access_list_error;  // why the access lists could not be read; empty when they were
    std::optional<std::string> nfs4_access_list;  // POSIX: the NFSv4 access list's bytes as the
                           // system gives them (XDR), where the file has one; read as access_list
    bool read_only;        // nobody may write it, its owner included
    std::uint64_t size;
    std::int64_t modified;
};

// The path with every link resolved; false when it cannot be resolved.
bool realPath(const std::string& path, std::string& real);

// One step of a walk along a path from its root, never following a link.
struct Step {
    Handle handle;      // empty when the name could not be opened
    FileFacts facts;    // examined through the handle; a link's own facts
    bool missing;       // nothing is there under the name
    bool listable;      // a directory opened to list and to make files in; else
                        // only to pass through or examine (POSIX: no read right)
    std::string error;  // the system's error when it could not be opened
};

// Opens name in dir, or with an empty dir the root name ("/", "C:\",
// "\\server\share\"), without following a link, and examines it.
// Windows: the folder can be neither renamed nor deleted while it is open.
Step openStep(const Handle& dir, const std::string& name);

// The target of the link name in dir, as the system records it (POSIX:
// relative to dir, or absolute; Windows: the absolute path it leads to).
bool linkTarget(const Handle& dir, const std::string& name, std::string& target, std::string& error);

// Makes the directory name in dir for the user alone (0700; a protected
// DACL for the user, SYSTEM and Administrators). False with the system's error.
bool makeDirectoryAt(const Handle& dir, const std::string& name, std::string& error);

// Makes dir, reached by a walk, this process's working directory, so that
// it and the processes it starts resolve relative names there.
bool enterDirectory(const Handle& dir);

// The names in an open directory ("." and ".." left out).
bool namesIn(const Handle& dir, std::vector<std::string>& names);

// The facts of a name in the directory, without following a link; false
// when it is missing.
bool factsAt(const Handle& dir, const std::string& name, FileFacts& facts);

// Opens an existing name of the directory, to read or to append to, without
// following a link or blocking on a FIFO, and examines it through the
// handle, whatever it is. Empty when nothing could be opened; facts are then
// those of the name itself (a link's, say) when it exists.
Handle openAt(const Handle& dir, const std::string& name, bool append, FileFacts& facts);

// Creates a new file for the user alone (0600; the directory's DACL), open
// to append to; empty when the name exists already or the file cannot be
// made, with the system's error.
Handle createAt(const Handle& dir, const std::string& name, std::string& error);

// The facts of an open file, examined through its handle.
bool examineFile(const Handle& file, FileFacts& facts);

bool appendTo(const Handle& file, const std::string& bytes);

// At most limit bytes from offset; fewer at the end of the file.
bool readFrom(const Handle& file, std::uint64_t offset, std::size_t limit, std::string& content);

// Opens a file of the installation (a jar) to read, following links, and
// gives its size; empty when it cannot be opened.
Handle openToRead(const std::string& path, std::uint64_t& size);

// Sets the file's modification time to now: a stamp the cache writes
// itself (the last use of an archive, a time from the future reset).
bool stamp(const Handle& file);

// Makes the file read-only for everyone (0400; the read-only attribute) and
// writes its data through to the disk.
bool sealFile(const Handle& file);

// Renames within the directory; without replace, never over an existing name.
bool renameAt(const Handle& dir, const std::string& from, const std::string& to, bool replace);

// Deletes a name of the directory (a read-only file too); false when it
// stays, with the call and the system's error.
bool deleteAt(const Handle& dir, const std::string& name, std::string& error);
inline bool deleteAt(const Handle& dir, const std::string& name) {
    std::string error;
    return deleteAt(dir, name, error);
}

// onLocalFileSystem for an open directory, by the file system that holds
// it (POSIX: fstatfs; Windows: the drive of the volume of its final path),
// never by a path that could be swapped meanwhile.
bool onLocalFileSystem(const Handle& dir);

// The bytes this user may still write in the directory's file system: its
// free space, or less where the user's disk quota leaves less (Linux: the
// quota of the user's effective id, where the file system keeps quotas;
// Windows: what GetDiskFreeSpaceEx gives the caller, quotas counted).
bool freeSpaceAt(const Handle& dir, std::uint64_t& bytes);

// The largest file this process and the processes it starts may write
// (ulimit -f); UINT64_MAX where nothing limits it.
std::uint64_t fileSizeLimit();

// The tightest memory limit on this process and what it counts as used now,
// where one applies (Linux: memory.max and memory.current of the cgroup v2
// of this process or of one above it, or v1's memory.limit_in_bytes and
// memory.usage_in_bytes; Windows: the job object's limit and the most its
// processes have used). False where no limit applies.
bool memoryLimit(std::uint64_t& limit, std::uint64_t& used);

// The limit on this process's address space (POSIX: RLIMIT_AS, ulimit -v),
// which its children inherit; false where there is none (Windows).
bool addressSpaceLimit(std::uint64_t& bytes);

// The name by which this process's children read or write a file of the
// working directory: on Linux /proc/self/fd/N of the handle's descriptor,
// which they inherit while the handle stays with its owner; on Windows the
// relative name, the handle closed (a JVM deletes and re-creates a file it
// writes, which an open handle would prevent). Never for a tool's JVM,
// which could hand its options to a JVM of its own.
std::string nameForChild(Handle& file, const std::string& name);

// Bytes from the system's secure random source; false when it fails.
bool randomBytes(std::size_t count, std::string& bytes);

// --- Processes that outlive the launcher --------------------------------------

// What tells this machine, its boot and its space of process ids from
// others': Linux /etc/machine-id (else "host:" and the host name), the boot
// id and the pid namespace; Windows the MachineGuid, with processes told
// apart by their creation time alone (boot and space empty).
struct MachineIdentity {
    std::string machine;
    std::string boot;
    std::string process_space;
};
MachineIdentity machineIdentity();

// A process, told apart from a later one with the same id by its start time.
struct ProcessIdentity {
    std::uint64_t id;
    std::uint64_t start;
};
ProcessIdentity currentProcess();

// Whether the system's table of processes shows this process by the id it
// has (Linux: /proc/self names getpid(), which a process-id namespace
// without a /proc of its own breaks); claims rest on it.
bool processTableShowsSelf();

// Whether a process of this user in another space of process ids of this
// boot (MachineIdentity::process_space: a container's), named by its id
// there and its start time, still runs. True where it cannot tell: Linux
// shows every space only to the initial one.
bool runsInAnotherSpace(std::uint64_t id, std::uint64_t start);

// False when no process of that id runs (a zombie has ended); else its start time.
bool processStart(std::uint64_t id, std::uint64_t& start);

// Returns once the process has ended, or after timeout_ms.
void awaitEnd(const ProcessIdentity& process, int timeout_ms);

// Starts a command in dir as a process of its own that outlives the
// launcher: no console, session, job, parent or stream of the launcher's, no
// handle or descriptor inherited but the read end of a pipe, whose number is
// variable's value in its environment, and the lowest priority. It runs
// only once ready(started) has returned, and the pipe carries what that
// returns, then ends; when ready returns nothing, the process ends before it
// runs and the call fails. False when it cannot be started.
bool startDetached(const std::string& command, const Handle& dir, const std::string& variable,
                   const std::function<std::string(const ProcessIdentity& started)>& ready);

// Reads, until its end, the pipe whose number a process started by
// startDetached was given, and closes it; false when value names no pipe of
// this process, or it holds more than limit bytes.
bool receiveHandover(const std::string& value, std::size_t limit, std::string& bytes);

// Runs a command with its standard output and error appended to log and
// an empty standard input, and waits at most timeout_ms for it. False when
// it cannot be started or had to be killed. A process ended by a signal
// reads 128 + the signal.
bool runLogged(const std::string& command, const Handle& log, int timeout_ms, int& exit_code);

// --- What a JVM did with the archive it was given ---------------------------
// Learned from the system, never from a log the JVM would have to write.

// What the system shows of a JVM's process at one moment.
struct JvmView {
    bool gone;        // it has ended, or runs another program: nothing it showed counts
    bool past_start;  // its VM thread runs: the JVM has mapped its archive, or refused it, for good
    bool maps_file;   // once past its start, whether the file is mapped into it
};
// Windows shows nothing that tells (platform/win32/watch.cpp says why): a
// view there is always one that tells nothing (gone).

// The JVM of process jvm and the open file it was given: whether its VM
// thread runs and, once it does, whether the file (by its identity, never
// its name) is mapped into it. started: the JVM is known to be past its
// start (this process has created it), so its VM thread is not looked for.
JvmView viewJvm(const ProcessIdentity& jvm, const Handle& file, bool started);

// Runs watch beside the JVM that this process is about to become or start,
// where it cannot touch the tool's run: POSIX, in a short-lived process
// forked now and detached (no child of the JVM's, no stream or descriptor of
// the tool's, only keep's, the lowest priority), which ends after watch.
// False when it cannot be started; always on Windows, where nothing tells.
bool watchBeside(const std::function<void()>& watch, const std::vector<const Handle*>& keep);

// True when text passes unchanged through the system's ANSI code page, as a
// program without a UTF-8 manifest reads it.
bool survivesAnsiCodePage(const std::string& text);

}  // namespace platform
