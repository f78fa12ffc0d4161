/* An LD_PRELOAD stand-in for statfs and fstatfs that reports an NFS file
 * system (f_type 0x6969) for NETWORK_FS_FOLDER and everything below it, and
 * what the system says for anything else. No NFS mount can be made without
 * an NFS client; this shows the launcher, its builder and its watcher a
 * cache directory on one. It stays in LD_PRELOAD, so that the builder, a
 * launcher too, sees the same (java calls through it harmlessly). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

#define NFS_SUPER_MAGIC 0x6969

/* Whether path is the folder or below it. */
static int underFolder(const char* path) {
    const char* folder = getenv("NETWORK_FS_FOLDER");
    if (folder == NULL || *folder == '\0') return 0;
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

static int fdUnderFolder(int fd) {
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0) return 0;
    path[length] = '\0';
    return underFolder(path);
}

static int answer(int result, struct statfs* info, int network) {
    if (result == 0 && network) info->f_type = NFS_SUPER_MAGIC;
    return result;
}

int statfs(const char* path, struct statfs* info) {
    int (*real)(const char*, struct statfs*) = (int (*)(const char*, struct statfs*))dlsym(RTLD_NEXT, "statfs");
    return answer(real(path, info), info, underFolder(path));
}

int fstatfs(int fd, struct statfs* info) {
    int (*real)(int, struct statfs*) = (int (*)(int, struct statfs*))dlsym(RTLD_NEXT, "fstatfs");
    return answer(real(fd, info), info, fdUnderFolder(fd));
}

/* On 64-bit systems the 64 variants' structure is the same. */
int statfs64(const char* path, struct statfs64* info) {
    return statfs(path, (struct statfs*)info);
}

int fstatfs64(int fd, struct statfs64* info) {
    return fstatfs(fd, (struct statfs*)info);
}
