// A stand-in for a child program (and for java.exe): it records what it was
// given and exits with a chosen status.
//
// RECORDER_OUT names the file that receives one JSON object:
//   argv            each argument as hexadecimal bytes
//   command_line    the raw command line (Windows: GetCommandLineA) as hex
//   command_line_w  Windows: GetCommandLineW, as UTF-8 in hex
//   startup         Windows: the STARTUPINFO flags and show-window value
//   process_id      Windows: its own process id
//   argument_files  the content of each @FILE argument before the main
//                   class, as hex (null when it cannot be read), in order
//   cwd             the working directory as hex
//   env             every NAME=VALUE of the environment as hex
// RECORDER_EXIT gives the exit status (decimal, may be negative; default 0).
// RECORDER_SPAWN names a ready file for a grandchild: the recorder first
// starts a copy of itself that writes that file and waits.
// RECORDER_READY, when set, names a file written once the record is complete,
// and RECORDER_WAIT makes the program then wait until it is ended.
// The runs of the start-up cache (the class list, the dump, the proof), and
// RECORDER_DUMP_GATE and RECORDER_BUILDS, are described further down.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#define getcwd _getcwd
#else
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void writeList(FILE* out, const char* key, char** items, int count) {
    std::fprintf(out, "\"%s\": [", key);
    for (int i = 0; items[i] != nullptr && (count < 0 || i < count); ++i) {
        std::fprintf(out, "%s\"%s\"", i ? ", " : "", hex(items[i]).c_str());
    }
    std::fprintf(out, "]");
}

bool readFile(const char* path, std::string& content) {
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) content.append(buffer, n);
    std::fclose(in);
    return true;
}

// java reads @FILE arguments among its options, up to the main class (the
// first argument that is neither an option nor a file); the record keeps them.
void writeArgumentFiles(FILE* out, int argc, char** argv) {
    std::fprintf(out, "\"argument_files\": [");
    const char* separator = "";
    for (int i = 1; i < argc && (argv[i][0] == '-' || argv[i][0] == '@'); ++i) {
        if (argv[i][0] != '@') continue;
        std::string content;
        if (readFile(argv[i] + 1, content)) {
            std::fprintf(out, "%s\"%s\"", separator, hex(content).c_str());
        } else {
            std::fprintf(out, "%snull", separator);
        }
        separator = ", ";
    }
    std::fprintf(out, "]");
}

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

void writeWindowsFields(FILE* out) {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    std::fprintf(out, "\"command_line_w\": \"%s\", \"startup\": {\"flags\": %lu, \"show_window\": %u}, ",
                 hex(utf8(GetCommandLineW())).c_str(), static_cast<unsigned long>(startup.dwFlags),
                 static_cast<unsigned>(startup.wShowWindow));
    std::fprintf(out, "\"process_id\": %lu, ", static_cast<unsigned long>(GetCurrentProcessId()));
}

// A copy of this program that writes the ready file and waits, started with
// no tie to this one beyond what the system adds.
void spawnGrandchild(const char* ready) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    SetEnvironmentVariableA("RECORDER_OUT", nullptr);
    SetEnvironmentVariableA("RECORDER_SPAWN", nullptr);
    SetEnvironmentVariableA("RECORDER_READY", ready);
    SetEnvironmentVariableA("RECORDER_WAIT", "1");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    SetEnvironmentVariableA("RECORDER_WAIT", nullptr);
}

void waitForEver() {
    Sleep(INFINITE);
}

void sleepBriefly() {
    Sleep(20);
}

const char* yesOrNo(bool yes) {
    return yes ? "true" : "false";
}

// What a run of the cache's builder is given by the system.
void writeProcessFields(FILE* out) {
    std::fprintf(out, ", \"console\": %s, \"console_window\": %s, \"std_types\": [%lu, %lu, %lu]",
                 yesOrNo(GetConsoleCP() != 0), yesOrNo(GetConsoleWindow() != nullptr),
                 static_cast<unsigned long>(GetFileType(GetStdHandle(STD_INPUT_HANDLE))),
                 static_cast<unsigned long>(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE))),
                 static_cast<unsigned long>(GetFileType(GetStdHandle(STD_ERROR_HANDLE))));
}
#else
void writeWindowsFields(FILE*) {}

void writeProcessFields(FILE*) {}

void sleepBriefly() {
    usleep(20000);
}

void spawnGrandchild(const char*) {}

void waitForEver() {
    pause();
}
#endif

std::string commandLine(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    return GetCommandLineA();
#else
    std::string joined;
    for (int i = 0; i < argc; ++i) joined += std::string(i ? " " : "") + argv[i];
    return joined;
#endif
}

void touch(const char* path) {
    if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}


// --- What the start-up cache asks of a JVM -----------------------------------
// -XX:DumpLoadedClassList=FILE: at its exit the run truncates FILE and lists
// a JDK class and the main class, as the JVM's list does; %p in FILE stands
// for "pid" and the process id, as the JVM expands it.
// -Xshare:dump with -XX:SharedClassListFile and -XX:SharedArchiveFile=FILE:
// the double writes an archive as the JVM does (it deletes FILE, creates it
// anew, writes the header last and leaves it read-only) and ends with 0. With
// RECORDER_DUMP_GATE it first waits until that file exists, so that a test
// can catch the builder while it runs.
// -Xshare:on -XX:SharedArchiveFile=FILE ... --dry-run MAIN: the proof says
// that MAIN came from the archive only for a whole archive of the double's own.
// -XX:SharedArchiveFile=FILE -XX:+PrintSharedArchiveAndExit: the count lists
// one class of a whole archive of the double's own.
// The dump, the proof and the count are no run of the tool: they never write
// RECORDER_OUT. RECORDER_BUILDS names a file that gets one JSON line for
// each: the run, and on Windows whether it has a console and a console
// window, and the types of its standard handles.
const std::string kArchiveHeader = "RECORDER-ARCHIVE";
const std::string kArchiveBody(4096, 'b');

