// Text on POSIX: a narrow argument decoded to UTF-16 with the locale of the
// user's environment; no code page stands between the launcher and java.
#include "platform/platform.hpp"

#include <locale.h>

#include <cwchar>

namespace platform {

namespace {

// The locale of the user's environment, for this thread only: the JVM's own
// threads may be reading the process-wide locale meanwhile.
class UserCharacterLocale {
public:
    UserCharacterLocale() : previous_(::uselocale(userLocale())) {}
    UserCharacterLocale(const UserCharacterLocale&) = delete;
    UserCharacterLocale& operator=(const UserCharacterLocale&) = delete;
    ~UserCharacterLocale() { ::uselocale(previous_); }

private:
    static locale_t userLocale() {
        // Made once and kept for the life of the process.
        static const locale_t locale = [] {
            locale_t made = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
            return made != static_cast<locale_t>(0) ? made : LC_GLOBAL_LOCALE;
        }();
        return locale;
    }

    locale_t previous_;
};

void appendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

bool isScalarValue(wchar_t c) {
    return c >= 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

std::u16string toUtf16(const std::string& narrow) {
    const UserCharacterLocale locale;
    std::u16string out;
    std::mbstate_t state = {};
    for (std::size_t i = 0; i < narrow.size();) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, narrow.data() + i, narrow.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || !isScalarValue(c)) {
            // Not valid here (or cut off at the end): mark it and go on one byte later.
            out += u'\uFFFD';
            state = std::mbstate_t();
            ++i;
            continue;
        }
        appendUtf16(out, static_cast<char32_t>(c));
        i += n == 0 ? 1 : n;  // 0: an embedded NUL, one byte
    }
    return out;
}

bool survivesAnsiCodePage(const std::string&) {
    // Arguments are bytes here: nothing is converted on the way to java.
    return true;
}

}  // namespace platform
