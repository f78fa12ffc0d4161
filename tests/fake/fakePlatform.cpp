// The platform seam answered from memory: see fakePlatform.hpp.
#include "fakePlatform.hpp"

#include <stdio_ext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "envUtils.hpp"
#include "javaCommandLine.hpp"
#include "platform/conventions.hpp"
#include "platform/platform.hpp"

namespace fake {
namespace {

using Symbols = std::map<std::string, void*>;

// All the fake platform's state in one value, so reset restores every default at once by assigning
// a fresh State. The functions in both namespaces read and change only this object.
struct State {
    // Points either at a shared conventions table or at changed_conventions inside this same
    // object.
    const platform::Conventions* conventions = &platform::windows_conventions;
    platform::Conventions changed_conventions = {};  // turnClassCacheOnByDefault's
    std::string account_home;
    // Folds case by default, as Windows does for variable names; reset rebuilds it for the chosen
    // system.
    Environment environment{NameLess{true}};
    std::string environment_write_error;
    bool has_executable_path = false;
    std::string executable_path;
    std::size_t random_calls = 0;  // each call of randomBytes gives other bytes
    bool has_current_directory = false;
    std::string current_directory;
    std::map<std::string, Directory> directories;
    bool processes_start = true;
    int process_exit_code = 0;
    std::vector<StartedProcess> started;
    std::string launch_failure_reason;
    // Both limits start at the largest size, so no command is too long until limitCommands lowers
    // them.
    std::size_t command_fits_limit = std::numeric_limits<std::size_t>::max();
    std::size_t command_runs_limit = std::numeric_limits<std::size_t>::max();
    std::vector<ArgumentFile> argument_files;
    std::string argument_file_error;
    std::map<std::string, Symbols> libraries;
    std::vector<LoadRequest> load_requests;
    std::size_t freed = 0;
    std::string jvm_thread_error;
    bool throw_on_exit = false;
    Counters counters = {};
    std::vector<std::string> requests;
    std::map<std::string, File> files;
    std::map<std::string, std::string> links;
    std::map<std::string, fake::Owner> link_owners;
    std::map<std::string, std::string> handovers;
    std::string entered;
    // Source of File indexes: it starts at 1 and grows with each added file, so no two files share
    // an index.
    std::uint64_t next_index = 1;
    // 1000 days at a billion ticks a second. 1000 * 86400 is 86,400,000 in int before the widening
    // multiply, so nothing overflows.
    std::int64_t now = 1000 * 86400 * std::int64_t(1000000000);
    // 100 shifted left by 30, that is 100 GiB.
    std::uint64_t free_space = std::uint64_t(100) << 30;
    std::map<std::string, int> status_calls;
    std::uint64_t memory_limit = 0;  // none
    std::uint64_t memory_used = 0;
    std::uint64_t address_space_limit = 0;  // none
    // The largest value stands for no limit.
    std::uint64_t file_size_limit = UINT64_MAX;
    bool writes_fail = false;
    bool deletes_fail = false;
    // Handle's destructor erases its entry, so the map holds only open handles.
    std::map<std::intptr_t, std::string> handles;  // open handle -> path
    // Handle numbers start at 3 and only grow, so a closed number is never handed out again.
    std::intptr_t next_handle = 3;
    std::function<void(const std::string&)> before_file_change;
    std::function<void(const std::string&)> before_open;
    platform::MachineIdentity machine = {"machine", "boot", "pid:[1]"};
    platform::ProcessIdentity self = {100, 5000};
    bool table_shows_self = true;
    bool every_space_in_sight = false;
    std::map<std::uint64_t, std::uint64_t> processes_elsewhere;  // by id in their space: start
    std::vector<std::string> network_folders;  // what is below them is on no local file system
    std::map<std::uint64_t, std::uint64_t> processes;
    std::vector<DetachedStart> detached;
    bool detached_fail = false;
    std::vector<AwaitedEnd> awaited;
    std::vector<LoggedRun> logged_runs;
    std::function<int(const std::string&, std::string&)> answer_logged;
    // One view by default. viewJvm answers the nth look with the nth view and repeats the last
    // view once the looks outnumber the views.
    std::vector<platform::JvmView> jvm_views = {{false, true, true}};
    std::vector<JvmLook> jvm_looks;
    bool watchers_fail = false;
    std::vector<std::vector<std::string>> watchers;
};

// The single instance that every function below works on.
State state;

// Text before the last slash or backslash, whichever system is faked; "/a/b" gives "/a", and "b"
// gives "".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Text after the last slash or backslash, or the whole path when there is neither.
std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// By the conventions' content: turnClassCacheOnByDefault copies them.
bool onWindows() {
    return state.conventions->path_separator == '\\';
}

// Each counted call also appends its name to requests, so a test can check how often and in what
// order the platform calls came.
void count(int& counter, const char* request) {
    ++counter;
    state.requests.push_back(request);
}

// Clears the core's variable table, executable-directory cache and splash hook, which live outside
// State, so values resolved in one test do not carry into the next.
void forgetCoreState() {
    for (int i = 0; i < variable_table.num_of_vars; ++i) {
        VariableEntry& entry = variable_table.var[i];
        entry.resolved = false;
        entry.value.reset();
        entry.value_len = 0;
    }
    exe_dir_cache.clear();
    splash_close_hook = nullptr;
}

}  // namespace

// With folding, the bytes are compared after toupper, so "Path" and "PATH" are one key and setting
// either overwrites the other.
bool NameLess::operator()(const std::string& a, const std::string& b) const {
    if (!fold_case) return a < b;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
    });
}

