// The platform seam answered from memory, for the unit tests.
//
// Every function of platform.hpp is served from the state below: an
// environment, the executable path and current directory, a file tree, a
// process table and a set of libraries. Requests are recorded so that a test
// can check what the core asked for. The conventions are those of Windows or
// of POSIX, chosen by reset().
//
// toUtf16 reads the bytes as Latin-1: every byte is one code unit of the same
// value, so a test can predict the result of any byte string. randomBytes
// gives byte i as 0xa0 + i on its first call since reset(), and 0x10 more
// on each further call, so that two runs' tags differ as real ones do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace fake {

enum class Os { windows, posix };

// Orders environment names as the chosen system looks them up.
struct NameLess {
    bool fold_case;
    bool operator()(const std::string& a, const std::string& b) const;
};
using Environment = std::map<std::string, std::string, NameLess>;

// Starts a test from scratch: the given conventions, an empty environment, no
// executable path or current directory (both calls fail), no directories, a
// process table that starts everything with exit code 0, no libraries, zero
// counters. Also forgets what the core keeps for the whole process (resolved
// well-known variables, the launcher directory, the splash close hook).
void reset(Os os);

// The environment, with the lookup rules of the chosen system.
void setEnv(const std::string& name, const std::string& value);
bool hasEnv(const std::string& name);
std::string env(const std::string& name);  // empty when undefined

// From now on setEnv and unsetEnv change nothing and fail with this message.
void failEnvironmentWrites(const std::string& error);

void setExecutablePath(const std::string& path);
void setCurrentDirectory(const std::string& path);
void failExecutablePath();
void failCurrentDirectory();

// A readable directory and its names, in the order listDirectory gives them.
void addDirectory(const std::string& dir, const std::vector<std::string>& names);

// One runProcess request, with what the child would have seen.
struct StartedProcess {
    std::string command;
    bool hide_window;
    bool wait;
    Environment environment;
    std::size_t unflushed_output;  // bytes still buffered in stdout and stderr
};
const std::vector<StartedProcess>& startedProcesses();

// How runProcess answers from now on.
void processExitsWith(int exit_code);
void processFailsToStart();

// The reason runProcess gives whenever it starts nothing (a failed start, a
// command too long), as the POSIX backend does; none, as on Windows, by default.
void explainLaunchFailures(const std::string& reason);

// The system's limits on a command string: commandFits takes commands of at
// most fits bytes, runProcess refuses as too long those of more than runs
// bytes (as Linux may, with E2BIG, after the estimate). No limit by default.
void limitCommands(std::size_t fits, std::size_t runs);

// One argument file: its reference (what follows the '@'), its content, and
// whether it has been removed.
struct ArgumentFile {
    std::string reference;
    std::string content;
    bool removed;
};
const std::vector<ArgumentFile>& argumentFiles();
// From now on argument files cannot be created, with this message.
void failArgumentFiles(const std::string& error);

// A library that loadLibrary finds at path, exporting the given symbols.
void addLibrary(const std::string& path, const std::map<std::string, void*>& symbols);

struct LoadRequest {
    std::string path;
    std::string runtime_dir;
};
const std::vector<LoadRequest>& loadRequests();
std::size_t freedLibraries();

// From now on runOnJvmThread starts no thread, with this message.
void failJvmThread(const std::string& error);

// How exitProcess ends the process: by default as the real one does (the death
// tests rely on that); once throwOnExit() is called, until the next reset(), by
// throwing ProcessExit, so that a fuzz target can see a fatal error and go on.
struct ProcessExit {
    int status;
};
void throwOnExit();

// How often each platform function was called since reset().
struct Counters {
    int keep_current_directory_out_of_library_search;
    int executable_path;
    int current_directory;
    int get_env;
    int put_env;  // setEnv and unsetEnv: the put-environment calls
    int list_directory;  // listDirectory and namesIn
    int opened_files;    // openAt and createAt
    int command_fits;
    int run_process;
    int load_library;
    int run_on_jvm_thread;
};
const Counters& counters();
// How often fileStatus was asked about path since reset().
int statusCalls(const std::string& path);

// The calls counted there, and awaitEnd, runLogged and receiveHandover, by
// the platform function's name, in their order.
const std::vector<std::string>& requests();

// --- Files, private directories and detached processes ----------------------
// Files live in memory beside the directories of addDirectory: listing a
// directory gives its names followed by the files in it. Every ancestor of
// a known directory or file exists as root's, closed to others. Each file
// gets a new identity when it is created. Time stands still until setNow.

enum class Owner { user, root, other };

struct Directory {
    std::vector<std::string> names;  // what the listing gives before the files
    Owner owner = Owner::user;
    bool group_may_write = false;
    bool group_private = false;      // the group is the user's alone
    bool others_may_write = false;
    bool others_may_rename = false;  // Windows: another may rename what is in it
    bool sticky = false;
    bool unreadable = false;         // it can be passed through, not listed
    bool access_list = false;        // POSIX: entries beyond the mode's bits, or a default list
    std::string access_list_error;   // the system's error reading its access lists
    std::optional<std::string> nfs4_access_list;  // an NFSv4 list's bytes, as an NFSv4 mount shows it
};

