#include "postahead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "posterr.h"
#include "postio.h"
#include "postplat.h"
#include "posttemp.h"
#include "postutil.h"

namespace {

constexpr size_t COPY_PIECE = size_t{1} << 30; // bytes asked of the kernel per call
constexpr int32_t MOST_PARTS = 4;

// A copy of the process writing a report, or one part of it.
struct AheadCopy {
    pid_t pid;
    int text;     // the temporary its text goes to
    int32_t kind; // the report it writes
};

struct {
    std::vector<AheadCopy> copies; // copies not yet taken or let go, in the run's order
    int stray;                     // read end of what copies wrote to standard output or error, or -1
    int32_t processors;            // tests: the processors to assume, 0 to ask the system
} ahead0 = {{}, -1, 0};


// Waits for a copy; true when it ended with status 0.
bool wait_copy(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets go of everything the copies hold: they are ended and waited for, and
// their temporaries and channels closed, so that their room and descriptors
// are free for writing in order.
void let_go()
{
    for (AheadCopy &copy : ahead0.copies) kill(copy.pid, SIGKILL);
    for (AheadCopy &copy : ahead0.copies) {
        wait_copy(copy.pid);
        plat_close_fd(&copy.text);
    }
    ahead0.copies.clear();
    plat_close_fd(&ahead0.stray);
}

// True while no copy has written to standard output or standard error.
bool nothing_stray()
{
    int waiting = 0;
    return ahead0.stray >= 0 && ioctl(ahead0.stray, FIONREAD, &waiting) == 0 && waiting == 0;
}

// Starts a copy that writes report kind (or a part of it) into text. In the
// copy, only its own text and channel ends stay open, and standard output and
// error go to the stray channel.
bool start_copy(const AheadReport &report, AheadWriter write, const ReportPart *part, int text,
                int stray_end, const std::vector<int> &channels)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid > 0) {
        ahead0.copies.push_back({pid, text, report.kind});
        return true;
    }
    // The copy ends with the run, whatever ends the run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    io_set_quick_exit();
    for (AheadCopy &copy : ahead0.copies) plat_close_fd(&copy.text);
    ahead0.copies.clear();
    plat_close_fd(&ahead0.stray);
    for (int end : channels) {
        if (part == nullptr || (end != part->from_previous && end != part->to_next)) close(end);
    }
    if (dup2(stray_end, STDOUT_FILENO) < 0 || dup2(stray_end, STDERR_FILENO) < 0) _exit(2);
    close(stray_end);
    // The stray channel is read only once the copy has ended.
    io_never_wait_for_room();
    FILE *out = fdopen(text, "w");
    if (out == nullptr) _exit(2);
    write(report.kind, report.name, out, part);
    io_exit(0);
}

// The temporary for a report's text: beside the report, so that it can
// become the report, else in the temporary folder.
int text_file(const char *name)
{
    if (!path_is_stdout(name)) {
        int fd = temp_unnamed_file(plat_folder_of(name).c_str());
        if (fd >= 0) return fd;
    }
    return temp_scratch_file();
}

// Starts the copies of one report, in parts where parts > 1.
bool start_report(const AheadReport &report, int32_t parts, AheadWriter write, int stray_end)
{
    std::vector<int> channels;
    bool started = true;
    for (int32_t k = 1; k < parts && started; ++k) {
        int ends[2];
        started = pipe2(ends, O_CLOEXEC) == 0;
        if (started) channels.insert(channels.end(), {ends[0], ends[1]});
    }
    for (int32_t k = 1; k <= parts && started; ++k) {
        int text = text_file(report.name);
        if (text < 0) {
            started = false;
            break;
        }
        ReportPart part = {k, parts, k > 1 ? channels[2 * static_cast<size_t>(k - 2)] : -1,
                           k < parts ? channels[2 * static_cast<size_t>(k - 1) + 1] : -1};
        started = start_copy(report, write, parts > 1 ? &part : nullptr, text, stray_end, channels);
        if (!started) close(text);
    }
    for (int end : channels) close(end);
    return started;
}

// Copies the whole text of from to to, at to's position, by the fastest
// way the two files allow, waiting for room where to is full; *moved counts
// the bytes that reached to. False with errno set.
bool copy_text(int to, int from, uint64_t *moved)
{
    enum Way { BY_RANGE, BY_SENDFILE, BY_HAND } way = BY_RANGE;
    off_t at = 0;
    int idle = 0; // waits for room after which to took nothing
    char piece[65536];
    for (;;) {
        ssize_t done;
        if (way == BY_RANGE) {
            done = copy_file_range(from, &at, to, nullptr, COPY_PIECE, 0);
        } else if (way == BY_SENDFILE) {
            done = sendfile(to, from, &at, COPY_PIECE);
        } else {
            ssize_t got = pread(from, piece, sizeof piece, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            size_t written = io_write_all(to, piece, static_cast<size_t>(got));
            at += static_cast<off_t>(written);
            *moved += written;
            if (written < static_cast<size_t>(got)) return false;
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!io_wait_for_room(to, idle++)) return false;
            continue;
        }
        if (done < 0) {
            // This pair of files does not take this way: the next one.
            way = way == BY_RANGE ? BY_SENDFILE : BY_HAND;
            continue;
        }
        if (done == 0) return true;
        idle = 0;
        *moved += static_cast<uint64_t>(done);
    }
}

