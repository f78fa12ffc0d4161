// An NFSv4 access list, as Linux's NFS client shows one for each file
// (system.nfs4_acl) and a Linux server makes one from the mode's bits: who
// besides the file's owner it lets change the file.
#pragma once

#include <string>

struct Nfs4Writers {
    std::string malformed;   // why the bytes are no whole list; empty when they are one
    bool group = false;      // GROUP@ may change it
    bool others = false;     // someone else may: EVERYONE@, another special who, a named user or group
    bool inherited = false;  // a directory's entry hands a right to change what is made in it to
                             // someone but OWNER@ (the owner of what is made)
};

// Judges a list in its XDR form: a count, then for each entry its type,
// flags, access mask and who (a length, then its bytes padded to 4), each
// number 32 bits big-endian. Only an ALLOW entry grants anything, and a
// right to change is any right but reading data, named attributes,
// attributes and the list, executing and synchronizing. The group flag is
// not looked at: OWNER@ and GROUP@ are those whatever it says.
Nfs4Writers nfs4Writers(const std::string& list, bool directory);
