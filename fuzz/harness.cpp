// Runs one whole job of the program on one fuzzer input.
//
//   fuzz_vivizur TARGET INPUT
//
// The input becomes the file that TARGET names, in a scratch folder that also
// holds a configuration and, where the job needs one, a fixed partner file;
// then the program's own main runs on a command line chosen by the target:
//   opts    the input is an options file:           vivizur @opts
//   conf    the input is zor.ini:                   vivizur -V
//   sym     the input is a.sym: all four reports, -L, or -a t.sym
//   dat     the input is a.dat (beside a fixed a.sym): all four reports, -L,
//           or a.dat b.dat -a t.dat
//   report  byte 0 picks the view and -nhe/-onlycf/-w; the bytes up to the
//           first NUL are a.sym, the rest a.dat; all four reports
// Reports go to /dev/null. Every end of the run is the program's own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

std::string scratch;

// The job writes files only into the scratch folder itself.
void remove_scratch()
{
    if (scratch.empty()) return;
    if (DIR *d = opendir(scratch.c_str())) {
        while (struct dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((scratch + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(scratch.c_str());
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_vivizur opts|conf|sym|dat|report INPUT\n");
        return 2;
    }
    std::string target = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string input = buffer.str();

    char templ[] = "/tmp/vivizur-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr || chdir(templ) != 0) return 2;
    scratch = templ;
    std::atexit(remove_scratch);
    put("zor.ini", "TICK = 4\nNOTE1 = fuzz\n");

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
        return 2;
    }

    std::vector<char *> cargs;
    for (std::string &a : args) cargs.push_back(&a[0]);
    cargs.push_back(nullptr);
    int status = vivizur_main(static_cast<int>(args.size()), cargs.data());
    std::fflush(stdout);
    return status;
}
