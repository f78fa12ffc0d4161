// Security descriptors for the start-up cache's private directory: who owns
// a file or directory and who else may change it, read from its owner and
// DACL, and the descriptor of a directory made for the user alone.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "backend.hpp"

namespace platform {
namespace win32 {

namespace {

// The rights by which a trustee could change a file, a directory or what is
// in it: write, append (add a file or a subdirectory), extended attributes
// and attributes, delete, delete a child, and take over the DACL or the owner.
const ACCESS_MASK kRightsToChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                    DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The user of this process's token; null when it cannot be read.
PSID tokenUser() {
    static const std::vector<BYTE> user = [] {
        std::vector<BYTE> buffer;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
        const Owned<CloseKernelHandle> owner(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
        return buffer;
    }();
    return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// Those who may change the cache: the user, and SYSTEM and Administrators,
// who can take any file anyway.
bool isTrustee(PSID sid) {
    const PSID user = tokenUser();
    return (user != nullptr && EqualSid(sid, user)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// An entry that lets someone else change the file or what is in it.
// CREATOR OWNER stands for whoever makes a file inside, which is the user
// here; an allowing entry of a kind whose trustee is not read here counts
// against the file. Denials only take rights away.
bool letsOthersChange(const ACE_HEADER* entry) {
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);  // the mask is where every kind has it
    if ((allowed->Mask & kRightsToChange) == 0) return false;
    switch (entry->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return false;
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        return !isTrustee(sid) && !IsWellKnownSid(sid, WinCreatorOwnerSid);
    }
    default:
        return true;
    }
}

}  // namespace

bool examineSecurity(HANDLE file, bool& mine, bool& others_may_write) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const LocalMemory held(descriptor);
    mine = owner != nullptr && isTrustee(owner);
    // A NULL DACL lets everyone do everything.
    others_may_write = dacl == nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !others_may_write; ++i) {
        void* entry = nullptr;
        others_may_write = !GetAce(dacl, i, &entry) || letsOthersChange(static_cast<const ACE_HEADER*>(entry));
    }
    return true;
}

LocalMemory privateDirectorySecurity() {
    LPWSTR user = nullptr;
    if (tokenUser() == nullptr || !ConvertSidToStringSidW(tokenUser(), &user)) return LocalMemory();
    const LocalMemory user_text(user);
    // P: no entry of the parent's applies; OICI: files and folders made
    // inside inherit the same entries.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(user) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return LocalMemory();
    }
    return LocalMemory(descriptor);
}

}  // namespace win32
}  // namespace platform