// State is replaced first, then the conventions and the environment are chosen for os; the core
// caches are cleared last.
void reset(Os os) {
    state = State();
    state.conventions = os == Os::windows ? &platform::windows_conventions : &platform::posix_conventions;
    state.environment = Environment(NameLess{os == Os::windows});
    forgetCoreState();
}

// Writes directly, without counting a request or honouring failEnvironmentWrites.
void setEnv(const std::string& name, const std::string& value) {
    state.environment[name] = value;
}

bool hasEnv(const std::string& name) {
    return state.environment.count(name) != 0;
}

std::string env(const std::string& name) {
    const auto it = state.environment.find(name);
    return it == state.environment.end() ? std::string() : it->second;
}

void failEnvironmentWrites(const std::string& error) {
    state.environment_write_error = error;
}

void setExecutablePath(const std::string& path) {
    state.has_executable_path = true;
    state.executable_path = path;
}

void setCurrentDirectory(const std::string& path) {
    state.has_current_directory = true;
    state.current_directory = path;
}

void failExecutablePath() {
    state.has_executable_path = false;
}

void failCurrentDirectory() {
    state.has_current_directory = false;
}

// Replaces any earlier entry for dir, dropping its flags, and then sets the listed names.
void addDirectory(const std::string& dir, const std::vector<std::string>& names) {
    state.directories[dir] = Directory();
    state.directories[dir].names = names;
}

// at throws std::out_of_range for a directory that was never added.
Directory& directory(const std::string& dir) {
    return state.directories.at(dir);
}

const std::vector<StartedProcess>& startedProcesses() {
    return state.started;
}

// Also undoes processFailsToStart.
void processExitsWith(int exit_code) {
    state.processes_start = true;
    state.process_exit_code = exit_code;
}

void processFailsToStart() {
    state.processes_start = false;
}

void explainLaunchFailures(const std::string& reason) {
    state.launch_failure_reason = reason;
}

void limitCommands(std::size_t fits, std::size_t runs) {
    state.command_fits_limit = fits;
    state.command_runs_limit = runs;
}

const std::vector<ArgumentFile>& argumentFiles() {
    return state.argument_files;
}

void failArgumentFiles(const std::string& error) {
    state.argument_file_error = error;
}

void addLibrary(const std::string& path, const std::map<std::string, void*>& symbols) {
    state.libraries[path] = symbols;
}

const std::vector<LoadRequest>& loadRequests() {
    return state.load_requests;
}

std::size_t freedLibraries() {
    return state.freed;
}

void failJvmThread(const std::string& error) {
    state.jvm_thread_error = error;
}

void throwOnExit() {
    state.throw_on_exit = true;
}

const Counters& counters() {
    return state.counters;
}

const std::vector<std::string>& requests() {
    return state.requests;
}

void addFile(const std::string& path, const std::string& content) {
    // A new file is a regular file owned by the user, modified and changed now, with the next
    // index and volume 1.
    state.files[path] = File{content, state.now, state.now, state.next_index++, FileType::regular,
                             Owner::user, false, false, false, false, std::string(), 1, std::nullopt};
}

bool hasFile(const std::string& path) {
    return state.files.count(path) != 0;
}

void removeFile(const std::string& path) {
    state.files.erase(path);
}

File& file(const std::string& path) {
    return state.files.at(path);
}

// Direct children only: a file counts when the text before its last separator equals dir exactly,
// so "/a/b/c" is not listed in "/a".
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : state.files) {
        if (parentOf(entry.first) == dir) names.push_back(nameOf(entry.first));
    }
    return names;
}