std::string optionValue(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return argv[i] + std::strlen(prefix);
    }
    return "";
}

bool hasArgument(int argc, char** argv, const char* argument) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0) return true;
    }
    return false;
}

// The first argument that is neither an option, an option's value nor an
// argument file; empty when there is none.
std::string mainClass(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-cp" || argument == "-classpath" || argument == "--class-path") {
            ++i;
        } else if (argument[0] != '-' && argument[0] != '@') {
            return argument;
        }
    }
    return "";
}

void waitForFile(const char* path) {
    FILE* f;
    while ((f = std::fopen(path, "rb")) == nullptr) sleepBriefly();
    std::fclose(f);
}

void writeArchive(const std::string& archive) {
    std::remove(archive.c_str());
    FILE* out = std::fopen(archive.c_str(), "wb");
    if (out == nullptr) return;
    std::fseek(out, static_cast<long>(kArchiveHeader.size()), SEEK_SET);
    std::fwrite(kArchiveBody.data(), 1, kArchiveBody.size(), out);
    std::fseek(out, 0, SEEK_SET);
    std::fwrite(kArchiveHeader.data(), 1, kArchiveHeader.size(), out);
    std::fclose(out);
    chmod(archive.c_str(), S_IREAD);
}

bool isWholeArchive(const std::string& archive) {
    std::string content;
    return readFile(archive.c_str(), content) && content == kArchiveHeader + kArchiveBody;
}

void recordBuildRun(const char* run) {
    const char* path = std::getenv("RECORDER_BUILDS");
    FILE* out = path == nullptr ? nullptr : std::fopen(path, "a");
    if (out == nullptr) return;
    std::fprintf(out, "{\"run\": \"%s\"", run);
    writeProcessFields(out);
    std::fprintf(out, "}\n");
    std::fclose(out);
}

// The exit status of a run of the builder's, or -1 when this is none.
int builderRun(int argc, char** argv) {
    const std::string archive = optionValue(argc, argv, "-XX:SharedArchiveFile=");
    if (hasArgument(argc, argv, "-Xshare:dump") && !optionValue(argc, argv, "-XX:SharedClassListFile=").empty()) {
        recordBuildRun("dump");
        if (const char* gate = std::getenv("RECORDER_DUMP_GATE")) waitForFile(gate);
        writeArchive(archive);
        return 0;
    }
    if (hasArgument(argc, argv, "-Xshare:on") && hasArgument(argc, argv, "--dry-run")) {
        recordBuildRun("proof");
        const std::string main_class = mainClass(argc, argv);
        std::printf("[class,load] %s source: %s\n", main_class.c_str(),
                    isWholeArchive(archive) ? "shared objects file" : "file:/the/tool.jar");
        return 0;
    }
    if (hasArgument(argc, argv, "-XX:+PrintSharedArchiveAndExit")) {
        recordBuildRun("count");
        if (isWholeArchive(archive)) std::printf("Shared Dictionary\n    0: java.lang.Object boot_loader\n");
        return 0;
    }
    return -1;
}

// As the JVM names the class list: each %p of the name is "pid" and its process id.
std::string withProcessId(std::string name) {
#ifdef _WIN32
    const std::string pid = "pid" + std::to_string(GetCurrentProcessId());
#else
    const std::string pid = "pid" + std::to_string(getpid());
#endif
    for (std::size_t at = name.find("%p"); at != std::string::npos; at = name.find("%p", at + pid.size())) {
        name.replace(at, 2, pid);
    }
    return name;
}

void writeClassList(int argc, char** argv) {
    const std::string list = withProcessId(optionValue(argc, argv, "-XX:DumpLoadedClassList="));
    if (list.empty()) return;
    FILE* out = std::fopen(list.c_str(), "w");
    if (out == nullptr) return;
    std::string slashed = mainClass(argc, argv);
    for (char& c : slashed) {
        if (c == '.') c = '/';
    }
    std::fprintf(out, "java/lang/Object id: 1\n%s id: 2\n", slashed.c_str());
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    const int build_status = builderRun(argc, argv);
    if (build_status >= 0) return build_status;
    if (const char* path = std::getenv("RECORDER_OUT")) {
        FILE* out = std::fopen(path, "w");
        if (out == nullptr) return 120;
        char cwd[4096] = "";
        if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
        std::fprintf(out, "{");
        writeList(out, "argv", argv, argc);
        std::fprintf(out, ", \"command_line\": \"%s\", \"cwd\": \"%s\", ",
                     hex(commandLine(argc, argv)).c_str(), hex(cwd).c_str());
        writeWindowsFields(out);
        writeArgumentFiles(out, argc, argv);
        std::fprintf(out, ", ");
        writeList(out, "env", environ, -1);
        std::fprintf(out, "}\n");
        std::fclose(out);
    }
    if (const char* grandchild_ready = std::getenv("RECORDER_SPAWN")) spawnGrandchild(grandchild_ready);
    if (const char* ready = std::getenv("RECORDER_READY")) touch(ready);
    if (std::getenv("RECORDER_WAIT") != nullptr) waitForEver();
    const char* status = std::getenv("RECORDER_EXIT");
    writeClassList(argc, argv);
    std::fflush(stdout);
    return status ? static_cast<int>(std::strtol(status, nullptr, 10)) : 0;
}
