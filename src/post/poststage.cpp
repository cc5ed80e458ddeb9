#include "poststage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posttemp.h"

namespace {

constexpr size_t STAGE_BLOCK = 65536;

struct Stage {
    int fd = -1;            // the scratch file, without a name; -1 for none
    uint64_t in_file = 0;   // the first bytes of the content, held in fd
    bool file_full = false; // fd took no more: the rest goes to memory
    char *memory = nullptr; // the bytes after those in fd
    size_t memory_size = 0;
    size_t memory_room = 0;
};

Stage stage0;

bool keep_in_memory(const char *data, size_t size)
{
    if (stage0.memory_room - stage0.memory_size < size) {
        size_t room = std::max(stage0.memory_room * 2, stage0.memory_size + size);
        // malloc, not new: the stream that calls this must not meet the
        // run's handler of exhausted memory, which ends the run.
        char *grown = static_cast<char *>(std::realloc(stage0.memory, room));
        if (grown == nullptr) return false;
        stage0.memory = grown;
        stage0.memory_room = room;
    }
    std::memcpy(stage0.memory + stage0.memory_size, data, size);
    stage0.memory_size += size;
    return true;
}

// The stream's write: into the scratch file while it takes the bytes; once
// it does not, the rest into memory.
ssize_t keep(void *, const char *data, size_t size)
{
    size_t done = 0;
    while (stage0.fd >= 0 && !stage0.file_full && done < size) {
        ssize_t count = pwrite(stage0.fd, data + done, size - done, static_cast<off_t>(stage0.in_file));
        if (count > 0) {
            stage0.in_file += static_cast<uint64_t>(count);
            done += static_cast<size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            stage0.file_full = true;
        }
    }
    if (done < size && !keep_in_memory(data + done, size - done)) {
        errno = ENOMEM;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    return static_cast<ssize_t>(size);
}

} // namespace

FILE *stage_open()
{
    stage_drop();
    // Without a scratch file, memory alone holds it.
    stage0.fd = temp_scratch_file();
    cookie_io_functions_t io = {nullptr, keep, nullptr, nullptr};
    FILE *stream = fopencookie(nullptr, "w", io);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IOFBF, STAGE_BLOCK);
    return stream;
}

uint64_t stage_size()
{
    return stage0.in_file + stage0.memory_size;
}

int32_t stage_take(const char **data, int *err)
{
    Stage &st = stage0;
    if (st.in_file > 0) {
        // The bytes in memory move up behind those the scratch file gives back.
        size_t total = static_cast<size_t>(st.in_file) + st.memory_size;
        char *whole = static_cast<char *>(std::realloc(st.memory, total));
        if (whole == nullptr) {
            *err = ENOMEM;
            return STAGE_NO_MEMORY;
        }
        std::memmove(whole + st.in_file, whole, st.memory_size);
        st.memory = whole;
        st.memory_room = total;
        uint64_t done = 0;
        while (done < st.in_file) {
            size_t count = static_cast<size_t>(std::min<uint64_t>(st.in_file - done, STAGE_BLOCK));
            ssize_t got = pread(st.fd, whole + done, count, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                *err = got < 0 ? errno : EIO;
                // What memory holds is no longer the content in order.
                st.memory_size = 0;
                return STAGE_READ_FAILED;
            }
            done += static_cast<uint64_t>(got);
        }
        st.memory_size = total;
        st.in_file = 0;
        close(st.fd);
        st.fd = -1;
    }
    *data = st.memory;
    return STAGE_TAKEN;
}

void stage_drop()
{
    if (stage0.fd >= 0) close(stage0.fd);
    std::free(stage0.memory);
    stage0 = Stage{};
}
