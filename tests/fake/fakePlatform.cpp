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

struct State {
    const platform::Conventions* conventions = &platform::windows_conventions;
    Environment environment{NameLess{true}};
    std::string environment_write_error;
    bool has_executable_path = false;
    std::string executable_path;
    bool has_current_directory = false;
    std::string current_directory;
    std::map<std::string, std::vector<std::string>> directories;
    bool processes_start = true;
    int process_exit_code = 0;
    std::vector<StartedProcess> started;
    std::string launch_failure_reason;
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
    std::uint64_t next_index = 1;
    std::int64_t now = 1000 * 86400 * std::int64_t(1000000000);
    std::uint64_t free_space = std::uint64_t(100) << 30;
    bool writes_fail = false;
    bool deletes_fail = false;
    std::string host = "host";
    platform::ProcessIdentity self = {100, 5000};
    std::map<std::uint64_t, std::uint64_t> processes;
    std::vector<CheckRun> check_runs;
    std::function<int(const std::string&)> answer_checks;
};

State state;

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void count(int& counter, const char* request) {
    ++counter;
    state.requests.push_back(request);
}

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

bool NameLess::operator()(const std::string& a, const std::string& b) const {
    if (!fold_case) return a < b;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
    });
}

void reset(Os os) {
    state = State();
    state.conventions = os == Os::windows ? &platform::windows_conventions : &platform::posix_conventions;
    state.environment = Environment(NameLess{os == Os::windows});
    forgetCoreState();
}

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

void addDirectory(const std::string& dir, const std::vector<std::string>& names) {
    state.directories[dir] = names;
}

const std::vector<StartedProcess>& startedProcesses() {
    return state.started;
}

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
    state.files[path] = File{content, state.now, state.now, state.next_index++, false};
}

bool hasFile(const std::string& path) {
    return state.files.count(path) != 0;
}

File& file(const std::string& path) {
    return state.files.at(path);
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : state.files) {
        if (parentOf(entry.first) == dir) names.push_back(nameOf(entry.first));
    }
    return names;
}

void setNow(std::int64_t time) {
    state.now = time;
}

void setFreeSpace(std::uint64_t bytes) {
    state.free_space = bytes;
}

void failWrites() {
    state.writes_fail = true;
}

void failDeletes(bool fail) {
    state.deletes_fail = fail;
}

void setHost(const std::string& name) {
    state.host = name;
}

void setProcess(std::uint64_t id, std::uint64_t start) {
    state.self = {id, start};
}

void addProcess(std::uint64_t id, std::uint64_t start) {
    state.processes[id] = start;
}

const std::vector<CheckRun>& checkRuns() {
    return state.check_runs;
}

void answerChecks(std::function<int(const std::string& command)> answer) {
    state.answer_checks = std::move(answer);
}

}  // namespace fake

