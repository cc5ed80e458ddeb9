// For unit cases that need the run's temporaries to have names: a filter that
// makes every later open of a file without a name (O_TMPFILE) fail with
// EOPNOTSUPP, as on a file system that has no such files. It cannot be taken
// back, so it goes into a copy of the process (in_bounded_copy).
#ifndef NO_TMPFILE_H
#define NO_TMPFILE_H

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// False where this system takes no such filter here.
inline bool refuse_files_without_name()
{
#if defined(__x86_64__)
    const uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#ifdef __NR_open
    const uint32_t open_call = __NR_open;
#else
    const uint32_t open_call = UINT32_MAX; // no such call: never matches
#endif
    // The flag bit of a file without a name, apart from O_DIRECTORY, which
    // the C library's O_TMPFILE takes in as well.
    const uint32_t unnamed = 020000000;
    // The flags are the low word of the call's argument (little-endian).
    const uint32_t flags_of_openat = offsetof(struct seccomp_data, args[2]);
    const uint32_t flags_of_open = offsetof(struct seccomp_data, args[1]);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_of_openat),
        BPF_STMT(BPF_JMP | BPF_JA | BPF_K, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, open_call, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_of_open),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
    int fd = open(".", O_TMPFILE | O_RDWR, 0600);
    return fd < 0 && errno == EOPNOTSUPP;
}

#endif
