/* An LD_PRELOAD stand-in for getxattr and fgetxattr that changes what one
 * directory's extended attributes read as, for the access-list checks: with
 * XATTR_SHIM=eio every attribute of the directory XATTR_SHIM_DIR names (by
 * its real path) fails with EIO, as a failing disk or server does; with
 * XATTR_SHIM=nfs4 the directory has an NFSv4 access list (system.nfs4_acl)
 * that lets everyone change it, with XATTR_SHIM=nfs4-0700 the list a Linux
 * server makes of a folder's mode 0700, as an NFSv4 mount gives them. Other
 * files and attributes read as they are. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

/* One entry that allows everyone everything, as the kernel's nfs4 attribute
 * encodes it (XDR: a count of entries, then each entry's type, flags, mask
 * and who). */
static const char kNfs4List[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1f, 0x01, 0xff,
                                 0, 0, 0, 9, 'E', 'V', 'E', 'R', 'Y', 'O', 'N', 'E', '@', 0, 0, 0};

/* A::OWNER@:rwaDxtTcCy, A::GROUP@:tcy, A::EVERYONE@:tcy, as nfs4_getfacl shows it. */
static const char kNfs4Own[] = {0, 0, 0, 3,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0x01, 0xe7, 0, 0, 0, 6, 'O', 'W', 'N', 'E', 'R', '@', 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x00, 0x80, 0, 0, 0, 6, 'G', 'R', 'O', 'U', 'P', '@', 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x00, 0x80, 0, 0, 0, 9,
                                'E', 'V', 'E', 'R', 'Y', 'O', 'N', 'E', '@', 0, 0, 0};

static int isTarget(const char* real) {
    const char* dir = getenv("XATTR_SHIM_DIR");
    return dir != NULL && real != NULL && strcmp(real, dir) == 0;
}

/* -1 with errno, or the attribute's size, where the directory's attribute is
 * changed; -2 where it reads as it is. */
static ssize_t shimmed(const char* real, const char* name, void* value, size_t size) {
    const char* mode = getenv("XATTR_SHIM");
    if (mode == NULL || !isTarget(real)) return -2;
    if (strcmp(mode, "eio") == 0) {
        errno = EIO;
        return -1;
    }
    const int own = strcmp(mode, "nfs4-0700") == 0;
    if ((!own && strcmp(mode, "nfs4") != 0) || strcmp(name, "system.nfs4_acl") != 0) return -2;
    const char* list = own ? kNfs4Own : kNfs4List;
    const size_t length = own ? sizeof kNfs4Own : sizeof kNfs4List;
    if (size == 0) return (ssize_t)length;
    if (size < length) {
        errno = ERANGE;
        return -1;
    }
    memcpy(value, list, length);
    return (ssize_t)length;
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    ssize_t (*real)(const char*, const char*, void*, size_t) =
        (ssize_t(*)(const char*, const char*, void*, size_t))dlsym(RTLD_NEXT, "getxattr");
    char resolved[PATH_MAX];
    const ssize_t got = shimmed(realpath(path, resolved), name, value, size);
    return got != -2 ? got : real(path, name, value, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    ssize_t (*real)(int, const char*, void*, size_t) =
        (ssize_t(*)(int, const char*, void*, size_t))dlsym(RTLD_NEXT, "fgetxattr");
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length >= 0) target[length] = '\0';
    const ssize_t got = shimmed(length >= 0 ? target : NULL, name, value, size);
    return got != -2 ? got : real(fd, name, value, size);
}
