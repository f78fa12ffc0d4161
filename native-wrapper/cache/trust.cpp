#include "cache/trust.hpp"

#include <utility>
#include <vector>

#include "cache/nfs4AccessList.hpp"
#include "cache/paths.hpp"

namespace {

const int kMostLinks = 40;  // as the kernel follows at most

// Why an NFSv4 access list lets someone but the user change a file or
// directory; empty when it does not, or there is none. GROUP@ may where the
// mode's group may: the group is the user's alone.
std::string nfs4Fault(const platform::FileFacts& facts) {
    if (!facts.nfs4_access_list) return std::string();
    const Nfs4Writers writers = nfs4Writers(*facts.nfs4_access_list, facts.type == platform::FileFacts::kDirectory);
    if (!writers.malformed.empty()) return ": its access list cannot be read (" + writers.malformed + ")";
    if (writers.others) return " has an access list that lets others change it";
    if (writers.inherited) return " has an access list that lets others change what is made in it";
    if (writers.group && !facts.group_private) return " can be written by its group";
    return std::string();
}

// Why someone but the user (and the user's private group) could write a
// file or directory; empty when nobody can. A POSIX access list beyond the
// mode's bits may let anyone write: it counts as others, as does one that
// cannot be read. An NFSv4 list, which every file on such a mount shows,
// is judged by its entries.
std::string writersFault(const platform::FileFacts& facts) {
    if (facts.others_may_write) return " can be written by others";
    if (!facts.access_list_error.empty()) return ": its access list cannot be read (" + facts.access_list_error + ")";
    if (facts.access_list) return " has an access list";
    if (facts.group_may_write && !facts.group_private) return " can be written by its group";
    return nfs4Fault(facts);
}

// Why a folder on the way could let someone else swap what follows it; empty when it cannot.
std::string folderFault(const platform::FileFacts& facts) {
    if (facts.type != platform::FileFacts::kDirectory) return " is not a directory";
    if (!facts.mine && !facts.root_owned) return " belongs to another user";
    if (!platform::conventions().parents_guard_entries) return facts.others_may_rename ? " lets others rename what is in it" : "";
    if (facts.sticky) return std::string();  // only an entry's owner may rename it
    return writersFault(facts);
}

// One folder reached, open, and its path as walked.
struct Folder {
    platform::Handle handle;
    std::string path;
    platform::FileFacts facts;
    bool listable;
};

// Where a link leads: the names to walk next, from its target's root or from
// the link's own folder. False with the reason when it may not be followed.
bool followLink(const platform::Step& step, const platform::Handle& in, const std::string& name,
                const std::string& path, std::string& root, std::vector<std::string>& names, bool& from_root,
                std::string& reason) {
    std::string target;
    std::string error;
    if (!step.facts.mine && !step.facts.root_owned) {
        reason = path + " is a link of another user";
    } else if (!platform::linkTarget(in, name, target, error)) {
        reason = "cannot read the link " + path + ": " + error;
    }
    if (!reason.empty()) return false;
    from_root = splitRoot(target, root, names);
    if (!from_root) names = namesOf(target, 0);
    return true;
}

}  // namespace

std::string distrust(const platform::FileFacts& facts, platform::FileFacts::Type type) {
    if (facts.type != type) return type == platform::FileFacts::kDirectory ? " is not a directory" : " is not a regular file";
    if (!facts.mine) return " belongs to another user";
    return writersFault(facts);
}

// Never follows a link that someone else could have planted, and makes no
// folder before everything above it has passed: a folder's owner or writer
// could otherwise steer the cache, or what it makes, elsewhere.
bool walkToTrustedDirectory(const std::string& dir, bool make, TrustedDirectory& found, std::string& reason) {
    std::string root;
    std::vector<std::string> names;
    if (!splitRoot(dir, root, names)) {
        reason = dir + " is not an absolute path";
        return false;
    }
    std::vector<std::string> pending(names.rbegin(), names.rend());  // the next name last
    std::vector<Folder> folders;
    int links = 0;
    // Each pass opens the root, or one name in the last folder reached.
    while (folders.empty() || !pending.empty()) {
        const std::string name = folders.empty() ? root : pending.back();
        if (!folders.empty()) pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            if (folders.size() > 1) folders.pop_back();
            continue;
        }
        const std::string path = folders.empty() ? root : childPath(folders.back().path, name);
        const platform::Handle none;
        const platform::Handle& in = folders.empty() ? none : folders.back().handle;
        platform::Step step = platform::openStep(in, name);
        std::string error;
        if (step.missing && make && !folders.empty()) {
            const bool made = platform::makeDirectoryAt(in, name, error);
            // One made meanwhile by another launcher will do: it is examined like any other.
            step = platform::openStep(in, name);
            if (!made && !step.handle) {
                reason = "cannot create " + path + ": " + error;
                return false;
            }
        }
        if (!step.handle) {
            reason = step.missing ? path + " does not exist" : "cannot open " + path + ": " + step.error;
            found.missing = step.missing;
            return false;
        }
        if (step.facts.type == platform::FileFacts::kLink) {
            if (++links > kMostLinks) {
                reason = "more than 40 links on the way to " + dir;
                return false;
            }
            std::vector<std::string> target_names;
            bool from_root = false;
            if (!followLink(step, in, name, path, root, target_names, from_root, reason)) return false;
            if (from_root) folders.clear();  // from the target's root on
            pending.insert(pending.end(), target_names.rbegin(), target_names.rend());
            continue;
        }
        const std::string fault = folderFault(step.facts);
        if (!fault.empty()) {
            reason = path + fault;
            return false;
        }
        folders.push_back({std::move(step.handle), path, step.facts, step.listable});
    }
    Folder& last = folders.back();
    const std::string fault = distrust(last.facts, platform::FileFacts::kDirectory);
    reason = !fault.empty() ? last.path + fault : last.listable ? "" : last.path + " cannot be read";
    if (!reason.empty()) return false;
    found.handle = std::move(last.handle);
    found.path = last.path;
    return true;
}
