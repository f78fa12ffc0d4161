// Text on Windows: the launcher's code page to UTF-16 and back, and the
// system's ANSI code page that java.exe reads, which refuses best-fit
// replacements.
#include "platform/platform.hpp"

#include <cstdio>
#include <cwchar>

#include "backend.hpp"

namespace platform {

namespace {

// Decodes bytes of the system code page; 0 when any of them is not valid there.
int decode(const char* bytes, int count, char16_t* out, int room) {
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, count, reinterpret_cast<wchar_t*>(out), room);
}

}  // namespace

std::wstring win32::toWide(const std::string& narrow) {
    const std::u16string text = toUtf16(narrow);
    return std::wstring(text.begin(), text.end());
}

std::string win32::toNarrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

// java.exe, which carries no manifest of ours, reads its command line and its
// argument files with the system's ANSI code page. Once the launcher runs in
// UTF-8 it is not the launcher's own.
UINT win32::systemCodePage() {
    wchar_t text[16] = L"";
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"ACP",
                     RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS &&
        GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, text, 16) == 0) {
        return 0;
    }
    return static_cast<UINT>(std::wcstoul(text, nullptr, 10));
}

// Best-fit would silently turn "\u03b1" into "a".
bool win32::encode(const std::wstring& text, UINT code_page, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* const used = utf8 ? nullptr : &used_default;
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, used);
    if (length == 0 || used_default) return false;
    out.resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(code_page, flags, text.data(), size, &out[0], length, nullptr, nullptr);
    return true;
}

std::string win32::unencodable(const std::wstring& text, UINT code_page) {
    std::string ignored;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t units = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() ? 2 : 1;
        const std::wstring character = text.substr(i, units);
        if (!encode(character, code_page, ignored)) {
            char code[16];
            const unsigned long point =
                units == 2 ? 0x10000ul + ((text[i] - 0xD800ul) << 10) + (text[i + 1] - 0xDC00ul) : text[i];
            std::snprintf(code, sizeof code, "U+%04lX", point);
            return "the system's code page " + std::to_string(code_page) + " cannot hold " + code + " (" +
                   toNarrow(character) + ")";
        }
        i += units;
    }
    return "the system's code page " + std::to_string(code_page) + " cannot hold the text";
}

std::u16string toUtf16(const std::string& narrow) {
    const int size = static_cast<int>(narrow.size());
    std::u16string wide(narrow.size(), u'\0');
    const int length = size == 0 ? 0 : decode(narrow.data(), size, &wide[0], size);
    if (length > 0 || size == 0) {
        wide.resize(static_cast<std::size_t>(length));
        return wide;
    }
    // Some byte is not valid in the code page: take one character at a time,
    // the shortest sequence that decodes, and replace a byte that none explains.
    CPINFO info;
    const int longest = GetCPInfo(CP_ACP, &info) ? static_cast<int>(info.MaxCharSize) : 4;
    wide.clear();
    for (int i = 0; i < size;) {
        char16_t unit[2];
        int used = 1;
        int units = 0;
        for (; used <= longest && i + used <= size; ++used) {
            units = decode(narrow.data() + i, used, unit, 2);
            if (units > 0) break;
        }
        if (units > 0) {
            wide.append(unit, static_cast<std::size_t>(units));
            i += used;
        } else {
            wide += u'\uFFFD';
            i += 1;
        }
    }
    return wide;
}

bool survivesAnsiCodePage(const std::string& text) {
    // java.exe and the JVM's file calls use the system's code page, whatever
    // the launcher's own manifest says; text it cannot hold never arrives.
    std::string ignored;
    const UINT code_page = win32::systemCodePage();
    return code_page != 0 && win32::encode(win32::toWide(text), code_page, ignored);
}

}  // namespace platform
