// Security descriptors for the start-up cache's private directory: who owns
// a file or directory and who else may change it, read from its owner and
// DACL, and the descriptor of a directory made for the user alone; and the
// system's secure random bytes, from the same library.
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <climits>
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

// The rights by which a trustee could put something else in the place of a
// folder or of what is in it: delete (rename) it or a child, or take over the
// DACL or the owner. Adding a file or a subfolder, which a real C:\ grants
// to Authenticated Users, moves nothing that exists. A generic right counts
// whole, never mapped to the part that would do.
const ACCESS_MASK kRightsToRename = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// NT SERVICE\TrustedInstaller, which owns C:\ and the system's folders; it
// has no well-known type of its own.
PSID trustedInstaller() {
    static const std::vector<BYTE> sid = [] {
        std::vector<BYTE> buffer;
        PSID made = nullptr;
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &made)) {
            const LocalMemory held(made);
            const BYTE* bytes = static_cast<const BYTE*>(made);
            buffer.assign(bytes, bytes + GetLengthSid(made));
        }
        return buffer;
    }();
    return sid.empty() ? nullptr : const_cast<BYTE*>(sid.data());
}

bool isTrustedInstaller(PSID sid) {
    return trustedInstaller() != nullptr && EqualSid(sid, trustedInstaller());
}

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

// The system's own owners: whoever they are, they may take any file.
bool isSystemOwner(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           isTrustedInstaller(sid);
}

// An entry that gives someone else one of rights over the file or what is
// in it. CREATOR OWNER stands for whoever makes a file inside, which is the
// user here; TrustedInstaller, as an owner the system's own, could give
// itself any right anyway; an allowing entry of a kind whose trustee is not
// read here counts against the file. Denials only take rights away.
bool letsOthers(const ACE_HEADER* entry, ACCESS_MASK rights) {
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);  // the mask is where every kind has it
    if ((allowed->Mask & rights) == 0) return false;
    switch (entry->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        return false;
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        return !isTrustee(sid) && !isTrustedInstaller(sid) && !IsWellKnownSid(sid, WinCreatorOwnerSid);
    }
    default:
        return true;
    }
}

}  // namespace

bool examineSecurity(HANDLE file, FileFacts& facts) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const LocalMemory held(descriptor);
    facts.mine = owner != nullptr && isTrustee(owner);
    facts.root_owned = owner != nullptr && isSystemOwner(owner);
    // A NULL DACL lets everyone do everything.
    facts.others_may_write = facts.others_may_rename = dacl == nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* got = nullptr;
        if (!GetAce(dacl, i, &got)) {
            facts.others_may_write = facts.others_may_rename = true;
            break;
        }
        const auto* entry = static_cast<const ACE_HEADER*>(got);
        // Write counts what is made inside too, which inherits; an entry only
        // for that (a real C:\ has one for Authenticated Users) lets nobody
        // move this folder or what is in it now.
        facts.others_may_write = facts.others_may_write || letsOthers(entry, kRightsToChange);
        facts.others_may_rename = facts.others_may_rename ||
                                  ((entry->AceFlags & INHERIT_ONLY_ACE) == 0 && letsOthers(entry, kRightsToRename));
    }
    // Windows has no group of the owner's apart from the DACL's entries, and
    // no access list beside the DACL: a named user's entry, or one that only
    // what is made inside inherits, is judged above with every other.
    facts.group_may_write = facts.others_may_write;
    facts.group_private = false;
    facts.access_list = false;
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

bool randomBytes(std::size_t count, std::string& bytes) {
    // RtlGenRandom, the source of the C runtime's rand_s: advapi32 is loaded
    // by every launcher already, where BCryptGenRandom would load bcrypt.dll
    // into each launch for the few that use the cache.
    bytes.assign(count, '\0');
    return count <= ULONG_MAX && (count == 0 || RtlGenRandom(&bytes[0], static_cast<ULONG>(count)));
}

}  // namespace platform
