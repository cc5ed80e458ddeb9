// Runs one whole job of the program on one fuzzer input.
//
//   fuzz_vivizur TARGET INPUT
//
// The input becomes the file that TARGET names, in a fresh scratch folder under
// $TMPDIR (default /tmp) that also holds a configuration and, where the job
// needs one, a fixed partner file; then the program's own main runs on a
// command line chosen by the target:
//   opts    the input is an options file:           vivizur @opts
//   conf    the input is zor.ini:                   vivizur -V
//   sym     the input is a.sym: all four reports, -L, or -a t.sym
//   dat     the input is a.dat (beside a fixed a.sym): all four reports, -L,
//           or a.dat b.dat -a t.dat
//   report  byte 0 picks the view and -nhe/-onlycf/-w; the bytes up to the
//           first NUL are a.sym, the rest a.dat; all four reports
// Reports go to /dev/null. Every end of the run is the program's own.
//
// An input may name outputs anywhere (an options file with "-p \etc\x" or
// "-a /srv/t.sym"), and the fuzzer may run as root. So the job runs in a child
// process that Landlock lets write only beneath the scratch folder and into
// /dev/null: a write elsewhere fails inside the program with its own error.
// The harness waits, removes the scratch folder and ends as the child ended,
// by the same exit status or the same signal, so that the fuzzer still sees
// crashes and sanitizer aborts; the coverage map is shared memory, which the
// child inherits. Where the kernel has no Landlock the job is not run: one
// line on standard error and exit status 2.
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define main vivizur_main
#include "../src/post/postmain.cpp"
#undef main

// Headers older than the running kernel may stop short of the truncate
// right; the kernel's own version answer decides whether it is used.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

// Every right that creates, changes or removes something in the file system.
constexpr uint64_t WRITE_RIGHTS =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
    LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER |
    LANDLOCK_ACCESS_FS_TRUNCATE;
// The ones that a rule on a single file (rather than a folder) may carry.
constexpr uint64_t FILE_WRITE_RIGHTS = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

