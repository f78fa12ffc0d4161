// Reads and changes the security of files as Windows keeps it, one request
// per argument, and prints one line "REQUEST=RESULT" each:
//   user        the SID of this process's user             -> S-1-...
//   sddl:PATH   the owner and DACL of PATH                 -> O:...D:... | failed (code)
//   open:PATH   grants Everyone full control of PATH, and
//               of what is made in it                      -> ok | failed (code)
// A folder opened so is one that others can write.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "requestLoop.hpp"

namespace {

// Turns a Windows error code into the "failed (code)" text that every request shares, for example
// 5 becomes "failed (5)".
std::string failed(DWORD code) {
    return "failed (" + std::to_string(code) + ")";
}

// Reads this process's user SID from its token into a 256-byte buffer and turns it into "S-1-..."
// text. The token is closed on every path once it has been opened.
std::string user() {
    HANDLE token = nullptr;
    char buffer[256];
    DWORD size = 0;
    LPSTR text = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failed(GetLastError());
    // The && runs the conversion only after the token was read, so GetLastError below gives
    // whichever call failed first.
    const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    // Taken before CloseHandle so that the failing call's error is the one reported.
    const DWORD code = GetLastError();
    CloseHandle(token);
    if (!read) return failed(code);
    const std::string sid = text;
    // ConvertSidToStringSidA allocates the text for the caller, so it is released with LocalFree
    // once it has been copied.
    LocalFree(text);
    return sid;
}

// Fetches the owner and DACL in one call and renders both as SDDL; the same parts mask goes to the
// conversion, so no other sections appear.
std::string sddl(const std::string& path) {
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr,
                                             nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return failed(code);
    LPSTR text = nullptr;
    const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts,
                                                                                &text, nullptr);
    // Read before LocalFree, so the conversion's error and not the free's is reported.
    const DWORD conversion = GetLastError();
    LocalFree(descriptor);
    if (!converted) return failed(conversion);
    const std::string result = text;
    LocalFree(text);
    return result;
}

// Merges one grant for Everyone into PATH's existing DACL instead of replacing it, so the earlier
// entries stay.
std::string openToEveryone(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD code = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return failed(code);
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    // WinWorldSid is the Everyone group. Its bytes live in this stack buffer, and the trustee
    // below points at them.
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    EXPLICIT_ACCESSA entry = {};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = GRANT_ACCESS;
    // Inheritance to subfolders and files is what makes things created later in the folder open as
    // well.
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(everyone);
    PACL opened = nullptr;
    // SetEntriesInAclA builds a new ACL in opened. The original dacl belongs to descriptor and is
    // released with it.
    code = SetEntriesInAclA(1, &entry, dacl, &opened);
    if (code == ERROR_SUCCESS) {
        code = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, opened, nullptr);
    }
    // Released on success and on failure alike; opened stays null when SetEntriesInAclA fails.
    LocalFree(opened);
    LocalFree(descriptor);
    return code == ERROR_SUCCESS ? "ok" : failed(code);
}

// Splits at the first colon. A request without one gets an empty path, and an unknown verb answers
// "?".
std::string answer(const std::string& request) {
    const std::size_t colon = request.find(':');
    const std::string verb = request.substr(0, colon);
    const std::string path = colon == std::string::npos ? std::string() : request.substr(colon + 1);
    if (verb == "user") return user();
    if (verb == "sddl") return sddl(path);
    if (verb == "open") return openToEveryone(path);
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    return answerEach(argc, argv, answer);
}