enum class FileType { regular, link, fifo };

struct File {
    std::string content;
    std::int64_t modified;
    std::int64_t changed;
    std::uint64_t index;
    FileType type;
    Owner owner;
    bool group_may_write;
    bool others_may_write;
    bool read_only;
    bool access_list;
    std::string access_list_error;
    std::uint64_t volume = 1;  // as fileStatus gives it: another for the same file mounted elsewhere
    std::optional<std::string> nfs4_access_list;
};

Directory& directory(const std::string& dir);  // one of addDirectory's

// Creates or replaces a file: the user's own, 0600, a new identity, all its times now.
void addFile(const std::string& path, const std::string& content = std::string());
bool hasFile(const std::string& path);
File& file(const std::string& path);  // the file must exist
void removeFile(const std::string& path);
std::vector<std::string> filesIn(const std::string& dir);  // names, sorted

// A symbolic link of owner's: realPath resolves path, and everything below
// it, to target; a walk reads target, absolute or relative to the link's folder.
void addLink(const std::string& path, const std::string& target, Owner owner = Owner::user);

void setNow(std::int64_t time);
void setFreeSpace(std::uint64_t bytes);  // on the disk, or under the user's quota
void setFileSizeLimit(std::uint64_t bytes);
void setMemoryLimit(std::uint64_t limit, std::uint64_t used);  // a limit of 0: none
void setAddressSpaceLimit(std::uint64_t bytes);  // 0: none
void failWrites();  // files cannot be created, renamed or appended to, as on a read-only disk
void failDeletes(bool fail = true);  // deleteAt fails, as for a file Windows has mapped
std::size_t openHandles();  // handles not yet closed
// Called with the path before each createAt and renameAt (its source), so
// that a test can put another process's step in between.
void beforeFileChange(std::function<void(const std::string& path)> hook);
// Called with the path before each openAt, likewise.
void beforeOpen(std::function<void(const std::string& path)> hook);

// This machine, boot and process-id space, as claims name them: by default
// "machine", "boot" and "pid:[1]".
void setMachine(const platform::MachineIdentity& identity);
// The launcher's own process; addProcess makes another one live.
void setProcess(std::uint64_t id, std::uint64_t start);
void addProcess(std::uint64_t id, std::uint64_t start);
// Everything below folder lies on a file system that is not local (NFS, say).
void putOnNetworkFileSystem(const std::string& folder);
// The home directory that the account database gives the user; none by default.
void setAccountHome(const std::string& path);
// The chosen system's conventions, but with the start-up cache on by
// default on a local disk: what a system that turns it on does.
void turnClassCacheOnByDefault();

// The process table no longer shows the launcher by its id (a process-id
// namespace without a /proc of its own).
void hideFromProcessTable();
// Every space of process ids is in sight (as from Linux's initial one), and
// a process of another space, by its id there, runs.
void seeEveryProcessSpace();
void addProcessElsewhere(std::uint64_t id, std::uint64_t start);

// One startDetached request, with what its pipe handed over. The process
// gets id 900 + its number and start time 9000, and is not live until
// addProcess says so; one that was handed nothing never ran and is not kept.
struct DetachedStart {
    std::string command;
    std::string dir;
    std::string variable;
    std::string handed;
    platform::ProcessIdentity identity;
};
const std::vector<DetachedStart>& detachedStarts();
void failDetachedStarts();
// What receiveHandover reads for value; nothing is handed over for other values.
void setHandover(const std::string& value, const std::string& bytes);
// The directory enterDirectory made the working directory, or empty.
const std::string& enteredDirectory();
// The file that a child of this process reads or writes under a name given
// to it: /proc/self/fd/N of an open handle, or a name relative to the entered directory.
std::string pathForChild(const std::string& name);
// The id of the child that runProcess reports to its caller before it runs (Windows).
const std::uint64_t child_process_id = 700;

// One awaitEnd request: the process and the longest wait.
struct AwaitedEnd {
    platform::ProcessIdentity process;
    int timeout_ms;
};
const std::vector<AwaitedEnd>& awaitedEnds();

// What viewJvm answers: views in order, the last one again and again; by
// default a JVM past its start with the file mapped.
void showJvm(std::vector<platform::JvmView> views);
// One viewJvm request: the process, the path of the file's handle, and
// whether the JVM was known to be past its start.
struct JvmLook {
    platform::ProcessIdentity jvm;
    std::string file;
    bool started;
};
const std::vector<JvmLook>& jvmLooks();
// watchBeside runs what it is given at once, as if beside; each request
// with the paths of the handles it keeps. failWatchers: none starts.
const std::vector<std::vector<std::string>>& watchers();
void failWatchers();

// One runLogged command, with the log's path.
struct LoggedRun {
    std::string command;
    std::string log;
    int timeout_ms;
};
const std::vector<LoggedRun>& loggedRuns();
// How runLogged answers: the exit code, and what the command writes to its
// log; -1 stands for a command that could not be run or was killed. By
// default every command ends with 0 and writes nothing.
void answerLoggedRuns(std::function<int(const std::string& command, std::string& output)> answer);

}  // namespace fake
