// NFSv4 access lists judged by their entries: the lists a Linux server makes
// from the mode's bits pass, as do rights to read for anyone; a right to
// change for anyone but the owner (and the user's private group), or handed
// down to what a directory makes, refuses, as does a list cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/nfs4AccessList.hpp"
#include "cache/trust.hpp"
#include "nfs4ListText.hpp"

namespace {

using unit::nfs4List;
using unit::xdrWord;
using Strings = std::vector<std::string>;

enum class Group { closed, writes_private, writes_shared };

// The facts of the user's own file or directory on an NFSv4 mount.
platform::FileFacts onNfs4(bool directory, Group group, const std::string& list) {
    platform::FileFacts facts = {};
    facts.type = directory ? platform::FileFacts::kDirectory : platform::FileFacts::kRegular;
    facts.mine = true;
    facts.group_may_write = group != Group::closed;
    facts.group_private = group == Group::writes_private;
    facts.nfs4_access_list = list;
    return facts;
}

std::string distrusted(bool directory, Group group, const std::string& list) {
    return distrust(onNfs4(directory, group, list),
                    directory ? platform::FileFacts::kDirectory : platform::FileFacts::kRegular);
}

const char* const kOthers = " has an access list that lets others change it";
const char* const kInherited = " has an access list that lets others change what is made in it";
const char* const kGroup = " can be written by its group";

TEST(Nfs4AccessListTest, ListsAreJudgedByTheirEntries) {
    struct Case {
        const char* what;
        bool directory;
        Group group;  // as the mode's bits say
        Strings list;
        const char* fault;  // empty: trusted
    };
    const Strings kFolder700 = {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:tcy", "A::EVERYONE@:tcy"};
    const std::vector<Case> cases = {
        // As a Linux server makes them from the mode's bits.
        {"a 0700 folder", true, Group::closed, kFolder700, ""},
        {"a 0755 folder", true, Group::closed, {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:rxtcy", "A::EVERYONE@:rxtcy"}, ""},
        {"a 0775 folder of the user's private group", true, Group::writes_private,
         {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:rwaDxtcy", "A::EVERYONE@:rxtcy"}, ""},
        {"a 0775 folder of a shared group", true, Group::writes_shared,
         {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:rwaDxtcy", "A::EVERYONE@:rxtcy"}, kGroup},
        {"a 0705 folder, its group denied what others may", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:tcy", "D::GROUP@:rx", "A::EVERYONE@:rxtcy"}, ""},
        {"a 0400 file", false, Group::closed, {"A::OWNER@:rtTcCy", "A::GROUP@:tcy", "A::EVERYONE@:tcy"}, ""},
        {"a 0600 file", false, Group::closed, {"A::OWNER@:rwatTcCy", "A::GROUP@:tcy", "A::EVERYONE@:tcy"}, ""},
        {"a 0604 file, its group denied what others may", false, Group::closed,
         {"A::OWNER@:rwatTcCy", "A::GROUP@:tcy", "D::GROUP@:r", "A::EVERYONE@:rtcy"}, ""},
        // A default list that gives only the owner of what is made anything.
        {"a 0700 folder with a default list of 0700", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:tcy", "A::EVERYONE@:tcy", "A:fdi:OWNER@:rwaDxtTcCy", "A:fdi:GROUP@:tcy",
          "A:fdi:EVERYONE@:tcy"},
         ""},
        {"no entry at all", true, Group::closed, {}, ""},

        // The group flag is ignored on the special whos, as nfs4_setfacl writes it.
        {"A:g:GROUP@ write, the user's private group", true, Group::writes_private,
         {"A::OWNER@:rwaDxtTcCy", "A:g:GROUP@:rwaDxtcy"}, ""},
        {"A:g:GROUP@ write, a shared group", true, Group::writes_shared,
         {"A::OWNER@:rwaDxtTcCy", "A:g:GROUP@:rwaDxtcy"}, kGroup},
        {"A:g:OWNER@ write", false, Group::closed, {"A:g:OWNER@:rwatTcCy"}, ""},
        // The list, not only the mode, decides what the group may.
        {"GROUP@ write where the mode's bits close the group", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:wa"}, kGroup},

        {"a named user who may read", true, Group::closed, {"A::OWNER@:rwaDxtTcCy", "A::alice@example.org:rxtcy"}, ""},
        {"a named group that may read", false, Group::closed, {"A::OWNER@:rwatTcCy", "A:g:staff@example.org:rtcy"}, ""},
        {"a named user who may write", false, Group::closed, {"A::OWNER@:rwatTcCy", "A::alice@example.org:rwatcy"},
         kOthers},
        {"a named user by number who may write", false, Group::closed, {"A::1001:wa"}, kOthers},
        {"a named group that may write", true, Group::writes_private,
         {"A::OWNER@:rwaDxtTcCy", "A:g:staff@example.org:rwaDxtcy"}, kOthers},
        {"EVERYONE@ write", true, Group::closed, {"A::OWNER@:rwaDxtTcCy", "A::EVERYONE@:rwaDxtcy"}, kOthers},
        {"AUTHENTICATED@ write", false, Group::closed, {"A::OWNER@:rwatTcCy", "A::AUTHENTICATED@:w"}, kOthers},
        {"INTERACTIVE@ write", false, Group::closed, {"A::INTERACTIVE@:a"}, kOthers},
        {"a DENY grants nothing", true, Group::closed, {"A::OWNER@:rwaDxtTcCy", "D::EVERYONE@:rwaDxtTcCdoy"}, ""},
        {"an AUDIT entry grants nothing", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "U:SF:EVERYONE@:rwaDxtTcCdoy"}, ""},
        {"an ALARM entry grants nothing", false, Group::closed, {"A::OWNER@:rwatTcCy", "L:SF:EVERYONE@:rwatTcCdoy"},
         ""},

        // What a directory hands down to what is made in it.
        {"inherit-only write for GROUP@, the user's private group", true, Group::writes_private,
         {"A::OWNER@:rwaDxtTcCy", "A::GROUP@:rwaDxtcy", "A:fdi:GROUP@:rwaDxtcy"}, kInherited},
        {"inherit-only write for GROUP@ on a 0700 folder", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "A:fdi:GROUP@:rwaDxtcy"}, kInherited},
        {"file-inherited write for a named user", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "A:fi:alice@example.org:w"}, kInherited},
        {"directory-inherited write for EVERYONE@, the folder's own too", true, Group::closed,
         {"A::OWNER@:rwaDxtTcCy", "A:d:EVERYONE@:rwaDxtcy"}, kOthers},
        {"inherited write for OWNER@", true, Group::closed, {"A:fd:OWNER@:rwaDxtTcCy"}, ""},
        {"inherited read for EVERYONE@", true, Group::closed, {"A::OWNER@:rwaDxtTcCy", "A:fdi:EVERYONE@:rxtcy"}, ""},
        // A file hands nothing down: an inherit-only entry there counts as its own.
        {"an inherit-only entry on a file", false, Group::closed, {"A::OWNER@:rwatTcCy", "A:i:EVERYONE@:w"}, kOthers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(distrusted(c.directory, c.group, nfs4List(c.list)), c.fault);
    }
}

// Any right but reading data, named attributes, attributes and the list,
// executing and synchronizing lets its holder change the file.
TEST(Nfs4AccessListTest, EveryRightButReadingIsARightToChange) {
    for (const char right : std::string("rnxtcy")) {
        SCOPED_TRACE(right);
        EXPECT_EQ(distrusted(false, Group::closed, nfs4List({std::string("A::EVERYONE@:") + right})), "");
    }
    for (const char right : std::string("waNDTdCo")) {
        SCOPED_TRACE(right);
        EXPECT_EQ(distrusted(false, Group::closed, nfs4List({std::string("A::EVERYONE@:") + right})), kOthers);
    }
    // A right that no letter names is no right to read.
    EXPECT_EQ(distrusted(false, Group::closed, xdrWord(1) + xdrWord(0) + xdrWord(0) + xdrWord(0x00200000) +
                                                   unit::xdrText("EVERYONE@")),
              kOthers);
}

TEST(Nfs4AccessListTest, AListCutShortOrPaddedCannotBeRead) {
    const std::string list = nfs4List({"A::OWNER@:rwaDxtTcCy", "A::GROUP@:tcy"});
    const std::string entry = unit::nfs4Entry("A::EVERYONE@:tcy");
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no bytes", "", "an NFSv4 list whose 0 bytes cannot hold its count of entries"},
        {"half a count", std::string(2, '\0'), "an NFSv4 list whose 2 bytes cannot hold its count of entries"},
        {"a count one past its entries", xdrWord(3) + list.substr(4), "an NFSv4 list cut short in entry 3 of 3"},
        {"a count more than its bytes could hold", xdrWord(4) + list.substr(4),
         "an NFSv4 list whose " + std::to_string(list.size()) + " bytes cannot hold its count of entries"},
        {"an absurd count", xdrWord(0xFFFFFFFF) + list.substr(4),
         "an NFSv4 list whose " + std::to_string(list.size()) + " bytes cannot hold its count of entries"},
        {"an entry without its who's padding", list.substr(0, list.size() - 2),
         "an NFSv4 list cut short in entry 2 of 2"},
        {"a who longer than the list", xdrWord(1) + entry.substr(0, 12) + xdrWord(64) + std::string(16, 'x'),
         "an NFSv4 list cut short in entry 1 of 1"},
        {"a who of the longest length", xdrWord(1) + entry.substr(0, 12) + xdrWord(0xFFFFFFFF) + std::string(16, 'x'),
         "an NFSv4 list cut short in entry 1 of 1"},
        {"a count short of its entries", xdrWord(1) + list.substr(4), "an NFSv4 list with bytes past its last entry"},
        {"bytes after its last entry", list + xdrWord(0), "an NFSv4 list with bytes past its last entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nfs4Writers(c.bytes, true).malformed, c.reason);
        EXPECT_EQ(distrusted(true, Group::closed, c.bytes), ": its access list cannot be read (" + c.reason + ")");
    }
    EXPECT_EQ(nfs4Writers(list, true).malformed, "") << "the whole list reads";
}

}  // namespace