// The owner is kept apart so that factsOfPath can report it for the link itself.
void addLink(const std::string& path, const std::string& target, Owner owner) {
    state.links[path] = target;
    state.link_owners[path] = owner;
}

void setNow(std::int64_t time) {
    state.now = time;
}

void setFreeSpace(std::uint64_t bytes) {
    state.free_space = bytes;
}

// Every fileStatus call for path is counted, found or not; a path never asked gives zero.
int statusCalls(const std::string& path) {
    const auto calls = state.status_calls.find(path);
    return calls == state.status_calls.end() ? 0 : calls->second;
}

// A limit of zero means none, and memoryLimit then returns false.
void setMemoryLimit(std::uint64_t limit, std::uint64_t used) {
    state.memory_limit = limit;
    state.memory_used = used;
}

void setFileSizeLimit(std::uint64_t bytes) {
    state.file_size_limit = bytes;
}

void failWrites() {
    state.writes_fail = true;
}

void failDeletes(bool fail) {
    state.deletes_fail = fail;
}

// Counts the handles whose recorded path is not empty.
std::size_t openHandles() {
    std::size_t open = 0;
    for (const auto& handle : state.handles) open += handle.second.empty() ? 0 : 1;
    return open;
}

void beforeFileChange(std::function<void(const std::string& path)> hook) {
    state.before_file_change = std::move(hook);
}

void beforeOpen(std::function<void(const std::string& path)> hook) {
    state.before_open = std::move(hook);
}

void setMachine(const platform::MachineIdentity& identity) {
    state.machine = identity;
}

void setAddressSpaceLimit(std::uint64_t bytes) {
    state.address_space_limit = bytes;
}

void setProcess(std::uint64_t id, std::uint64_t start) {
    state.self = {id, start};
}

void putOnNetworkFileSystem(const std::string& folder) {
    state.network_folders.push_back(folder);
}

void setAccountHome(const std::string& path) {
    state.account_home = path;
}

// Copies the current conventions into State and points at the copy, so the change lasts only until
// the next reset.
void turnClassCacheOnByDefault() {
    state.changed_conventions = *state.conventions;
    state.changed_conventions.class_cache_on_local_disk = true;
    state.conventions = &state.changed_conventions;
}

void hideFromProcessTable() {
    state.table_shows_self = false;
}

void seeEveryProcessSpace() {
    state.every_space_in_sight = true;
}

void addProcessElsewhere(std::uint64_t id, std::uint64_t start) {
    state.processes_elsewhere[id] = start;
}

void addProcess(std::uint64_t id, std::uint64_t start) {
    state.processes[id] = start;
}

const std::vector<DetachedStart>& detachedStarts() {
    return state.detached;
}

void failDetachedStarts() {
    state.detached_fail = true;
}

void setHandover(const std::string& value, const std::string& bytes) {
    state.handovers[value] = bytes;
}

const std::string& enteredDirectory() {
    return state.entered;
}

// Undoes nameForChild. "/proc/self/fd/N" becomes the path of open handle N, or stays as given if N
// is not open; any other name is joined to the entered directory.
std::string pathForChild(const std::string& name) {
    const std::string descriptor = "/proc/self/fd/";
    if (name.compare(0, descriptor.size(), descriptor) == 0) {
        const auto it = state.handles.find(std::stoll(name.substr(descriptor.size())));
        return it == state.handles.end() ? name : it->second;
    }
    return state.entered + state.conventions->path_separator + name;
}

void showJvm(std::vector<platform::JvmView> views) {
    state.jvm_views = std::move(views);
}

const std::vector<JvmLook>& jvmLooks() {
    return state.jvm_looks;
}

const std::vector<std::vector<std::string>>& watchers() {
    return state.watchers;
}

void failWatchers() {
    state.watchers_fail = true;
}

const std::vector<AwaitedEnd>& awaitedEnds() {
    return state.awaited;
}

const std::vector<LoggedRun>& loggedRuns() {
    return state.logged_runs;
}

void answerLoggedRuns(std::function<int(const std::string& command, std::string& output)> answer) {
    state.answer_logged = std::move(answer);
}

}  // namespace fake

