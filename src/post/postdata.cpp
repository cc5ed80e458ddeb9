/*
 * Reads and writes the binary data files that hold counter records, one record per source file. A
 * file holds a magic text with a 24-byte stamp, two order marks, the record count, and then each
 * record as eleven words, its name and seven counter arrays; writing also adds a trailer.
 * dat_load_file reads the header and then handles each record in one of three modes: listing keeps
 * header summaries and skips the arrays, adding merges records by folded name into a list, and
 * report attaches counters to symbol-table files. dat_open must come before any read, and
 * dat_add_datafiles loads every input before dat_write_file writes the merged list. All of these
 * share one module-wide DatState: the open stream, the file name used in messages, the file size,
 * the merged records and the summaries.
 */
#include "postdata.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

#include "postcmdl.h"
#include "posterr.h"
#include "postinput.h"
#include "postplat.h"
#include "postsym.h"
#include "postutil.h"

namespace {

// On reading, each blank in this text matches any run of white space, including none; every other
// byte must match exactly.
constexpr char DAT_MAGIC[] = "ZOR++ dat 9|";
// Written after the last record; the loading loop here stops after the header's record count and
// does not read it.
constexpr char DAT_TRAILER[] = "[EOF DATAFILE]";
constexpr size_t DAT_STAMP_LEN = 24;
// Words in file order: record mark, name length, instrumentation time, file id, rwr, upd, then the
// counts F, J, D, C and T.
constexpr size_t DAT_RECORD_WORDS = 11;
// Counters read at a time from a stream whose size is not known, so that a
// damaged count cannot reserve more than what was actually delivered.
constexpr uint32_t DAT_CHUNK_WORDS = 65536;

// dat_load_file picks one mode per file from the command line: listing takes precedence over
// adding, and report is the fallback.
enum LoadMode { LOAD_LISTING, LOAD_ADDING, LOAD_REPORT };

// The merged records of an adding run in target order, with each record found
// by its folded name: a merge moves its record to the end without walking.
struct MergedRecords {
    std::list<CounterRecord *> order;
    std::unordered_map<std::string, std::list<CounterRecord *>::iterator> by_name;
};

// One instance, held in dat_lasting and reached through the reference dat, is shared by every
// function in this file.
struct DatState {
    FILE *stream;           // the data file being read or written, or null
    char *name;             // the current data-file name; names the file in messages
    char stamp[DAT_STAMP_LEN + 1]; // stamp of the header read or written last
    int64_t size;           // size in bytes of the file being read; -1 when unknown
    int saved_errno;        // system error of the last failed read
    // Only a name seen for the first time increments it; a merge or a replacement leaves it
    // unchanged, so it matches the length of merged.order that dat_write_file writes.
    uint32_t merged_count;  // records in the merged list: N of the target
    SList *summaries;       // CounterSummary of each listed record, or null
    MergedRecords merged;   // the records of an adding run, reachable to the end
};
Lasting<DatState> dat_lasting;
DatState &dat = dat_lasting.state;

// Names that path_fold maps to the same text count as one file; the result is the held record or
// null.
CounterRecord *merged_find(const CounterRecord *record)
{
    auto entry = dat.merged.by_name.find(path_fold(record->name));
    return entry != dat.merged.by_name.end() ? *entry->second : nullptr;
}

// The map stores the iterator of the new last list element. adding_step removes a held record
// before appending it again, so the map never keeps a stale iterator.
void merged_append(CounterRecord *record)
{
    dat.merged.order.push_back(record);
    dat.merged.by_name[path_fold(record->name)] = std::prev(dat.merged.order.end());
}

// Erasing through the stored iterator takes constant time; an unknown name does nothing, and the
// record itself is not freed.
void merged_remove(const CounterRecord *record)
{
    auto entry = dat.merged.by_name.find(path_fold(record->name));
    if (entry == dat.merged.by_name.end()) return;
    dat.merged.order.erase(entry->second);
    dat.merged.by_name.erase(entry);
}

// Frees each held record together with its arrays and name, then empties both containers;
// merged_count is left for dat_reset.
void free_merged_records()
{
    for (CounterRecord *record : dat.merged.order) {
        dat_free_arrays(record);
        mem_free(record->name);
        mem_free(record);
    }
    dat.merged.order.clear();
    dat.merged.by_name.clear();
}

const char *system_text()
{
    // Uses the error saved at the last failed read or seek, because later calls may have
    // overwritten errno by now.
    return std::strerror(dat.saved_errno);
}

// Reports a read error; error 16 carries the system's text.
void report_read(int32_t code, int32_t mode)
{
    // Only ERR_READ carries the system text as its second argument; every other code gets an empty
    // one.
    err_set_args(dat.name, code == ERR_READ ? system_text() : "");
    err_report(code, mode);
}

void report_plain(int32_t code, int32_t mode)
{
    err_set_args(dat.name, "");
    err_report(code, mode);
}

// 13 when all bytes came; else 2 at the end of the file, 16 on a failure.
int32_t read_bytes(void *out, size_t size)
{
    // A zero size succeeds without touching the stream, so an empty array needs no buffer.
    if (size == 0) return ERR_NONE;
    // Cleared first, so a short read that had no system error saves 0.
    errno = 0;
    size_t got = std::fread(out, 1, size, dat.stream);
    if (got == size) return ERR_NONE;
    dat.saved_errno = errno;
    // A short read that stops at end of file means the file is truncated, so it is reported as a
    // bad data file rather than a read failure.
    if (std::feof(dat.stream)) return ERR_BAD_DATAFILE;
    return ERR_READ;
}

void read_bytes_fatal(void *out, size_t size)
{
    int32_t rc = read_bytes(out, size);
    // In exit mode report_read ends the program, so the caller only continues after a complete
    // read.
    if (rc != ERR_NONE) report_read(rc, ERR_MODE_EXIT);
}

// Bytes left behind the read position; -1 when the size is not known.
int64_t remaining_bytes()
{
    if (dat.size < 0) return -1;
    off_t pos = ftello(dat.stream);
    if (pos < 0) return -1;
    return dat.size - static_cast<int64_t>(pos);
}

// Only a regular file has a size that can bound reads. Pipes and devices leave -1, which makes
// dat_read_record grow its arrays chunk by chunk and dat_skip_array seek without a bound check.
void note_size()
{
    struct stat info;
    dat.size = -1;
    if (fstat(fileno(dat.stream), &info) == 0 && S_ISREG(info.st_mode)) {
        dat.size = static_cast<int64_t>(info.st_size);
    }
}

bool is_space(int c)
{
    // Space plus tab through carriage return, which is the C locale's white-space set, tested
    // without depending on the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The magic and stamp as "ZOR++ dat 9|%24c" reads them: a blank of the
// pattern takes any run of white space, none included.
bool read_magic_and_stamp(char stamp[DAT_STAMP_LEN + 1])
{
    for (const char *p = DAT_MAGIC; *p != '\0'; ++p) {
        int c = std::getc(dat.stream);
        // A blank reads ahead past all white space and pushes the first other byte back, so the
        // next pattern byte is compared against it.
        if (*p == ' ') {
            while (c != EOF && is_space(c)) c = std::getc(dat.stream);
            if (c != EOF) std::ungetc(c, dat.stream);
            continue;
        }
        if (c != static_cast<unsigned char>(*p)) return false;
    }
    // The stamp is taken as exactly 24 raw bytes, spaces included; a shorter remainder makes the
    // header fail.
    if (std::fread(stamp, 1, DAT_STAMP_LEN, dat.stream) != DAT_STAMP_LEN) return false;
    stamp[DAT_STAMP_LEN] = '\0';
    return true;
}

uint32_t read_word_fatal()
{
    uint32_t word;
    read_bytes_fatal(&word, sizeof word);
    return word;
}

void close_stream()
{
    // The pointer is cleared before the failure is reported, so a later close_stream or dat_reset
    // cannot close the same stream again.
    if (dat.stream == nullptr) return;
    errno = 0;
    int rc = std::fclose(dat.stream);
    dat.stream = nullptr;
    if (rc != 0) {
        err_set_args(dat.name, std::strerror(errno));
        err_fatal(ERR_CLOSE);
    }
}

void set_current_name(const char *name)
{
    // Copying before freeing keeps the call valid when name is dat.name itself.
    char *copy = mem_strdup(name);
    mem_free(dat.name);
    dat.name = copy;
}

uint32_t *copy_array(const uint32_t *array, uint32_t count)
{
    // Returns null for a zero count or a missing array, so a copy keeps empty arrays as null. The
    // size is computed in size_t so that count*4 cannot wrap at 32 bits.
    if (count == 0 || array == nullptr) return nullptr;
    uint32_t *copy = static_cast<uint32_t *>(mem_alloc(static_cast<size_t>(count) * 4));
    std::memcpy(copy, array, static_cast<size_t>(count) * 4);
    return copy;
}

// The seven arrays with their counts, in file order.
struct ArrayRef {
    uint32_t **array;
    uint32_t count;
};

// The order is the file order; the D and T counts each size two arrays.
void record_arrays(CounterRecord *record, ArrayRef out[7])
{
    out[0] = {&record->start, record->F};
    out[1] = {&record->jump, record->J};
    out[2] = {&record->dec_true, record->D};
    out[3] = {&record->dec_false, record->D};
    out[4] = {&record->cond, record->C};
    out[5] = {&record->time_total, record->T};
    out[6] = {&record->time_max, record->T};
}

uint64_t array_bytes(const CounterRecord *record)
{
    // Example: F=3, J=1, D=2, C=0, T=1 gives 4*(3+1+4+0+2) = 40 bytes. The 64-bit sum cannot
    // overflow even when every count is at its maximum.
    return 4 * (static_cast<uint64_t>(record->F) + record->J + 2 * static_cast<uint64_t>(record->D) +
                record->C + 2 * static_cast<uint64_t>(record->T));
}

// Reads count words into a fresh array, growing it chunk by chunk, for a
// stream whose size cannot be asked.
uint32_t *read_array_growing(uint32_t count)
{
    uint32_t *array = nullptr;
    uint32_t done = 0;
    // A damaged count on a pipe fails at the end of the data after at most one chunk more than
    // arrived. Example: a count of 200000 is read in steps of 65536, 65536, 65536 and 3392 words.
    while (done < count) {
        uint32_t step = count - done < DAT_CHUNK_WORDS ? count - done : DAT_CHUNK_WORDS;
        array = static_cast<uint32_t *>(mem_realloc(array, (static_cast<size_t>(done) + step) * 4));
        int32_t rc = read_bytes(array + done, static_cast<size_t>(step) * 4);
        if (rc != ERR_NONE) {
            mem_free(array);
            report_read(rc, ERR_MODE_EXIT);
        }
        done += step;
    }
    return array;
}

// Steps 1 to 4 of reading a record: the eleven words, their checks and the
// name. 13 or the code of the error, which is reported in mode.
int32_t read_record_words(CounterRecord *record, int32_t mode)
{
    uint32_t words[DAT_RECORD_WORDS];
    int32_t rc = read_bytes(words, sizeof words);
    if (rc != ERR_NONE) {
        report_read(rc, mode);
        return rc;
    }
    // The third word is reinterpreted as the signed instrumentation time.
    record->instr_time = static_cast<int32_t>(words[2]);
    record->file_id = words[3];
    record->rwr = words[4];
    record->upd = words[5];
    record->F = words[6];
    record->J = words[7];
    record->D = words[8];
    record->C = words[9];
    record->T = words[10];
    uint32_t length = words[1];
    // The record is rejected unless it starts with the record mark, its name length is between 1
    // and DAT_NAME_MAX, its time is non-zero and it has at least one F counter.
    if (words[0] != DAT_RECORD_MARK || length == 0 || length > DAT_NAME_MAX ||
        record->instr_time == 0 || record->F == 0) {
        report_plain(ERR_BAD_DATAFILE, mode);
        return ERR_BAD_DATAFILE;
    }
    // One extra byte for the terminator; the length check above keeps this allocation small.
    char *name = static_cast<char *>(mem_alloc(length + 1));
    rc = read_bytes(name, length);
    if (rc != ERR_NONE) {
        mem_free(name);
        report_read(rc, mode);
        return rc;
    }
    name[length] = '\0';
    if (std::memchr(name, '\0', length) != nullptr) {
        // A name with a NUL byte would be taken as the text before it: two
        // records would merge under the cut name, or an empty one be written
        // back with length 0, which no reader accepts.
        mem_free(name);
        report_plain(ERR_BAD_DATAFILE, mode);
        return ERR_BAD_DATAFILE;
    }
    // From here on the record owns the name; callers must free it, through discard_record for
    // instance.
    record->name = name;
    return ERR_NONE;
}

void add_notice(int32_t notice, const char *source, const char *datafile)
{
    err_set_notice_args(source, datafile);
    err_print_notice(notice);
}

// dat_merge_counters indexes the incoming arrays by the held record's counts, so a merge requires
// all five counts to be equal.
bool same_counts(const CounterRecord *a, const CounterRecord *b)
{
    return a->F == b->F && a->J == b->J && a->D == b->D && a->C == b->C && a->T == b->T;
}

// Forgets a record read into a local: the arrays and the name it owns.
void discard_record(CounterRecord *record)
{
    dat_free_arrays(record);
    mem_free(record->name);
    record->name = nullptr;
}

// For records made by dat_copy_record: frees the struct itself as well as its arrays and name.
void free_merged_record(CounterRecord *record)
{
    dat_free_arrays(record);
    mem_free(record->name);
    mem_free(record);
}

// Reads only the header and skips the arrays. A failed header, already reported in continue mode,
// stops listing the rest of the file. The summary takes ownership of the record's name.
void listing_step(bool *go_on)
{
    CounterRecord record{};
    if (dat_read_record_header(&record) != ERR_NONE) {
        *go_on = false;
        return;
    }
    if (dat_is_excluded(record.name)) {
        mem_free(record.name);
        return;
    }
    CounterSummary *summary = static_cast<CounterSummary *>(mem_alloc(sizeof(CounterSummary)));
    summary->name = record.name;
    summary->instr_time = record.instr_time;
    summary->file_id = record.file_id;
    summary->F = record.F;
    summary->J = record.J;
    summary->D = record.D;
    summary->C = record.C;
    summary->T = record.T;
    summary->rwr = record.rwr;
    summary->upd = record.upd;
    // The list is created on the first summary, so it stays null when nothing is listed.
    if (dat.summaries == nullptr) dat.summaries = slist_new(nullptr);
    slist_append(dat.summaries, summary);
}

// Reads the whole record and fails fatally on any error. A new name is appended as a copy. A
// matching file id with equal counts is merged into the held record. Otherwise the record with the
// later instrumentation time wins.
void adding_step(const char *datafile)
{
    CounterRecord record{};
    dat_read_record(&record);
    if (dat_is_excluded(record.name)) {
        discard_record(&record);
        return;
    }
    CounterRecord *held = merged_find(&record);
    if (held == nullptr) {
        dat.merged_count++;
        merged_append(dat_copy_record(&record));
        // dat_copy_record shares the name pointer, so only the local arrays are freed here.
        dat_free_arrays(&record); // the copy owns the name now
        return;
    }
    // Merges only when the file id and all five counts agree; a differing file id or count falls
    // through to the time comparison below.
    if (held->file_id == record.file_id && same_counts(held, &record)) {
        merged_remove(held);
        dat_merge_counters(held, &record);
        // upd grows by the incoming upd plus one for this merge, wrapping: held 2 and incoming 0
        // give 3.
        held->upd = wrap_add_u32(held->upd, wrap_add_u32(record.upd, 1));
        if (record.instr_time > held->instr_time) held->instr_time = record.instr_time;
        merged_append(held);
        discard_record(&record);
        return;
    }
    // On equal times the held record stays and the incoming one is dropped.
    if (held->instr_time >= record.instr_time) {
        add_notice(NOTICE_DATA_OLDER, record.name, datafile);
        discard_record(&record);
        return;
    }
    // The replacement goes to the end of the order, and merged_count is unchanged because the name
    // was already counted.
    merged_remove(held);
    free_merged_record(held);
    merged_append(dat_copy_record(&record));
    dat_free_arrays(&record);
    // record.name is still valid here, because the new copy owns it.
    add_notice(NOTICE_DATA_NEWER_REPLACES, record.name, datafile);
}

// Attaches a record's counters to the symbol file of the same name when its fingerprint equals the
// record's file id. Otherwise it issues a notice based on instrumentation time, and then drops the
// record.
void report_step(const char *datafile)
{
    CounterRecord record{};
    dat_read_record(&record);
    if (sym_find_file(record.name)) {
        const FileDesc *desc = sym_found_file();
        if (desc != nullptr && desc->fingerprint == record.file_id) {
            sym_attach_counters(&record);
            dat_free_arrays(&record);
            // A first attachment keeps a copy that shares the name.
            if (desc->counters == nullptr || desc->counters->name != record.name) {
                mem_free(record.name);
            }
            return;
        }
        // A record at least as new as the symbol file's instrumentation gets the newer-discarded
        // notice; an older record gets the older notice.
        if (desc != nullptr && static_cast<int64_t>(record.instr_time) >= desc->instr_time) {
            add_notice(NOTICE_DATA_NEWER_DISCARDED, record.name, datafile);
        } else {
            add_notice(NOTICE_DATA_OLDER, record.name, datafile);
        }
    } else if (cmdl_include_patterns() == nullptr && cmdl_exclude_patterns() == nullptr) {
        add_notice(NOTICE_DATA_UNKNOWN_FILE, record.name, datafile);
    }
    discard_record(&record);
}

bool write_bytes(const void *data, size_t size)
{
    // A zero size counts as written without calling fwrite.
    return size == 0 || std::fwrite(data, 1, size, dat.stream) == size;
}

[[noreturn]] void write_failed()
{
    // A target kept aside in memory until it is whole may find none left.
    mem_check_failure(errno);
    err_set_args(dat.name, std::strerror(errno));
    err_fatal(ERR_WRITE);
}

// Words are written in host byte order. A reader on a different byte order sees different order
// marks and rejects the file with ERR_NUMBER_FORMAT.
void write_words(const uint32_t *words, size_t count)
{
    errno = 0;
    if (!write_bytes(words, count * 4)) write_failed();
}

uint32_t checked_get(const uint32_t *array, uint32_t count, uint32_t index, uint32_t line)
{
    // The last argument is passed through unchanged as the line reported by err_internal_fatal.
    if (index >= count || array == nullptr) err_internal_fatal("postdata", line);
    return array[index];
}

} // namespace

// Any previous stream is closed first. The name is recorded before the open so that an open
// failure message names the file, and a failure is fatal.
void dat_open(const char *name)
{
    close_stream();
    set_current_name(name);
    errno = 0;
    dat.stream = input_open_shared(name, "rb");
    if (dat.stream == nullptr) {
        err_set_args(dat.name, input_failure());
        err_fatal(ERR_OPEN);
    }
    note_size();
}

// Reads the magic and stamp, the two order marks and the record count in that order; each failed
// check ends the program. dat.stamp changes only after every check has passed, and count may be
// null.
void dat_read_file_header(uint32_t *count)
{
    char stamp[DAT_STAMP_LEN + 1];
    if (!read_magic_and_stamp(stamp)) {
        report_plain(ERR_BAD_STAMP, ERR_MODE_EXIT);
    }
    if (read_word_fatal() != DAT_ORDER_MARK1) report_plain(ERR_NUMBER_FORMAT, ERR_MODE_EXIT);
    if (read_word_fatal() != DAT_ORDER_MARK2) report_plain(ERR_NUMBER_FORMAT, ERR_MODE_EXIT);
    uint32_t n = read_word_fatal();
    std::memcpy(dat.stamp, stamp, sizeof stamp);
    if (count != nullptr) *count = n;
}

void dat_read_stamp(const char *name)
{
    dat_open(name);
    dat_read_file_header(nullptr);
    close_stream();
}

// Returns true only when the file can be opened for reading, so a file that exists but cannot be
// read counts as absent.
bool dat_file_exists(const char *name)
{
    FILE *stream = input_open_shared(name, "rb");
    if (stream == nullptr) return false;
    std::fclose(stream);
    return true;
}

// Returns an empty text before any file has been named, never null.
const char *dat_current_name()
{
    return dat.name != nullptr ? dat.name : "";
}

const char *dat_current_stamp()
{
    return dat.stamp;
}

void dat_read_record(CounterRecord *record)
{
    if (record == nullptr) err_internal_fatal("postdata", 1562);
    read_record_words(record, ERR_MODE_EXIT);
    // With a known size, the total array bytes are checked against what remains before anything is
    // allocated. Example: counts needing 40 bytes with 36 bytes left are rejected as a bad data
    // file.
    int64_t left = remaining_bytes();
    if (left >= 0 && array_bytes(record) > static_cast<uint64_t>(left)) {
        // Reading would meet the end of the file inside the arrays.
        report_plain(ERR_BAD_DATAFILE, ERR_MODE_EXIT);
    }
    ArrayRef arrays[7];
    record_arrays(record, arrays);
    if (left >= 0) {
        dat_alloc_arrays(record);
        for (const ArrayRef &a : arrays) dat_read_array(*a.array, a.count);
    } else {
        for (const ArrayRef &a : arrays) *a.array = read_array_growing(a.count);
    }
}

// The continue-mode counterpart of dat_read_record: errors are reported and returned instead of
// ending the program. If skipping fails, the name is freed and set to null, so the caller has
// nothing to free.
int32_t dat_read_record_header(CounterRecord *record)
{
    if (record == nullptr) err_internal_fatal("postdata", 1633);
    int32_t rc = read_record_words(record, ERR_MODE_CONTINUE);
    if (rc != ERR_NONE) return rc;
    const uint32_t counts[7] = {record->F, record->J, record->D, record->D,
                                record->C, record->T, record->T};
    for (uint32_t count : counts) {
        rc = dat_skip_array(count);
        if (rc != ERR_NONE) {
            mem_free(record->name);
            record->name = nullptr;
            return rc;
        }
    }
    return ERR_NONE;
}

void dat_read_array(uint32_t *array, uint32_t count)
{
    if (count == 0) return;
    read_bytes_fatal(array, static_cast<size_t>(count) * 4);
}

int32_t dat_skip_array(uint32_t count)
{
    if (count == 0) return ERR_NONE;
    // Computed in 64 bits so that count*4 cannot wrap.
    int64_t bytes = static_cast<int64_t>(count) * 4;
    int64_t left = remaining_bytes();
    // A seek beyond the end succeeds on this system; the file's size tells.
    if (left >= 0 && bytes > left) {
        report_plain(ERR_BAD_DATAFILE, ERR_MODE_CONTINUE);
        return ERR_BAD_DATAFILE;
    }
    errno = 0;
    // A negative seek result saves errno for report_read, in the same way read_bytes does.
    if (fseeko(dat.stream, static_cast<off_t>(bytes), SEEK_CUR) != 0) {
        dat.saved_errno = errno;
        int32_t rc = std::feof(dat.stream) ? ERR_BAD_DATAFILE : ERR_READ;
        report_read(rc, ERR_MODE_CONTINUE);
        return rc;
    }
    return ERR_NONE;
}

// A zero count leaves its array null, which matches copy_array and lets dat_read_array skip it.
void dat_alloc_arrays(CounterRecord *record)
{
    if (record == nullptr) err_internal_fatal("postdata", 1749);
    ArrayRef arrays[7];
    record_arrays(record, arrays);
    for (const ArrayRef &a : arrays) {
        *a.array = a.count == 0 ? nullptr
                                : static_cast<uint32_t *>(mem_alloc(static_cast<size_t>(a.count) * 4));
    }
}

// The struct assignment copies the name pointer, so the copy and the original share one name and
// only one of them may free it. The arrays are copied deeply.
CounterRecord *dat_copy_record(const CounterRecord *record)
{
    if (record == nullptr) err_internal_fatal("postdata", 967);
    CounterRecord *copy = static_cast<CounterRecord *>(mem_alloc(sizeof(CounterRecord)));
    *copy = *record;
    copy->start = copy_array(record->start, record->F);
    copy->jump = copy_array(record->jump, record->J);
    copy->dec_true = copy_array(record->dec_true, record->D);
    copy->dec_false = copy_array(record->dec_false, record->D);
    copy->cond = copy_array(record->cond, record->C);
    copy->time_total = copy_array(record->time_total, record->T);
    copy->time_max = copy_array(record->time_max, record->T);
    return copy;
}

// Frees each array and sets it to null, so a second call is harmless; the name is left alone.
void dat_free_arrays(CounterRecord *record)
{
    if (record == nullptr) err_internal_fatal("postdata", 1800);
    ArrayRef arrays[7];
    record_arrays(record, arrays);
    for (const ArrayRef &a : arrays) {
        mem_free(*a.array);
        *a.array = nullptr;
    }
}

// Writes a header with a fresh stamp, the two order marks and merged_count, then every merged
// record and the trailer. The finished stream is then handed to cmdl_replace_target.
void dat_write_file(const char *target)
{
    close_stream();
    set_current_name(target);

    // The target may be one of the inputs: it is replaced only by a complete
    // file, and a failed run leaves it untouched.
    dat.stream = cmdl_open_target(target);

    plat_now_text(dat.stamp);
    errno = 0;
    // %24s pads a shorter stamp to 24 characters with leading spaces, which the reader takes as 24
    // raw bytes.
    if (std::fprintf(dat.stream, "ZOR++ dat 9|%24s", dat.stamp) < 0) write_failed();
    const uint32_t head[3] = {DAT_ORDER_MARK1, DAT_ORDER_MARK2, dat.merged_count};
    write_words(head, 3);
    dat_write_records();
    errno = 0;
    if (!write_bytes(DAT_TRAILER, sizeof DAT_TRAILER - 1)) write_failed();
    // The stream is detached before it is handed over, so close_stream will not close it a second
    // time.
    FILE *out = dat.stream;
    dat.stream = nullptr;
    cmdl_replace_target(out, target);
}

void dat_write_records()
{
    for (CounterRecord *record : dat.merged.order) {
        // read_record_words rejects names containing NUL, so strlen gives back the length that was
        // read.
        uint32_t length = static_cast<uint32_t>(std::strlen(record->name));
        const uint32_t words[DAT_RECORD_WORDS] = {
            DAT_RECORD_MARK, length,    static_cast<uint32_t>(record->instr_time),
            record->file_id, record->rwr, record->upd,
            record->F,       record->J,   record->D,
            record->C,       record->T};
        write_words(words, DAT_RECORD_WORDS);
        errno = 0;
        if (!write_bytes(record->name, length)) write_failed();
        ArrayRef arrays[7];
        record_arrays(record, arrays);
        for (const ArrayRef &a : arrays) {
            if (a.count != 0) write_words(*a.array, a.count);
        }
    }
}

void dat_load_file(const char *name)
{
    close_stream();
    dat_open(name);
    uint32_t count = 0;
    dat_read_file_header(&count);
    LoadMode mode = LOAD_REPORT;
    if (cmdl_list_files() || cmdl_list_files_long()) {
        mode = LOAD_LISTING;
    } else if (cmdl_add_target_datafile() != nullptr) {
        mode = LOAD_ADDING;
    }
    bool go_on = true;
    // Only listing can stop early, through go_on; the other two modes end the program on any read
    // error.
    for (uint32_t k = 0; k < count && go_on; ++k) {
        switch (mode) {
        case LOAD_LISTING:
            listing_step(&go_on);
            break;
        case LOAD_ADDING:
            adding_step(name);
            break;
        case LOAD_REPORT:
            report_step(name);
            break;
        }
    }
    close_stream();
}

// Every input is merged into one list before the single write, then the list is freed.
// merged_count is not reset here.
void dat_add_datafiles(SList *names, const char *target)
{
    for (void *item = slist_first(names); item != nullptr; item = slist_next(names)) {
        dat_load_file(static_cast<const char *>(item));
    }
    dat_write_file(target);
    free_merged_records();
}

// The counter arrays combine through sat_add_u32 and the time totals through wrap_add_u32. Maximum
// times compare as signed 32-bit values, so 0x80000000 counts as negative and loses to 0.
void dat_merge_counters(CounterRecord *held, const CounterRecord *incoming)
{
    for (uint32_t i = 0; i < held->F; ++i) held->start[i] = sat_add_u32(held->start[i], incoming->start[i]);
    for (uint32_t i = 0; i < held->J; ++i) held->jump[i] = sat_add_u32(held->jump[i], incoming->jump[i]);
    for (uint32_t i = 0; i < held->D; ++i) {
        held->dec_true[i] = sat_add_u32(held->dec_true[i], incoming->dec_true[i]);
        held->dec_false[i] = sat_add_u32(held->dec_false[i], incoming->dec_false[i]);
    }
    for (uint32_t i = 0; i < held->C; ++i) held->cond[i] = sat_add_u32(held->cond[i], incoming->cond[i]);
    for (uint32_t i = 0; i < held->T; ++i) {
        held->time_total[i] = wrap_add_u32(held->time_total[i], incoming->time_total[i]);
        if (static_cast<int32_t>(incoming->time_max[i]) > static_cast<int32_t>(held->time_max[i])) {
            held->time_max[i] = incoming->time_max[i];
        }
    }
}

int dat_same_name(const void *held, const void *key)
{
    // The arguments are CounterRecord pointers passed as void, and the names are compared with
    // path_equal.
    if (held == nullptr || key == nullptr) err_internal_fatal("postdata", 1132);
    return path_equal(static_cast<const CounterRecord *>(held)->name,
                      static_cast<const CounterRecord *>(key)->name);
}

bool dat_is_excluded(const char *name)
{
    // A name is excluded when an include list exists and does not contain it, or when the exclude
    // list contains it; the exclude list is checked even for included names.
    SList *include = cmdl_include_patterns();
    if (include != nullptr && slist_find(include, name) == nullptr) return true;
    SList *exclude = cmdl_exclude_patterns();
    return exclude != nullptr && slist_find(exclude, name) != nullptr;
}

namespace {

const char *give_summary(void *item, int32_t *instr_time, uint32_t *file_id, uint32_t *F,
                         uint32_t *J, uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rwr,
                         uint32_t *upd)
{
    // A null item, which ends the iteration, returns null and leaves the outputs untouched.
    if (item == nullptr) return nullptr;
    const CounterSummary *s = static_cast<const CounterSummary *>(item);
    *instr_time = s->instr_time;
    *file_id = s->file_id;
    *F = s->F;
    *J = s->J;
    *D = s->D;
    *C = s->C;
    *T = s->T;
    *rwr = s->rwr;
    *upd = s->upd;
    return s->name;
}

} // namespace

const char *dat_first_summary(int32_t *instr_time, uint32_t *file_id, uint32_t *F, uint32_t *J,
                              uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rwr, uint32_t *upd)
{
    // first and next share the cursor of dat.summaries, so next only continues after first.
    return give_summary(slist_first(dat.summaries), instr_time, file_id, F, J, D, C, T, rwr, upd);
}

const char *dat_next_summary(int32_t *instr_time, uint32_t *file_id, uint32_t *F, uint32_t *J,
                             uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rwr, uint32_t *upd)
{
    return give_summary(slist_next(dat.summaries), instr_time, file_id, F, J, D, C, T, rwr, upd);
}

uint32_t dat_start_counter(uint32_t index, const CounterRecord *record)
{
    // A null record yields 0; an index at or beyond F ends the program as an internal error.
    return record == nullptr ? 0 : checked_get(record->start, record->F, index, 710);
}

uint32_t dat_true_counter(uint32_t index, const CounterRecord *record)
{
    return record == nullptr ? 0 : checked_get(record->dec_true, record->D, index, 729);
}

uint32_t dat_false_counter(uint32_t index, const CounterRecord *record)
{
    return record == nullptr ? 0 : checked_get(record->dec_false, record->D, index, 748);
}

uint32_t dat_jump_counter(uint32_t index, const CounterRecord *record)
{
    return record == nullptr ? 0 : checked_get(record->jump, record->J, index, 767);
}

uint32_t dat_condition_counter(uint32_t index, const CounterRecord *record)
{
    return record == nullptr ? 0 : checked_get(record->cond, record->C, index, 786);
}

uint32_t dat_total_time(uint32_t index, const CounterRecord *record)
{
    return record == nullptr ? 0 : checked_get(record->time_total, record->T, index, 806);
}

uint32_t dat_max_time(uint32_t index, const CounterRecord *record)
{
    return record == nullptr ? 0 : checked_get(record->time_max, record->T, index, 825);
}

void dat_reset()
{
    // Closed without checking, unlike close_stream.
    if (dat.stream != nullptr) std::fclose(dat.stream);
    dat.stream = nullptr;
    mem_free(dat.name);
    dat.name = nullptr;
    dat.stamp[0] = '\0';
    dat.size = -1;
    dat.saved_errno = 0;
    free_merged_records();
    dat.merged_count = 0;
    // Each summary owns its name, so both the name and the summary are freed before the list.
    for (void *item = slist_first(dat.summaries); item != nullptr; item = slist_next(dat.summaries)) {
        CounterSummary *s = static_cast<CounterSummary *>(item);
        mem_free(s->name);
        mem_free(s);
    }
    slist_free(dat.summaries);
    dat.summaries = nullptr;
}
