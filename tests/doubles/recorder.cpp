// A stand-in for a child program (and for java.exe): it records what it was
// given and exits with a chosen status.
//
// RECORDER_OUT names the file that receives one JSON object:
//   argv          each argument as hexadecimal bytes
//   command_line  the raw command line (Windows: GetCommandLineA) as hex
//   cwd           the working directory as hex
//   env           every NAME=VALUE of the environment as hex
// RECORDER_EXIT gives the exit status (decimal, may be negative; default 0).
// RECORDER_READY, when set, names a file written once the record is complete,
// and RECORDER_WAIT makes the program then sleep until it is signalled.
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
        writeList(out, "env", environ, -1);
        std::fprintf(out, "}\n");
        std::fclose(out);
    }
    if (const char* ready = std::getenv("RECORDER_READY")) touch(ready);
#ifndef _WIN32
    if (std::getenv("RECORDER_WAIT") != nullptr) pause();
#endif
    const char* status = std::getenv("RECORDER_EXIT");
    writeArchiveAtExit(argc, argv);
    std::fflush(stdout);
    return status ? static_cast<int>(std::strtol(status, nullptr, 10)) : 0;
}