namespace platform {

using fake::onWindows;
using fake::state;

// Returns the copy made by turnClassCacheOnByDefault once that has run.
const Conventions& conventions() {
    return *state.conventions;
}

void keepCurrentDirectoryOutOfLibrarySearch() {
    fake::count(state.counters.keep_current_directory_out_of_library_search, "keepCurrentDirectoryOutOfLibrarySearch");
}

// path is written only on success, so a caller's value survives a failure.
bool executablePath(std::string& path) {
    fake::count(state.counters.executable_path, "executablePath");
    if (state.has_executable_path) path = state.executable_path;
    return state.has_executable_path;
}

bool currentDirectory(std::string& path) {
    fake::count(state.counters.current_directory, "currentDirectory");
    if (state.has_current_directory) path = state.current_directory;
    return state.has_current_directory;
}

bool getEnv(const std::string& name, std::string& value) {
    fake::count(state.counters.get_env, "getEnv");
    const auto it = state.environment.find(name);
    if (it == state.environment.end()) return false;
    value = it->second;
    return true;
}

// A non-empty write error set by failEnvironmentWrites refuses every write and is handed back; an
// empty one means success.
bool setEnv(const std::string& name, const std::string& value, std::string& error) {
    fake::count(state.counters.put_env, "setEnv");
    error = state.environment_write_error;
    if (error.empty()) state.environment[name] = value;
    return error.empty();
}

bool unsetEnv(const std::string& name, std::string& error) {
    // Counted under the same counter as setEnv, so that counter totals every environment write.
    fake::count(state.counters.put_env, "unsetEnv");
    error = state.environment_write_error;
    if (error.empty()) state.environment.erase(name);
    return error.empty();
}

bool listDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    fake::count(state.counters.list_directory, "listDirectory");
    const auto it = state.directories.find(dir);
    if (it == state.directories.end()) {
        // Uses the message text of a failing opendir.
        error = "opendir failed (error 2: No such file or directory)";
        return false;
    }
    names = it->second.names;
    // Files added with addFile directly in dir follow the directory's own names.
    for (const std::string& name : fake::filesIn(dir)) names.push_back(name);
    return true;
}

bool commandFits(const std::string& command) {
    fake::count(state.counters.command_fits, "commandFits");
    return command.size() <= state.command_fits_limit;
}

Run runProcess(const std::string& command, bool hide_window, bool wait, int& exit_code, std::string& reason,
               const std::function<void(std::uint64_t java_id)>& started) {
    fake::count(state.counters.run_process, "runProcess");
    // The length is checked before anything is recorded, so a command that is too long leaves no
    // StartedProcess.
    if (command.size() > state.command_runs_limit) {
        reason = state.launch_failure_reason;
        return Run::kTooLong;
    }
    // POSIX becomes java; Windows starts it as a child.
    const bool posix = !onWindows();
    // Called only for a launch that waits and starts. On POSIX the id is this process's own, since
    // the launcher becomes java.
    if (started && wait && state.processes_start) started(posix ? state.self.id : fake::child_process_id);
    // __fpending gives the bytes still buffered in stdout and stderr at launch, so a test can see
    // whether output was flushed before the launch.
    const std::size_t unflushed = __fpending(stdout) + __fpending(stderr);
    // Recorded even when the start fails, with a copy of the environment as it stood.
    state.started.push_back({command, hide_window, wait, state.environment, unflushed});
    // A launch that does not wait has no exit status, so zero is reported.
    exit_code = wait ? state.process_exit_code : 0;
    if (state.processes_start) return Run::kRan;
    reason = state.launch_failure_reason;
    return Run::kFailed;
}

bool createArgumentFile(const std::string& content, ArgumentFile& file, std::string& error) {
    if (!state.argument_file_error.empty()) {
        error = state.argument_file_error;
        return false;
    }
    // Numbered from 1, in the reference and as the descriptor.
    const int number = static_cast<int>(state.argument_files.size()) + 1;
    file = {"argfile-" + std::to_string(number), number};
    state.argument_files.push_back({file.reference, content, false});
    return true;
}

void removeArgumentFile(const ArgumentFile& file) {
    // A descriptor of 0 wraps to the largest index and, like a stale or foreign reference, is
    // ignored.
    const std::size_t index = static_cast<std::size_t>(file.descriptor) - 1;
    if (index < state.argument_files.size() && state.argument_files[index].reference == file.reference) {
        state.argument_files[index].removed = true;
    }
}

