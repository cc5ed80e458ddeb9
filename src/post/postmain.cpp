// The main flow of a run: the command line, the configuration, then exactly
// one job chosen from the option values.
#include <cstdio>
#include <new>

#include "postcmdl.h"
#include "postconf.h"
#include "postdata.h"
#include "posterr.h"
#include "postio.h"
#include "postprof.h"
#include "postsig.h"
#include "postsym.h"

namespace {

constexpr size_t STDOUT_BUFFER_SIZE = 1024 * 1024;
// Standard output's buffer: the C library takes a size only along with one.
char stdout_buffer[STDOUT_BUFFER_SIZE];

void out_of_memory()
{
    err_fatal(ERR_NO_MEMORY);
}

void run(int argc, char **argv)
{
    cmdl_parse(argc, argv);

    conf_read(cmdl_conf_files(), cmdl_verbose());
    SList *assignments = cmdl_conf_params();
    for (void *item = slist_first(assignments); item; item = slist_next(assignments))
        conf_apply_assignment(static_cast<const char *>(item));
    conf_check_params();

    bool listing = cmdl_list_files() || cmdl_list_files_long();
    if (!listing && !cmdl_profile_file() && !cmdl_untested_file() && !cmdl_timing_file() &&
        !cmdl_xml_file()) {
        if (cmdl_add_target_datafile()) {
            cmdl_check_outputs();
            cmdl_load_dat_stamps(cmdl_dat_files());
            dat_add_datafiles(cmdl_dat_files(), cmdl_add_target_datafile());
        } else if (cmdl_add_target_symfile()) {
            cmdl_check_outputs();
            cmdl_load_sym_stamps(cmdl_sym_files());
            sym_write_target();
        } else if (cmdl_verbose()) {
            cmdl_print_banner();
        }
        return;
    }

    cmdl_load_input_files(cmdl_sym_files(), cmdl_dat_files(), listing);
    cmdl_check_outputs();
    if (cmdl_list_files()) {
        prof_write_report(REPORT_CONTENTS, "stdout");
        return;
    }
    if (cmdl_list_files_long()) {
        prof_write_report(REPORT_CONTENTS_LONG, "stdout");
        return;
    }
    // The reports come in this order whatever the order of their options.
    if (cmdl_profile_file()) prof_write_report(REPORT_PROFILE, cmdl_profile_file());
    if (cmdl_untested_file()) prof_write_report(REPORT_UNTESTED, cmdl_untested_file());
    if (cmdl_timing_file()) prof_write_report(REPORT_TIMING, cmdl_timing_file());
    if (cmdl_xml_file()) prof_write_report(REPORT_XML, cmdl_xml_file());
}

} // namespace

int main(int argc, char **argv)
{
    io_hold_standard_streams();
    // Standard output fully buffered: everything written to standard error
    // first flushes it (err_write_stderr), so the two still come out in
    // writing order.
    std::setvbuf(stdout, stdout_buffer, _IOFBF, STDOUT_BUFFER_SIZE);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    sig_init();
    std::set_new_handler(out_of_memory);
    try {
        run(argc, argv);
    } catch (const std::bad_alloc &) {
        err_fatal(ERR_NO_MEMORY);
    }
    err_exit(0);
}
