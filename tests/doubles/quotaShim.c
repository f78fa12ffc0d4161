/* An LD_PRELOAD stand-in for the disk quota calls (quotactl_fd through
 * syscall, and quotactl): the user's block quota on every file system is a
 * hard limit of QUOTA_LIMIT_KIB KiB, of which QUOTA_USED_BYTES bytes are
 * used, as a file system that keeps quotas would say. No kernel without
 * quotas can show that otherwise. It takes itself out of LD_PRELOAD, so that
 * the programs the process starts (java) run without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/quota.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveTheChildren(void) {
    unsetenv("LD_PRELOAD");
}

static char* limit_kib;
static char* used_bytes;

__attribute__((constructor)) static void readTheQuota(void) {
    limit_kib = getenv("QUOTA_LIMIT_KIB");
    used_bytes = getenv("QUOTA_USED_BYTES");
}

static int answer(int command, void* address) {
    if (command != (int)QCMD(Q_GETQUOTA, USRQUOTA) || limit_kib == NULL) {
        errno = ESRCH;
        return -1;
    }
    struct dqblk* quota = address;
    memset(quota, 0, sizeof *quota);
    quota->dqb_bhardlimit = strtoull(limit_kib, NULL, 10);
    quota->dqb_curspace = used_bytes == NULL ? 0 : strtoull(used_bytes, NULL, 10);
    quota->dqb_valid = QIF_ALL;
    return 0;
}

int quotactl(int command, const char* special, int id, caddr_t address) {
    (void)special;
    (void)id;
    return answer(command, address);
}

/* Every call passes six arguments on: the kernel ignores those a call does not take. */
long syscall(long number, ...) {
    va_list given;
    long arguments[6];
    va_start(given, number);
    for (int i = 0; i < 6; ++i) arguments[i] = va_arg(given, long);
    va_end(given);
#ifdef SYS_quotactl_fd
    if (number == SYS_quotactl_fd) return answer((int)arguments[1], (void*)arguments[3]);
#endif
    long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}