std::u16string toUtf16(const std::string& narrow) {
    std::u16string wide;
    // Each byte becomes one unit of the same value, with no UTF-8 decoding: the byte 0xC3 becomes
    // U+00C3.
    for (char c : narrow) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

Library loadLibrary(const std::string& path, const std::string& runtime_dir, std::string& error) {
    fake::count(state.counters.load_library, "loadLibrary");
    // Every request is recorded, including those for unknown paths.
    state.load_requests.push_back({path, runtime_dir});
    const auto it = state.libraries.find(path);
    if (it == state.libraries.end()) {
        error = "no such library in the fake";
        return nullptr;
    }
    // The handle is a pointer to the symbol map inside State, valid until reset replaces State;
    // findSymbol casts it back.
    return &it->second;
}

void* findSymbol(Library library, const char* name) {
    const auto& symbols = *static_cast<const fake::Symbols*>(library);
    const auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : it->second;
}

// Only counted; the library stays in place and can still be found.
void freeLibrary(Library) {
    ++state.freed;
}

bool runOnJvmThread(int (*body)(void*), void* arg, int& result, std::string& error) {
    fake::count(state.counters.run_on_jvm_thread, "runOnJvmThread");
    if (!state.jvm_thread_error.empty()) {
        error = state.jvm_thread_error;
        return false;
    }
    // The body runs at once on the calling thread.
    result = body(arg);
    return true;
}

void exitProcess(int status) {
    // Throwing lets a test catch the exit and carry on instead of ending the test process.
    if (state.throw_on_exit) throw fake::ProcessExit{status};
    std::exit(status);
}

// --- Files, private directories and detached processes ----------------------

namespace {

// Every ancestor of a known directory or file: implied, root's, closed to others.
bool isImpliedDirectory(const std::string& path) {
    // For "/" the prefix stays "/", so children such as "/a" match without a doubled separator. A
    // file "/a/b/c" makes "/a" and "/a/b" implied.
    const std::string prefix = path == "/" ? path : path + state.conventions->path_separator;
    for (const auto& dir : state.directories) {
        if (dir.first.compare(0, prefix.size(), prefix) == 0) return true;
    }
    for (const auto& file : state.files) {
        if (file.first.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// Only the user and root owners set a flag; any other owner leaves both false.
FileFacts ownedBy(fake::Owner owner, FileFacts facts) {
    facts.mine = owner == fake::Owner::user;
    facts.root_owned = owner == fake::Owner::root;
    return facts;
}

// Without trailing separators, as the system reads a path.
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == state.conventions->path_separator) path.pop_back();
    return path;
}

// Looks at directories, files, links and implied directories in that order, and the first match
// wins, so an added directory hides a file with the same path.
bool factsOfPath(const std::string& given, FileFacts& facts) {
    const std::string path = trimmed(given);
    facts = FileFacts{};
    const auto dir = state.directories.find(path);
    if (dir != state.directories.end()) {
        facts = ownedBy(dir->second.owner, facts);
        facts.type = FileFacts::kDirectory;
        facts.group_may_write = dir->second.group_may_write;
        facts.group_private = dir->second.group_private;
        facts.others_may_write = dir->second.others_may_write;
        facts.others_may_rename = dir->second.others_may_rename;
        facts.sticky = dir->second.sticky;
        // An access-list error also counts as having a list, so callers see the list and its error
        // together.
        facts.access_list = dir->second.access_list || !dir->second.access_list_error.empty();
        facts.access_list_error = dir->second.access_list_error;
        facts.nfs4_access_list = dir->second.nfs4_access_list;
        return true;
    }
    const auto it = state.files.find(path);
    if (it != state.files.end()) {
        const fake::File& f = it->second;
        facts = ownedBy(f.owner, facts);
        facts.type = f.type == fake::FileType::regular ? FileFacts::kRegular
                     : f.type == fake::FileType::link  ? FileFacts::kLink
                                                       : FileFacts::kOther;
        facts.group_may_write = f.group_may_write;
        facts.others_may_write = f.others_may_write;
        facts.read_only = f.read_only;
        facts.access_list = f.access_list || !f.access_list_error.empty();
        facts.access_list_error = f.access_list_error;
        facts.nfs4_access_list = f.nfs4_access_list;
        facts.size = f.content.size();
        facts.modified = f.modified;
        return true;
    }
    // A link reports only its owner and type; its target is not followed.
    if (state.links.count(path) != 0) {
        facts = ownedBy(state.link_owners[path], facts);
        facts.type = FileFacts::kLink;
        return true;
    }
    if (!isImpliedDirectory(path)) return false;
    // Implied directories belong to root and carry no permission flags.
    facts = ownedBy(fake::Owner::root, facts);
    facts.type = FileFacts::kDirectory;
    return true;
}

const std::string& pathOf(const Handle& handle) {
    // at throws for a handle that is already closed.
    return state.handles.at(handle.get());
}

std::string inDirectory(const Handle& dir, const std::string& name) {
    const std::string& path = pathOf(dir);
    // Avoids a doubled separator when the directory path already ends in one: "/" and "tmp" give
    // "/tmp".
    return path.back() == state.conventions->path_separator ? path + name
                                                            : path + state.conventions->path_separator + name;
}

Handle newHandle(const std::string& path) {
    state.handles[state.next_handle] = path;
    return Handle(state.next_handle++);
}

}  // namespace

Handle::~Handle() {
    // A default Handle never entered the map, so only real numbers are erased.
    if (value_ != kNone) state.handles.erase(value_);
}

bool onLocalFileSystem(const std::string& path) {
    for (const std::string& folder : state.network_folders) {
        // A plain text-prefix check against each network folder.
        if (path.compare(0, folder.size(), folder) == 0) return false;
    }
    return true;
}

bool onLocalFileSystem(const Handle& dir) {
    return onLocalFileSystem(pathOf(dir));
}

std::string closedStandardStream() {
    return std::string();
}

bool isUsersHome(const std::string& path) {
    const auto found = state.directories.find(path);
    // Besides the configured account home, any added directory owned by the user counts.
    return path == state.account_home || (found != state.directories.end() && found->second.owner == fake::Owner::user);
}

bool fileStatus(const std::string& path, FileStatus& status) {
    ++state.status_calls[path];
    if (state.directories.count(path) != 0) {
        // Every directory reports size and times of 0, volume 1 and index 0.
        status = {true, 0, 0, 0, 1, 0};
        return true;
    }
    const auto it = state.files.find(path);
    if (it == state.files.end()) return false;
    const fake::File& f = it->second;
    // In order: not a directory, size, modification time, change time, volume and index.
    status = {false, f.content.size(), f.modified, f.changed, f.volume, f.index};
    return true;
}

void fileStatuses(const std::vector<std::string>& paths, std::vector<FileStatus>& statuses, std::vector<bool>& found) {
    statuses.assign(paths.size(), FileStatus());
    found.assign(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) found[i] = fileStatus(paths[i], statuses[i]);
}

bool readSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    const auto it = state.files.find(path);
    // A file of exactly limit bytes is still read.
    if (it == state.files.end() || it->second.content.size() > limit) return false;
    content = it->second.content;
    return true;
}

std::int64_t currentTime() {
    return state.now;
}

bool realPath(const std::string& given, std::string& real) {
    const std::string path = trimmed(given);
    // Links are tried in key order. The first whose path equals the given one, or is a prefix
    // followed by a separator, has that prefix rewritten: link "/a" to "/b" maps "/a/x" to "/b/x".
    // The result is not resolved again.
    for (const auto& link : state.links) {
        const std::string& from = link.first;
        if (path == from || path.compare(0, from.size() + 1, from + state.conventions->path_separator) == 0) {
            real = link.second + path.substr(from.size());
            return true;
        }
    }
    FileFacts facts;
    // Without a link the path must exist, possibly as an implied directory.
    if (!factsOfPath(path, facts)) return false;
    real = path;
    return true;
}

Step openStep(const Handle& dir, const std::string& name) {
    Step step = {};
    // Without a directory handle the name is read as a whole path.
    const std::string path = dir ? inDirectory(dir, name) : trimmed(name);
    if (!factsOfPath(path, step.facts)) {
        step.missing = true;
        step.error = "No such file or directory";
        return step;
    }
    const auto it = state.directories.find(path);
    // Implied directories have no entry and so are listable; added ones are listable unless marked
    // unreadable.
    step.listable = step.facts.type == FileFacts::kDirectory && (it == state.directories.end() || !it->second.unreadable);
    step.handle = newHandle(path);
    return step;
}

bool linkTarget(const Handle& dir, const std::string& name, std::string& target, std::string& error) {
    const auto it = state.links.find(inDirectory(dir, name));
    if (it == state.links.end()) {
        // readlink's error for a name that is not a link.
        error = "Invalid argument";
        return false;
    }
    target = it->second;
    return true;
}

bool makeDirectoryAt(const Handle& dir, const std::string& name, std::string& error) {
    if (state.writes_fail) {
        error = "read-only file system";
        return false;
    }
    // An existing directory of the same name is replaced by a fresh one, without an error.
    state.directories[inDirectory(dir, name)] = fake::Directory();
    return true;
}

bool enterDirectory(const Handle& dir) {
    state.entered = pathOf(dir);
    return true;
}

bool namesIn(const Handle& dir, std::vector<std::string>& names) {
    fake::count(state.counters.list_directory, "namesIn");
    const auto it = state.directories.find(pathOf(dir));
    // Implied directories list only their files.
    if (it != state.directories.end()) names = it->second.names;
    for (const std::string& name : fake::filesIn(pathOf(dir))) names.push_back(name);
    return true;
}

bool factsAt(const Handle& dir, const std::string& name, FileFacts& facts) {
    return factsOfPath(inDirectory(dir, name), facts);
}

Handle openAt(const Handle& dir, const std::string& name, bool append, FileFacts& facts) {
    // A link is not followed, and so not opened; anything else is.
    fake::count(state.counters.opened_files, "openAt");
    const std::string path = inDirectory(dir, name);
    // The hook runs before the lookup, so it can add, remove or swap what this open then finds.
    if (state.before_open) state.before_open(path);
    // Links fail here because they are not followed; a write failure blocks only opens for
    // appending.
    if (!factsOfPath(path, facts) || facts.type == FileFacts::kLink || (append && state.writes_fail)) {
        return Handle();
    }
    return newHandle(path);
}

Handle createAt(const Handle& dir, const std::string& name, std::string& error) {
    fake::count(state.counters.opened_files, "createAt");
    const std::string path = inDirectory(dir, name);
    if (state.before_file_change) state.before_file_change(path);
    FileFacts facts;
    // writes_fail is checked first, so its message wins over an existing file.
    if (state.writes_fail || factsOfPath(path, facts)) {
        error = state.writes_fail ? "read-only file system" : "file exists";
        return Handle();
    }
    // The new file is empty and gets the current time and the next index from addFile.
    fake::addFile(path);
    return newHandle(path);
}

bool examineFile(const Handle& file, FileFacts& facts) {
    return factsOfPath(pathOf(file), facts);
}

Handle openToRead(const std::string& path, std::uint64_t& size) {
    const auto it = state.files.find(path);
    // Only regular files open; links and other types are refused.
    if (it == state.files.end() || it->second.type != fake::FileType::regular) return Handle();
    size = it->second.content.size();
    return newHandle(path);
}

bool appendTo(const Handle& file, const std::string& bytes) {
    const auto it = state.files.find(pathOf(file));
    if (state.writes_fail || it == state.files.end()) return false;
    it->second.content += bytes;
    // Both times move to now on every successful append.
    it->second.modified = it->second.changed = state.now;
    return true;
}

bool readFrom(const Handle& file, std::uint64_t offset, std::size_t limit, std::string& content) {
    const auto it = state.files.find(pathOf(file));
    if (it == state.files.end()) return false;
    const std::string& all = it->second.content;
    // An offset at or past the end gives empty content and still succeeds; a read near the end
    // returns only what remains.
    content = offset < all.size() ? all.substr(offset, limit) : std::string();
    return true;
}

bool stamp(const Handle& file) {
    const auto it = state.files.find(pathOf(file));
    if (it == state.files.end()) return false;
    it->second.modified = it->second.changed = state.now;
    return true;
}

bool sealFile(const Handle& file) {
    const auto it = state.files.find(pathOf(file));
    if (it == state.files.end()) return false;
    it->second.read_only = true;
    // Marks the file read-only and clears write for group and others; only the change time moves,
    // and the modification time is kept.
    it->second.group_may_write = it->second.others_may_write = false;
    it->second.changed = state.now;
    return true;
}

bool renameAt(const Handle& dir, const std::string& from, const std::string& to, bool replace) {
    const std::string source = inDirectory(dir, from);
    const std::string target = inDirectory(dir, to);
    if (state.before_file_change) state.before_file_change(source);
    // Only files move, so a directory as the source fails; with replace false an existing target
    // refuses the rename.
    if (state.writes_fail || state.files.count(source) == 0 || (!replace && state.files.count(target) != 0)) {
        return false;
    }
    // The moved file keeps its index and modification time; only the change time is updated.
    fake::File moved = state.files[source];
    moved.changed = state.now;
    state.files.erase(source);
    state.files[target] = moved;
    return true;
}

bool deleteAt(const Handle& dir, const std::string& name, std::string& error) {
    // deletes_fail wins even for a name that does not exist.
    if (!state.deletes_fail && state.files.erase(inDirectory(dir, name)) != 0) return true;
    error = state.deletes_fail ? "file in use" : "no such file";
    return false;
}

// The same free space is reported for every directory.
bool freeSpaceAt(const Handle&, std::uint64_t& bytes) {
    bytes = state.free_space;
    return true;
}

std::uint64_t fileSizeLimit() {
    return state.file_size_limit;
}

std::string nameForChild(Handle& file, const std::string& name) {
    // On Windows the handle is closed and the child gets the plain name. Elsewhere the child gets
    // the open descriptor's /proc path, which pathForChild resolves.
    if (onWindows()) {
        file = Handle();
        return name;
    }
    return "/proc/self/fd/" + std::to_string(file.get());
}

bool randomBytes(std::size_t count, std::string& bytes) {
    bytes.clear();
    const std::size_t call = state.random_calls++;
    // Byte i of the call numbered n from 0 is 0xa0 + i + 0x10 * n. Three bytes give a0 a1 a2 on
    // the first call and b0 b1 b2 on the second; sums past 0xff wrap in char.
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(0xa0 + i + 0x10 * call);
    return true;
}

MachineIdentity machineIdentity() {
    return state.machine;
}

ProcessIdentity currentProcess() {
    return state.self;
}

bool processTableShowsSelf() {
    return state.table_shows_self;
}

bool runsInAnotherSpace(std::uint64_t id, std::uint64_t start) {
    const auto found = state.processes_elsewhere.find(id);
    // Until seeEveryProcessSpace runs, every process counts as being in another space. After it,
    // only a process added with addProcessElsewhere under the same id and start does.
    return !state.every_space_in_sight || (found != state.processes_elsewhere.end() && found->second == start);
}

bool addressSpaceLimit(std::uint64_t& bytes) {
    bytes = state.address_space_limit;
    // Zero means no limit, and the function then returns false.
    return bytes != 0;
}

bool memoryLimit(std::uint64_t& limit, std::uint64_t& used) {
    limit = state.memory_limit;
    used = state.memory_used;
    return state.memory_limit != 0;
}

bool processStart(std::uint64_t id, std::uint64_t& start) {
    // This process is matched first, before the table of added processes.
    if (id == state.self.id) {
        start = state.self.start;
        return true;
    }
    const auto it = state.processes.find(id);
    if (it == state.processes.end()) return false;
    start = it->second;
    return true;
}

JvmView viewJvm(const ProcessIdentity& jvm, const Handle& file, bool started) {
    state.jvm_looks.push_back({jvm, pathOf(file), started});
    // The nth look gets the nth view, and later looks reuse the last view: with three views the
    // fifth look gets the third.
    const std::size_t look = std::min(state.jvm_looks.size(), state.jvm_views.size()) - 1;
    return state.jvm_views[look];
}

bool watchBeside(const std::function<void()>& watch, const std::vector<const Handle*>& keep) {
    if (state.watchers_fail) return false;
    std::vector<std::string> kept;
    for (const Handle* handle : keep) kept.push_back(pathOf(*handle));
    state.watchers.push_back(kept);
    // The watch runs at once on this thread, after the paths of the kept handles are recorded.
    watch();
    return true;
}

void awaitEnd(const ProcessIdentity& process, int timeout_ms) {
    state.requests.push_back("awaitEnd");
    state.awaited.push_back({process, timeout_ms});
}

bool startDetached(const std::string& command, const Handle& dir, const std::string& variable,
                   const std::function<std::string(const ProcessIdentity& started)>& ready) {
    if (state.detached_fail) return false;
    // Ids run 900, 901 and so on by the number of records kept; start is always 9000.
    const ProcessIdentity identity = {900 + state.detached.size(), 9000};
    state.detached.push_back({command, pathOf(dir), variable, std::string(), identity});
    state.detached.back().handed = ready(identity);
    // Without a handover the process ends before it runs.
    if (state.detached.back().handed.empty()) state.detached.pop_back();
    // After a pop the last record, if any, has an earlier id, so the comparison gives false. A
    // first call with id 900 and handover "x" returns true.
    return !state.detached.empty() && state.detached.back().identity.id == identity.id;
}

bool receiveHandover(const std::string& value, std::size_t limit, std::string& bytes) {
    state.requests.push_back("receiveHandover");
    const auto it = state.handovers.find(value);
    // A handover longer than limit is refused, not cut short.
    if (it == state.handovers.end() || it->second.size() > limit) return false;
    bytes = it->second;
    return true;
}

bool runLogged(const std::string& command, const Handle& log, int timeout_ms, int& exit_code) {
    state.requests.push_back("runLogged");
    state.logged_runs.push_back({command, pathOf(log), timeout_ms});
    std::string output;
    exit_code = state.answer_logged ? state.answer_logged(command, output) : 0;
    // The log must be an existing file, since at throws otherwise; the output is appended after
    // the answer returns.
    state.files.at(pathOf(log)).content += output;
    // An exit code of -1 from the answer reports a run that failed.
    return exit_code != -1;
}

bool survivesAnsiCodePage(const std::string& text) {
    // On Windows, bytes above ASCII stand for what the code page cannot hold.
    return !onWindows() ||
           std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace platform
