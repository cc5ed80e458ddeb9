// For unit cases of what the run does where memory runs out: a process (a
// death test's, or a copy) that has none left to take.
#ifndef NO_MEMORY_H
#define NO_MEMORY_H

#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>

// False where memory cannot be taken away: AddressSanitizer reserves far
// more address space than a limit leaves, and ends the process itself when
// it gets none.
inline bool memory_can_run_out()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// From now on no mapping can be added to the address space, and the room
// the heap still has is taken: every allocation fails (malloc with ENOMEM),
// until something is freed.
inline void exhaust_memory()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) std::abort();
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
    // The blocks are chained, so that no compiler drops a block unused. Every
    // size down to the smallest is asked for: a freed block kept for reuse
    // at its own size (the C library's per-thread cache) serves no other.
    static void *volatile taken = nullptr;
    auto take_all = [](size_t size) {
        while (void *block = std::malloc(size)) {
            *static_cast<void **>(block) = taken;
            taken = block;
        }
    };
    for (size_t size = size_t{1} << 20; size > 2048; size /= 2) take_all(size);
    for (size_t size = 2048; size >= sizeof(void *); size -= 8) take_all(size);
}

#endif
