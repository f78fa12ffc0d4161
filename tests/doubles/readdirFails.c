/* An LD_PRELOAD stand-in for readdir that fails with EIO once it has given
 * READDIR_FAIL_AFTER names other than "." and "..", as a failing disk or
 * network file system does partway through a directory. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static long names_given = 0;

/* False, with errno set, when the failure strikes at this entry. */
static int mayGive(const char* name) {
    const char* limit = getenv("READDIR_FAIL_AFTER");
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 1;
    if (limit != NULL && names_given >= strtol(limit, NULL, 10)) {
        errno = EIO;
        return 0;
    }
    ++names_given;
    return 1;
}

struct dirent* readdir(DIR* dir) {
    struct dirent* (*real)(DIR*) = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
    struct dirent* entry = real(dir);
    return entry == NULL || mayGive(entry->d_name) ? entry : NULL;
}

struct dirent64* readdir64(DIR* dir) {
    struct dirent64* (*real)(DIR*) = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
    struct dirent64* entry = real(dir);
    return entry == NULL || mayGive(entry->d_name) ? entry : NULL;
}