namespace platform {

using fake::state;

const Conventions& conventions() {
    return *state.conventions;
}

void keepCurrentDirectoryOutOfLibrarySearch() {
    fake::count(state.counters.keep_current_directory_out_of_library_search, "keepCurrentDirectoryOutOfLibrarySearch");
}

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

bool setEnv(const std::string& name, const std::string& value, std::string& error) {
    fake::count(state.counters.put_env, "setEnv");
    error = state.environment_write_error;
    if (error.empty()) state.environment[name] = value;
    return error.empty();
}

bool unsetEnv(const std::string& name, std::string& error) {
    fake::count(state.counters.put_env, "unsetEnv");
    error = state.environment_write_error;
    if (error.empty()) state.environment.erase(name);
    return error.empty();
}

bool listDirectory(const std::string& dir, std::vector<std::string>& names) {
    fake::count(state.counters.list_directory, "listDirectory");
    const auto it = state.directories.find(dir);
    if (it == state.directories.end()) return false;
    names = it->second;
    for (const std::string& name : fake::filesIn(dir)) names.push_back(name);
    return true;
}

bool commandFits(const std::string& command) {
    fake::count(state.counters.command_fits, "commandFits");
    return command.size() <= state.command_fits_limit;
}

Run runProcess(const std::string& command, bool hide_window, bool wait, int& exit_code, std::string& reason) {
    fake::count(state.counters.run_process, "runProcess");
    if (command.size() > state.command_runs_limit) {
        reason = state.launch_failure_reason;
        return Run::kTooLong;
    }
    const std::size_t unflushed = __fpending(stdout) + __fpending(stderr);
    state.started.push_back({command, hide_window, wait, state.environment, unflushed});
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
    const std::size_t index = static_cast<std::size_t>(file.descriptor) - 1;
    if (index < state.argument_files.size() && state.argument_files[index].reference == file.reference) {
        state.argument_files[index].removed = true;
    }
}

std::u16string toUtf16(const std::string& narrow) {
    std::u16string wide;
    for (char c : narrow) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

Library loadLibrary(const std::string& path, const std::string& runtime_dir, std::string& error) {
    fake::count(state.counters.load_library, "loadLibrary");
    state.load_requests.push_back({path, runtime_dir});
    const auto it = state.libraries.find(path);
    if (it == state.libraries.end()) {
        error = "no such library in the fake";
        return nullptr;
    }
    return &it->second;
}

void* findSymbol(Library library, const char* name) {
    const auto& symbols = *static_cast<const fake::Symbols*>(library);
    const auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : it->second;
}

void freeLibrary(Library) {
    ++state.freed;
}

bool runOnJvmThread(int (*body)(void*), void* arg, int& result, std::string& error) {
    fake::count(state.counters.run_on_jvm_thread, "runOnJvmThread");
    if (!state.jvm_thread_error.empty()) {
        error = state.jvm_thread_error;
        return false;
    }
    result = body(arg);
    return true;
}

void exitProcess(int status) {
    if (state.throw_on_exit) throw fake::ProcessExit{status};
    std::exit(status);
}

// --- The start-up cache ------------------------------------------------------

bool fileStatus(const std::string& path, FileStatus& status) {
    if (state.directories.count(path) != 0) {
        status = {true, 0, 0, 0, 1, 0};
        return true;
    }
    const auto it = state.files.find(path);
    if (it == state.files.end()) return false;
    const fake::File& f = it->second;
    status = {false, f.content.size(), f.modified, f.changed, 1, f.index};
    return true;
}

bool readFile(const std::string& path, std::string& content) {
    const auto it = state.files.find(path);
    if (it == state.files.end()) return false;
    content = it->second.content;
    return true;
}

bool createExclusive(const std::string& path, const std::string& content) {
    if (state.writes_fail || state.files.count(path) != 0 || state.directories.count(fake::parentOf(path)) == 0) {
        return false;
    }
    fake::addFile(path, content);
    return true;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    if (state.writes_fail || state.files.count(from) == 0 || state.files.count(to) != 0) return false;
    fake::File moved = state.files[from];
    moved.changed = state.now;
    state.files.erase(from);
    state.files[to] = moved;
    return true;
}

bool deleteFile(const std::string& path) {
    if (state.deletes_fail) return false;
    return state.files.erase(path) != 0;
}

bool flushFile(const std::string& path) {
    return state.files.count(path) != 0;
}

bool touchFile(const std::string& path) {
    const auto it = state.files.find(path);
    if (it == state.files.end()) return false;
    it->second.modified = it->second.changed = state.now;
    return true;
}

std::int64_t currentTime() {
    return state.now;
}

bool freeSpace(const std::string& dir, std::uint64_t& bytes) {
    bytes = state.free_space;
    return state.directories.count(dir) != 0;
}

std::string hostName() {
    return state.host;
}

ProcessIdentity currentProcess() {
    return state.self;
}

bool processStart(std::uint64_t id, std::uint64_t& start) {
    if (id == state.self.id) {
        start = state.self.start;
        return true;
    }
    const auto it = state.processes.find(id);
    if (it == state.processes.end()) return false;
    start = it->second;
    return true;
}

bool runAndWait(const std::string& command, const std::string& dir, int timeout_ms, int& exit_code) {
    state.check_runs.push_back({command, dir, timeout_ms});
    exit_code = state.answer_checks ? state.answer_checks(command) : 0;
    return true;
}

bool survivesAnsiCodePage(const std::string& text) {
    // On Windows, bytes above ASCII stand for what the code page cannot hold.
    return state.conventions != &windows_conventions || std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace platform