enum Placed { PLACED, NOT_PLACED, PART_WRITTEN };

// Copies the texts into the open destination fd, which the run opened
// itself where own. A failure is NOT_PLACED where nothing of the text stays:
// nothing reached fd, or fd is a regular file of the run's own, cut back to
// where the text began. Standard output is the caller's, and others may be
// writing to the same file: it is never cut back or moved, so a failure
// after bytes reached it leaves them there (PART_WRITTEN).
Placed copy_into(int fd, const std::vector<int> &texts, bool own)
{
    off_t start = -1; // where the text begins in a file that can be put back
    struct stat info;
    if (own && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) start = lseek(fd, 0, SEEK_CUR);
    uint64_t moved = 0;
    for (int text : texts) {
        if (copy_text(fd, text, &moved)) continue;
        int failure = errno;
        bool put_back = start >= 0 && ftruncate(fd, start) == 0 && lseek(fd, start, SEEK_SET) == start;
        errno = failure;
        return put_back || moved == 0 ? NOT_PLACED : PART_WRITTEN;
    }
    return PLACED;
}

// Puts the texts of a report in place: a new file takes the joined text as
// it stands; an existing file or standard output receives a copy.
Placed place(const char *name, std::vector<int> &texts)
{
    if (path_is_stdout(name)) {
        std::fflush(stdout);
        return copy_into(STDOUT_FILENO, texts, false);
    }
    struct stat info;
    if (lstat(plat_native_name(name).c_str(), &info) != 0 && errno == ENOENT) {
        // The parts join the first, at the end of what it holds.
        uint64_t moved = 0;
        for (size_t k = 1; k < texts.size(); ++k) {
            if (lseek(texts[0], 0, SEEK_END) < 0 || !copy_text(texts[0], texts[k], &moved)) return NOT_PLACED;
        }
        for (size_t k = 1; k < texts.size(); ++k) close(texts[k]);
        texts.resize(1);
        if (temp_give_created_mode(texts[0], plat_folder_of(name).c_str()) && temp_link(texts[0], AT_FDCWD, plat_native_name(name).c_str())) {
            return PLACED;
        }
    }
    FILE *report = plat_fopen(name, "w");
    if (report == nullptr) return NOT_PLACED;
    Placed placed = copy_into(fileno(report), texts, true);
    int failure = errno;
    // A report that cannot be closed is written in order, which says so.
    if (std::fclose(report) != 0 && placed == PLACED) placed = NOT_PLACED;
    errno = failure;
    return placed;
}

} // namespace

void ahead_start(const AheadReport *reports, size_t count, AheadWriter write)
{
    int processors = ahead0.processors > 0 ? ahead0.processors : plat_cpu_count();
    if (processors < 2 || count == 0) return;
    // Two parts where three processors or more are free, more on larger
    // machines; the long reports and their parts share them with the others.
    int32_t parts = processors < 3 ? 1 : std::min(MOST_PARTS, std::max(2, processors / 4));
    int stray[2];
    if (pipe2(stray, O_CLOEXEC) != 0) return;
    // A copy that writes more than the channel holds fails, not waits.
    fcntl(stray[1], F_SETFL, O_NONBLOCK);
    ahead0.stray = stray[0];
    bool started = true;
    for (size_t k = 0; k < count && started; ++k) {
        int32_t report_parts = std::min(parts, reports[k].most_parts);
        started = start_report(reports[k], report_parts >= 2 ? report_parts : 1, write, stray[1]);
    }
    close(stray[1]);
    if (!started) let_go();
}

bool ahead_take(int32_t kind, const char *name)
{
    std::vector<int> texts;
    bool clean = false;
    while (!ahead0.copies.empty() && ahead0.copies.front().kind == kind) {
        AheadCopy copy = ahead0.copies.front();
        ahead0.copies.erase(ahead0.copies.begin());
        texts.push_back(copy.text);
        clean = wait_copy(copy.pid) && (texts.size() == 1 || clean);
    }
    Placed placed = clean && nothing_stray() ? place(name, texts) : NOT_PLACED;
    int failure = errno;
    for (int &text : texts) plat_close_fd(&text);
    if (placed == PLACED) return true;
    let_go();
    if (placed == PART_WRITTEN) {
        // Part of the text is out and cannot be taken back: the write failed
        // as it fails in order.
        err_set_args(path_is_stdout(name) ? "stdout" : name, std::strerror(failure));
        err_fatal(ERR_WRITE);
    }
    return false;
}

bool ahead_receive(const ReportPart &part, void *data, size_t size)
{
    char *to = static_cast<char *>(data);
    while (size > 0) {
        ssize_t got = read(part.from_previous, to, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool ahead_send(const ReportPart &part, const void *data, size_t size)
{
    return io_write_all(part.to_next, data, size) == size;
}

[[noreturn]] void ahead_give_up()
{
    io_exit(2);
}

void ahead_set_processors(int32_t count)
{
    ahead0.processors = count;
}

void ahead_reset()
{
    let_go();
    ahead0.processors = 0;
}