// The job writes files only into the scratch folder itself.
void remove_scratch(const std::string &scratch)
{
    if (DIR *d = opendir(scratch.c_str())) {
        while (struct dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((scratch + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(scratch.c_str());
}

bool allow_beneath(int ruleset, const char *path, uint64_t rights)
{
    struct landlock_path_beneath_attr rule = {};
    rule.allowed_access = rights;
    rule.parent_fd = open(path, O_PATH | O_CLOEXEC);
    if (rule.parent_fd < 0) return false;
    long rc = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(rule.parent_fd);
    return rc == 0;
}

// From here on this process may write only beneath FOLDER and into /dev/null;
// reading stays free. False, with errno set, where that cannot be had.
bool confine_to(const char *folder)
{
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    // A right the kernel does not know would make it refuse the whole ruleset.
    uint64_t rights = WRITE_RIGHTS;
    if (abi < 2) rights &= ~LANDLOCK_ACCESS_FS_REFER;
    if (abi < 3) rights &= ~LANDLOCK_ACCESS_FS_TRUNCATE;

    struct landlock_ruleset_attr attr = {};
    attr.handled_access_fs = rights;
    int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return false;
    // Without "no new privileges" only a privileged process may restrict itself.
    bool confined = allow_beneath(ruleset, folder, rights) &&
                    allow_beneath(ruleset, "/dev/null", rights & FILE_WRITE_RIGHTS) &&
                    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return confined;
}

// Ends this process as the job's process ended.
int end_like(int wait_status)
{
    if (!WIFSIGNALED(wait_status)) return WEXITSTATUS(wait_status);
    int sig = WTERMSIG(wait_status);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    return 128 + sig;
}

void put(const std::string &name, const std::string &bytes)
{
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}

const char fixed_sym[] =
    "ZOR++ sym 9\n"
    "Fri Apr  8 14:17:47 2022\n"
    "@a.c\n"
    "7 1649427467 1234abcd 0 0\n"
    "0 3 1 0 0 main\n"
    "78 4 2 0 1 0\n"
    "79 4 2 0 1 1,2\n"
    "70 4 2 0 1 x && y\n"
    "75 4 2 0 1 TT\n"
    "76 4 2 1 1 F_\n"
    "76 4 2 2 1 TF\n"
    "3 5 3 0 1\n"
    "1 6 4 0 0\n"
    "%6,1,1,0,3,0\n"
    "END OF SYMBOLFILE\n";

// The command line of the job that TARGET runs on INPUT, after writing the
// files it reads into the current folder; empty for an unknown target.
std::vector<std::string> prepare_job(const std::string &target, const std::string &input)
{
    std::vector<std::string> args = {"vivizur"};
    const std::vector<std::string> reports = {"-p", "/dev/null", "-u", "/dev/null",
                                              "-t", "/dev/null", "-x", "/dev/null"};
    if (target == "opts") {
        put("opts", input);
        put("a.sym", fixed_sym);
        args.push_back("@opts");
    } else if (target == "conf") {
        put("zor.ini", input);
        args.push_back("-V");
    } else if (target == "sym") {
        put("a.sym", input);
        switch (input.size() % 3) {
        case 0:
            args.push_back("a.sym");
            args.insert(args.end(), reports.begin(), reports.end());
            break;
        case 1:
            args.insert(args.end(), {"-L", "a.sym"});
            break;
        default:
            args.insert(args.end(), {"a.sym", "-a", "t.sym"});
            break;
        }
    } else if (target == "dat") {
        put("a.dat", input);
        put("a.sym", fixed_sym);
        switch (input.size() % 3) {
        case 0:
            args.insert(args.end(), {"a.sym", "a.dat"});
            args.insert(args.end(), reports.begin(), reports.end());
            break;
        case 1:
            args.insert(args.end(), {"-L", "a.dat"});
            break;
        default:
            put("b.dat", input);
            args.insert(args.end(), {"a.dat", "b.dat", "-a", "t.dat"});
            break;
        }
    } else if (target == "report") {
        unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
        std::string rest = input.empty() ? "" : input.substr(1);
        size_t nul = rest.find('\0');
        put("a.sym", rest.substr(0, nul));
        put("a.dat", nul == std::string::npos ? "" : rest.substr(nul + 1));
        const char *views[] = {"-ff", "-fd", "-fc", "-fmcdc"};
        if (pick % 5 < 4) args.push_back(views[pick % 5]);
        if (pick & 8) args.push_back("-nhe");
        if (pick & 16) args.push_back("-onlycf");
        if (pick & 32) args.insert(args.end(), {"-w", "40"});
        args.insert(args.end(), {"a.sym", "a.dat"});
        args.insert(args.end(), reports.begin(), reports.end());
    } else {
        return {};
    }
    return args;
}

} // namespace

int main(int argc, char **argv)
{
    const char usage[] = "usage: fuzz_vivizur opts|conf|sym|dat|report INPUT\n";
    if (argc < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string target = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string input = buffer.str();

    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/vivizur-fuzz-XXXXXX";
    // Absolute, so that the rule and the removal name it whatever TMPDIR was.
    char *here = nullptr;
    if (mkdtemp(&templ[0]) != nullptr) {
        here = chdir(templ.c_str()) == 0 ? getcwd(nullptr, 0) : nullptr;
        int saved = errno;
        if (here == nullptr) rmdir(templ.c_str());
        errno = saved;
    }
    if (here == nullptr) {
        std::fprintf(stderr, "fuzz_vivizur: cannot make %s: %s\n", templ.c_str(), std::strerror(errno));
        return 2;
    }
    std::string scratch = here;
    std::free(here);
    put("zor.ini", "TICK = 4\nNOTE1 = fuzz\n");
    std::vector<std::string> args = prepare_job(target, input);
    if (args.empty()) {
        remove_scratch(scratch);
        std::fputs(usage, stderr);
        return 2;
    }

    pid_t harness = getpid();
    pid_t job = fork();
    if (job == 0) {
        // A job whose harness the fuzzer kills at its timeout must not run on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != harness) _exit(2);
        if (!confine_to(scratch.c_str())) {
            std::fprintf(stderr, "fuzz_vivizur: the job cannot be confined here (Landlock: %s)\n",
                         std::strerror(errno));
            _exit(2);
        }
        std::vector<char *> cargs;
        for (std::string &a : args) cargs.push_back(&a[0]);
        cargs.push_back(nullptr);
        int status = vivizur_main(static_cast<int>(args.size()), cargs.data());
        std::fflush(stdout);
        std::exit(status);
    }
    if (job < 0) {
        std::fprintf(stderr, "fuzz_vivizur: cannot start the job: %s\n", std::strerror(errno));
        remove_scratch(scratch);
        return 2;
    }
    int wait_status = 0;
    pid_t ended;
    do ended = waitpid(job, &wait_status, 0);
    while (ended < 0 && errno == EINTR);
    remove_scratch(scratch);
    if (ended < 0) return 2;
    return end_like(wait_status);
}
