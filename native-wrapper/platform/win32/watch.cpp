// What a JVM did with its archive, as Windows shows it (the views mapped
// into its process, and the thread it names "VM Thread"), and the thread
// that looks there while the launcher waits for java.
#include "backend.hpp"

#include <psapi.h>
#include <tlhelp32.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

using win32::FileHandle;
using win32::native;
using win32::ProcessHandle;
using win32::ThreadHandle;

namespace {

// The JVM names this thread once it has mapped its archive or refused it,
// where it names its threads (SetThreadDescription, Windows 10 1607 and
// later; Java versions differ).
const wchar_t kVmThread[] = L"VM Thread";

using DescribeThread = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// GetThreadDescription, looked up: older systems lack it.
DescribeThread describeThread() {
    static const DescribeThread call = reinterpret_cast<DescribeThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    return call;
}

bool isVmThread(DWORD thread_id) {
    const DescribeThread describe = describeThread();
    const ThreadHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id));
    PWSTR description = nullptr;
    if (describe == nullptr || !thread || FAILED(describe(thread.get(), &description))) return false;
    const bool named = description != nullptr && std::wcscmp(description, kVmThread) == 0;
    LocalFree(description);
    return named;
}

// The JVM's VM thread in the process; 0 while there is none.
DWORD vmThread(DWORD process_id) {
    const FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    if (!snapshot || !Thread32First(snapshot.get(), &entry)) return 0;
    do {
        if (entry.th32OwnerProcessID == process_id && isVmThread(entry.th32ThreadID)) return entry.th32ThreadID;
    } while (Thread32Next(snapshot.get(), &entry));
    return 0;
}

struct FileIdentity {
    DWORD volume;
    DWORD high;
    DWORD low;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && high == other.high && low == other.low;
    }
};

bool identityOf(HANDLE file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return false;
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

// The file's name as the system names a mapped view's: its device path.
std::wstring devicePath(HANDLE file) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                       VOLUME_NAME_NT);
        if (length == 0) return std::wstring();
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(length + 1);
    }
}

// Whether the view at base shows the file: only a view under its name is
// opened, through the GLOBALROOT namespace, and its identity decides.
bool viewShows(HANDLE process, void* base, const std::wstring& name, const FileIdentity& file) {
    std::vector<wchar_t> mapped(32768);
    const DWORD length = K32GetMappedFileNameW(process, base, mapped.data(), static_cast<DWORD>(mapped.size()));
    if (length == 0 || CompareStringOrdinal(mapped.data(), static_cast<int>(length), name.data(),
                                            static_cast<int>(name.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    const std::wstring global = L"\\\\?\\GLOBALROOT" + std::wstring(mapped.data(), length);
    const FileHandle opened(CreateFileW(global.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    FileIdentity seen = {};
    return opened && identityOf(opened.get(), seen) && seen == file;
}

bool mapsFile(HANDLE process, const Handle& file) {
    FileIdentity identity = {};
    const std::wstring name = devicePath(native(file));
    if (name.empty() || !identityOf(native(file), identity)) return false;
    MEMORY_BASIC_INFORMATION region;
    for (char* at = nullptr; VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
         at = static_cast<char*>(region.BaseAddress) + region.RegionSize) {
        if (region.Type == MEM_MAPPED && region.BaseAddress == region.AllocationBase &&
            viewShows(process, region.BaseAddress, name, identity)) {
            return true;
        }
    }
    return false;
}

bool stillRuns(const ProcessIdentity& jvm) {
    std::uint64_t start = 0;
    return processStart(jvm.id, start) && start == jvm.start;
}

// The watchers that this process started, until they are waited for.
std::vector<ThreadHandle> watchers;

DWORD WINAPI runWatch(void* parameter) {
    const std::unique_ptr<std::function<void()>> watch(static_cast<std::function<void()>*>(parameter));
    (*watch)();
    return 0;
}

}  // namespace

JvmView viewJvm(const ProcessIdentity& jvm, const Handle& file, bool started) {
    JvmView view = {true, false, false};
    const DWORD id = static_cast<DWORD>(jvm.id);
    const ProcessHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!process || !stillRuns(jvm)) return view;
    // The VM thread first, then the views: what they show then is after the JVM's decision.
    const DWORD thread = started ? 0 : vmThread(id);
    if (!started && thread == 0) {
        view.gone = false;
        return view;
    }
    const bool maps = mapsFile(process.get(), file);
    if (!stillRuns(jvm) || (!started && !isVmThread(thread))) return view;
    view = {false, true, maps};
    return view;
}

bool watchBeside(const std::function<void()>& watch, const std::vector<const Handle*>&) {
    auto owned = std::make_unique<std::function<void()>>(watch);
    const HANDLE thread = CreateThread(nullptr, 0, runWatch, owned.get(), CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) return false;
    owned.release();
    SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    watchers.emplace_back(thread);
    ResumeThread(thread);
    return true;
}

void win32::endWatchers() {
    for (const ThreadHandle& thread : watchers) WaitForSingleObject(thread.get(), INFINITE);
    watchers.clear();
}

}  // namespace platform
