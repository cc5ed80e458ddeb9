#include "postinput.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "postlock.h"
#include "postplat.h"

namespace {

// A file this run has opened for reading.
struct InputFile {
    struct stat info;
    std::string name; // as it was opened
};

struct InputState {
    std::vector<InputFile> inputs; // regular files opened for reading, once each
};

InputState input0;

void remember(int fd, const char *name)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    for (const InputFile &input : input0.inputs) {
        if (plat_same_file(input.info, info)) return;
    }
    input0.inputs.push_back({info, name});
}

FILE *open_input(const char *name, const char *mode, bool shared)
{
    int fd = -1;
    FILE *stream = plat_fopen_fd(name, mode, &fd);
    if (stream == nullptr) return nullptr;
    remember(fd, name);
    struct stat info;
    if (shared && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const struct stat *held = lock_held_file();
        if (held == nullptr || !plat_same_file(info, *held)) lock_content(fd, F_RDLCK);
    }
    return stream;
}

} // namespace

FILE *input_open(const char *name, const char *mode)
{
    return open_input(name, mode, false);
}

FILE *input_open_shared(const char *name, const char *mode)
{
    return open_input(name, mode, true);
}

const char *input_named_by(const char *name)
{
    struct stat info;
    if (stat(plat_native_name(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    for (const InputFile &input : input0.inputs) {
        if (plat_same_file(input.info, info)) return input.name.c_str();
    }
    return nullptr;
}

const char *input_held_as_target()
{
    const struct stat *held = lock_held_file();
    if (held == nullptr) return nullptr;
    for (const InputFile &input : input0.inputs) {
        if (plat_same_file(input.info, *held)) return input.name.c_str();
    }
    return nullptr;
}

void input_reset()
{
    input0 = InputState{};
}
