// Starts a program with a PATH of an exact length, which a shell or Python
// cannot be trusted to hand on, least of all to a Windows program under Wine:
//   long-path-driver LENGTH HEX PROGRAM [ARGS...]
// PATH becomes LENGTH copies of the character U+HEX (one UTF-16 unit each on
// Windows; its UTF-8 bytes on Linux), then PROGRAM runs with ARGS, which
// hold no double quote. The driver's status is PROGRAM's: Windows waits for
// it, Linux becomes it.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

int runWithPath(std::size_t length, char16_t character, char** args) {
    const std::wstring path(length, static_cast<wchar_t>(character));
    if (!SetEnvironmentVariableW(L"PATH", path.c_str())) {
        std::fprintf(stderr, "SetEnvironmentVariableW: system error %lu\n", GetLastError());
        return 2;
    }
    std::string command;
    for (char** arg = args; *arg != nullptr; ++arg) command += std::string(command.empty() ? "" : " ") + '"' + *arg + '"';
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "CreateProcessA: system error %lu\n", GetLastError());
        return 2;
    }
    DWORD code = 2;
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

#else

std::string utf8(char16_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    if (c < 0x800) return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

int runWithPath(std::size_t length, char16_t character, char** args) {
    std::string path;
    for (std::size_t i = 0; i < length; ++i) path += utf8(character);
    if (::setenv("PATH", path.c_str(), 1) != 0) {
        std::perror("setenv");
        return 2;
    }
    ::execv(args[0], args);
    std::perror("execv");
    return 2;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: long-path-driver LENGTH HEX PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::size_t length = std::strtoul(argv[1], nullptr, 10);
    const auto character = static_cast<char16_t>(std::strtoul(argv[2], nullptr, 16));
    return runWithPath(length, character, argv + 3);
}
