// For unit cases that need the system to lack something: filters that make
// every later call of a kind fail as a file system without it would. A filter
// cannot be taken back, so it goes into a copy of the process
// (in_bounded_copy).
#ifndef REFUSE_CALLS_H
#define REFUSE_CALLS_H

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// A system call made to fail with error where a bit of one of its arguments
// is set.
struct Refusal {
    uint32_t call; // its number
    uint32_t arg;  // which argument
    uint32_t bit;  // the bit of that argument's low word
    int error;
};

// Installs the filter for these refusals; false where this system takes no
// such filter here.
inline bool refuse_calls(const std::vector<Refusal> &refusals)
{
#if defined(__x86_64__)
    const uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<struct sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const Refusal &r : refusals) {
        // The argument's low word (little-endian); the next refusal where
        // the call or the bit differs.
        const uint32_t arg = static_cast<uint32_t>(offsetof(struct seccomp_data, args) + 8 * r.arg);
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, r.call, 0, 3));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.bit, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(r.error) & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Every later open of a file without a name (O_TMPFILE) fails with
// EOPNOTSUPP, as on a file system that has no such files.
inline bool refuse_files_without_name()
{
    // The flag bit of a file without a name, apart from O_DIRECTORY, which
    // the C library's O_TMPFILE takes in as well.
    const uint32_t unnamed = 020000000;
    std::vector<Refusal> refusals = {{__NR_openat, 2, unnamed, EOPNOTSUPP}};
#ifdef __NR_open
    refusals.push_back({__NR_open, 1, unnamed, EOPNOTSUPP});
#endif
    if (!refuse_calls(refusals)) return false;
    int fd = open(".", O_TMPFILE | O_RDWR, 0600);
    return fd < 0 && errno == EOPNOTSUPP;
}

// Every later rename that exchanges two names or replaces nothing (renameat2
// with RENAME_EXCHANGE or RENAME_NOREPLACE) fails with EINVAL, as on a file
// system that cannot do either; a plain rename still works.
inline bool refuse_rename_flags()
{
    return refuse_calls({{__NR_renameat2, 4, RENAME_EXCHANGE | RENAME_NOREPLACE, EINVAL}});
}

#endif
