// Prints the version resource of a program as Windows reads it, one line each:
//   Translation=LLLLCCCC        every language and code page of \VarFileInfo\Translation
//   FileVersionNumbers=a.b.c.d  and ProductVersionNumbers, from the fixed part
//   NAME=VALUE                  every string of the first translation's StringFileInfo
// Anything missing is named on standard error and makes the status 1.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The eight StringFileInfo names that printStrings asks for; each missing one is named on standard
// error and makes the status 1.
const char* const string_names[] = {"CompanyName",    "ProductName",  "FileDescription",  "FileVersion",
                                    "ProductVersion", "InternalName", "OriginalFilename", "LegalCopyright"};

// Wraps VerQueryValueA so that a zero-length value also counts as absent; length is reset first,
// so a failed query leaves it at zero.
bool query(const std::vector<char>& block, const std::string& path, const void*& value, UINT& length) {
    void* found = nullptr;
    length = 0;
    const bool ok = VerQueryValueA(block.data(), path.c_str(), &found, &length) && length > 0;
    value = found;
    return ok;
}

// Splits each 32-bit half into its high and low 16-bit words: a high of 0x00010002 and a low of
// 0x00030004 print as 1.2.3.4.
void printNumbers(const char* name, DWORD high, DWORD low) {
    std::printf("%s=%u.%u.%u.%u\n", name, HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
}

// The translations, as the "LLLLCCCC" keys of StringFileInfo; empty if there are none.
std::vector<std::string> translations(const std::vector<char>& block) {
    const void* value = nullptr;
    UINT length = 0;
    std::vector<std::string> keys;
    if (!query(block, "\\VarFileInfo\\Translation", value, length)) return keys;
    const WORD* pairs = static_cast<const WORD*>(value);
    // The value is an array of WORD pairs, language then code page, and length counts bytes. So 8
    // bytes make 4 WORDs and two keys, and a trailing odd WORD is skipped.
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
        char key[9];
        // Four lower-case hex digits each, so 0x0409 and 0x04b0 give "040904b0"; the 9-byte buffer
        // holds eight digits and the terminator.
        std::snprintf(key, sizeof key, "%04x%04x", pairs[i], pairs[i + 1]);
        keys.push_back(key);
    }
    return keys;
}

bool printFixed(const std::vector<char>& block) {
    const void* value = nullptr;
    UINT length = 0;
    // The root path "\\" gives the fixed part, and a block shorter than VS_FIXEDFILEINFO is
    // rejected before it is read as one.
    if (!query(block, "\\", value, length) || length < sizeof(VS_FIXEDFILEINFO)) return false;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // The structure's required signature; without it the block is treated as having no fixed part.
    if (fixed->dwSignature != 0xFEEF04BD) return false;
    printNumbers("FileVersionNumbers", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printNumbers("ProductVersionNumbers", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    return true;
}

int printStrings(const std::vector<char>& block, const std::string& translation) {
    int status = 0;
    for (const char* name : string_names) {
        const void* value = nullptr;
        UINT length = 0;
        // Strings are looked up only under the given translation, for example
        // "\\StringFileInfo\\040904b0\\CompanyName".
        if (query(block, "\\StringFileInfo\\" + translation + "\\" + name, value, length)) {
            std::printf("%s=%s\n", name, static_cast<const char*>(value));
        } else {
            std::fprintf(stderr, "no %s\n", name);
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: version-reader PROGRAM\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    // Zero means the file has no version resource or could not be read. The vector is still built,
    // empty, and the check below stops there.
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoA(argv[1], 0, size, block.data())) {
        std::fprintf(stderr, "no version information (system error %lu)\n", GetLastError());
        return 1;
    }
    const std::vector<std::string> keys = translations(block);
    for (const std::string& key : keys) std::printf("Translation=%s\n", key.c_str());
    // The translation lines are printed first. With none, the run ends before the fixed part or
    // the strings, because the string paths need a key.
    if (keys.empty()) {
        std::fputs("no translation\n", stderr);
        return 1;
    }
    // A missing fixed part is reported but the strings are still printed; the status is then 1
    // whatever the strings give.
    const bool fixed = printFixed(block);
    if (!fixed) std::fputs("no fixed version information\n", stderr);
    // Only the first translation's strings are read.
    const int status = printStrings(block, keys.front());
    return fixed ? status : 1;
}
