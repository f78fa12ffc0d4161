// A stand-in for a child program (and for java.exe): it records what it was
// given and exits with a chosen status.
//
// RECORDER_OUT names the file that receives one JSON object:
//   argv            each argument as hexadecimal bytes
//   command_line    the raw command line (Windows: GetCommandLineA) as hex
//   command_line_w  Windows: GetCommandLineW, as UTF-8 in hex
//   startup         Windows: the STARTUPINFO flags and show-window value
//   argument_files  the content of each @FILE argument before the main
//                   class, as hex (null when it cannot be read), in order
//   cwd             the working directory as hex
//   env             every NAME=VALUE of the environment as hex
// RECORDER_EXIT gives the exit status (decimal, may be negative; default 0).
// RECORDER_SPAWN names a ready file for a grandchild: the recorder first
// starts a copy of itself that writes that file and waits.
// RECORDER_READY, when set, names a file written once the record is complete,
// and RECORDER_WAIT makes the program then wait until it is ended.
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
#else
void writeWindowsFields(FILE*) {}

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


// --- Class-data archives, handled as the JVM handles them --------------------
// With -XX:ArchiveClassesAtExit=FILE the double writes an archive at its exit:
// it deletes FILE, creates it anew, writes the header last and leaves the file
// read-only. Started with -version, it is the launcher's throwaway check: with
// -XX:SharedArchiveFile=FILE it ends with 0 only for a whole archive of its own.
const std::string kArchiveHeader = "RECORDER-ARCHIVE";
const std::string kArchiveBody(4096, 'b');

std::string optionValue(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return argv[i] + std::strlen(prefix);
    }
    return "";
}

// The check's exit status, or -1 when this run is no check.
int classDataCheck(int argc, char** argv) {
    if (std::strcmp(argv[argc - 1], "-version") != 0) return -1;
    const std::string archive = optionValue(argc, argv, "-XX:SharedArchiveFile=");
    if (archive.empty()) return 0;  // the base archive maps
    std::string content;
    if (FILE* in = std::fopen(archive.c_str(), "rb")) {
        for (int c; (c = std::fgetc(in)) != EOF;) content += static_cast<char>(c);
        std::fclose(in);
    }
    return content == kArchiveHeader + kArchiveBody ? 0 : 1;
}

void writeArchiveAtExit(int argc, char** argv) {
    const std::string archive = optionValue(argc, argv, "-XX:ArchiveClassesAtExit=");
    if (archive.empty()) return;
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

}  // namespace

int main(int argc, char** argv) {
    const int check = argc > 1 ? classDataCheck(argc, argv) : -1;
    if (check >= 0) return check;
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
    writeArchiveAtExit(argc, argv);
    std::fflush(stdout);
    return status ? static_cast<int>(std::strtol(status, nullptr, 10)) : 0;
}
