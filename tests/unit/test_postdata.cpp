/*
 * Exercises the counter data module: reading data files, merging counters, listing per-file
 * summaries, adding data files into a target, copying records, and the message and exit status of
 * each failure. The helpers in the anonymous namespace build data files byte by byte in host byte
 * order, so each test controls every header and record word, wrong ones included. DataTest gives
 * each test a fresh temporary directory and resets the error, command-line and data modules around
 * it, since those modules hold state from one call to the next. Failures that end the process run
 * in death tests; reported but survivable ones are checked by capturing standard error.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "postcmdl.h"
#include "postdata.h"
#include "posterr.h"
#include "postutil.h"
#include "slist.h"

namespace {

// Written into every built header; its 24 characters after the 12-character magic put the first
// order mark at byte 36.
const char STAMP[] = "Mon Jan  1 00:00:00 2024";

// One record as the file holds it; counts follow the arrays unless set.
struct Rec {
    std::string name;
    int32_t time = 100;
    uint32_t id = 7;
    uint32_t rwr = 0;
    uint32_t upd = 0;
    std::vector<uint32_t> start{1};
    // dec_false and max get no count word of their own, because the reader sizes them by D and T,
    // so keep dec_false as long as dec_true and max as long as total.
    std::vector<uint32_t> jump, dec_true, dec_false, cond, total, max;
    // Defaults to the valid record mark; tests set another value to build a damaged record.
    uint32_t mark = DAT_RECORD_MARK;
    int64_t name_len = -1; // -1: the name's length
    // Like name_len, a non-negative value overrides the written count so it can disagree with the
    // array that follows, e.g. 0 or 0xFFFFFFFF while one start counter is present.
    int64_t F = -1;        // -1: start's length
};

// Appends the word's four bytes in host byte order, the order the reader accepts when both order
// marks match.
void put_word(std::string *out, uint32_t word)
{
    out->append(reinterpret_cast<const char *>(&word), 4);
}

// Magic and stamp take 36 bytes and the two order marks and the record count 12 more, so a header
// is 48 bytes; passing other marks builds a file the reader must reject.
std::string header_bytes(uint32_t count, uint32_t mark1 = DAT_ORDER_MARK1,
                         uint32_t mark2 = DAT_ORDER_MARK2)
{
    std::string out = std::string("ZOR++ dat 9|") + STAMP;
    put_word(&out, mark1);
    put_word(&out, mark2);
    put_word(&out, count);
    return out;
}

// Writes the 11 record words (44 bytes), then the name without a terminating zero, then the
// arrays. Count words come from the array sizes unless name_len or F overrides them, so a Rec left
// at its defaults yields a valid record with one start counter.
std::string record_bytes(const Rec &r)
{
    std::string out;
    put_word(&out, r.mark);
    put_word(&out, r.name_len < 0 ? static_cast<uint32_t>(r.name.size())
                                  : static_cast<uint32_t>(r.name_len));
    put_word(&out, static_cast<uint32_t>(r.time));
    put_word(&out, r.id);
    put_word(&out, r.rwr);
    put_word(&out, r.upd);
    put_word(&out, r.F < 0 ? static_cast<uint32_t>(r.start.size()) : static_cast<uint32_t>(r.F));
    put_word(&out, static_cast<uint32_t>(r.jump.size()));
    put_word(&out, static_cast<uint32_t>(r.dec_true.size()));
    put_word(&out, static_cast<uint32_t>(r.cond.size()));
    put_word(&out, static_cast<uint32_t>(r.total.size()));
    out += r.name;
    // This order, start through max, must match the order in which the reader fills the record's
    // arrays.
    for (const auto *a : {&r.start, &r.jump, &r.dec_true, &r.dec_false, &r.cond, &r.total, &r.max}) {
        for (uint32_t v : *a) put_word(&out, v);
    }
    return out;
}

std::string data_file(const std::vector<Rec> &records)
{
    // The header's record count is taken from the vector, so it always matches the records
    // written.
    std::string out = header_bytes(static_cast<uint32_t>(records.size()));
    for (const Rec &r : records) out += record_bytes(r);
    return out + "[EOF DATAFILE]";
}

class DataTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so templ holds the new directory's name once the
        // call returns non-null.
        char templ[] = "/tmp/vivizur-data-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        err_reset();
        cmdl_reset();
        dat_reset();
    }
    void TearDown() override
    {
        dat_reset();
        cmdl_reset();
        // Write permission is restored first so rm can remove entries a test left read-only.
        std::system(("chmod -R u+w " + dir_ + "; rm -rf " + dir_).c_str());
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Writes in binary mode and returns the full path, which the module under test then prints in
    // its messages.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path(name);
    }

    std::string read(const std::string &name) const
    {
        std::string bytes;
        FILE *f = std::fopen(path(name).c_str(), "rb");
        // A file that cannot be opened reads as this marker, so a test can tell a missing file
        // from an empty one.
        if (f == nullptr) return "<missing>";
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes += static_cast<char>(c);
        std::fclose(f);
        return bytes;
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir_.c_str());
        while (struct dirent *e = readdir(d)) {
            // Keeps every name except "." and ".."; any other dot name of one or two characters is
            // dropped as well.
            if (e->d_name[0] != '.' || std::strlen(e->d_name) > 2) names.push_back(e->d_name);
        }
        closedir(d);
        return names;
    }

    // Parses a command line; the program name comes first.
    void parse(std::vector<std::string> args)
    {
        // The program name goes first as argv[0]; argv points into the strings of args, which stay
        // alive until cmdl_parse returns.
        args.insert(args.begin(), "vivizur");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        cmdl_parse(static_cast<int>(args.size()), argv.data());
    }

    // Reads every record of a file into owned copies.
    std::vector<CounterRecord> read_all(const std::string &file, uint32_t *count_out = nullptr)
    {
        // The header must be read right after opening, since its count decides how many records
        // follow.
        dat_open(file.c_str());
        uint32_t count = 0;
        dat_read_file_header(&count);
        if (count_out != nullptr) *count_out = count;
        std::vector<CounterRecord> records(count);
        for (CounterRecord &r : records) {
            r = CounterRecord{};
            dat_read_record(&r);
        }
        return records;
    }

    std::string dir_;
};

// Builds a record over caller-owned arrays with F and T set to n and every other count zero, so a
// merge touches only start, time_total and time_max.
CounterRecord make_record(uint32_t *start, uint32_t *total, uint32_t *max, uint32_t n)
{
    CounterRecord r{};
    r.F = n;
    r.T = n;
    r.start = start;
    r.time_total = total;
    r.time_max = max;
    return r;
}

// Writes beyond this size fail with EFBIG instead of ending the process.
void limit_file_size(rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // Both the soft and the hard limit are lowered, and a process cannot raise its hard limit
    // again without privilege, so call this only in a child such as an EXPECT_EXIT body.
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Frees what reading allocated for each record from read_all: its arrays and its name.
void release(std::vector<CounterRecord> *records)
{
    for (CounterRecord &r : *records) {
        dat_free_arrays(&r);
        mem_free(r.name);
    }
}

// Copies count words into a vector so gtest can compare and print whole arrays.
std::vector<uint32_t> words(const uint32_t *array, uint32_t count)
{
    return std::vector<uint32_t>(array, array + count);
}

} // namespace

TEST(DataMerge, CountersSaturateTotalsWrapMaximaCompareSigned)
{
    // Each case merges one-element records: start saturates at 4294967295, time_total wraps modulo
    // 2^32 and time_max keeps the larger value read as signed. E.g. held 4294967290 and incoming
    // 10 give start 4294967295, total 4294967300 - 4294967296 = 4, and max 10, because 4294967290
    // is -6 as signed.
    struct Case {
        uint32_t held, incoming;
        uint32_t start, total, max;
    } cases[] = {
        {4294967295u - 5, 10, 4294967295u, 4, 10},
        {4294967295u, 4294967295u, 4294967295u, 4294967294u, 4294967295u},
        {2147483647u, 2147483648u, 4294967295u, 4294967295u, 2147483647u},
        {2147483648u, 2147483647u, 4294967295u, 4294967295u, 2147483647u},
        {3, 5, 8, 8, 5},
        {5, 3, 8, 8, 5},
        {0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " + " << c.incoming);
        uint32_t s1 = c.held, t1 = c.held, m1 = c.held;
        uint32_t s2 = c.incoming, t2 = c.incoming, m2 = c.incoming;
        CounterRecord held = make_record(&s1, &t1, &m1, 1);
        CounterRecord incoming = make_record(&s2, &t2, &m2, 1);
        dat_merge_counters(&held, &incoming);
        EXPECT_EQ(s1, c.start);
        EXPECT_EQ(t1, c.total);
        EXPECT_EQ(m1, c.max);
        // Merging changes only the held record; the incoming one keeps its value.
        EXPECT_EQ(s2, c.incoming);
    }
}

TEST(DataMerge, EveryCountedArrayIsAdded)
{
    uint32_t start[] = {1, 2}, jump[] = {3}, t[] = {4}, f[] = {5}, cond[] = {6, 7, 8};
    CounterRecord held{};
    held.F = 2, held.J = 1, held.D = 1, held.C = 3;
    held.start = start, held.jump = jump, held.dec_true = t, held.dec_false = f, held.cond = cond;
    // Merging a record into itself doubles each value, which shows that all five counted arrays
    // are added and that passing the same record twice works.
    dat_merge_counters(&held, &held);
    EXPECT_EQ(words(start, 2), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(jump[0], 6u);
    EXPECT_EQ(t[0], 8u);
    EXPECT_EQ(f[0], 10u);
    EXPECT_EQ(words(cond, 3), (std::vector<uint32_t>{12, 14, 16}));
}

TEST_F(DataTest, ReadsRecordsExactly)
{
    Rec a;
    a.name = "dir\\a\nb.c"; // a line feed in a name is read by the length
    // A negative time is read back as signed.
    a.time = -5;
    a.id = 0xDEADBEEF;
    a.rwr = 3;
    a.upd = 4;
    a.start = {1, 4294967295u};
    a.jump = {2};
    a.dec_true = {3, 4};
    a.dec_false = {5, 6};
    a.cond = {7};
    a.total = {8};
    a.max = {9};
    Rec b;
    // A name of DAT_NAME_MAX bytes is still accepted; b keeps the default single start counter and
    // empty other arrays.
    b.name = std::string(DAT_NAME_MAX, 'n');
    // Bytes behind the trailer are never read, so they do not make the file bad.
    std::string file = write("a.dat", data_file({a, b}) + "trailing bytes");

    uint32_t count = 0;
    std::vector<CounterRecord> r = read_all(file, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(dat_current_stamp(), STAMP);
    // The current name is the path exactly as given to dat_open.
    EXPECT_STREQ(dat_current_name(), file.c_str());
    EXPECT_STREQ(r[0].name, "dir\\a\nb.c");
    EXPECT_EQ(r[0].instr_time, -5);
    EXPECT_EQ(r[0].file_id, 0xDEADBEEFu);
    EXPECT_EQ(r[0].rwr, 3u);
    EXPECT_EQ(r[0].upd, 4u);
    EXPECT_EQ(words(r[0].start, r[0].F), a.start);
    EXPECT_EQ(words(r[0].jump, r[0].J), a.jump);
    EXPECT_EQ(words(r[0].dec_true, r[0].D), a.dec_true);
    EXPECT_EQ(words(r[0].dec_false, r[0].D), a.dec_false);
    EXPECT_EQ(words(r[0].cond, r[0].C), a.cond);
    EXPECT_EQ(words(r[0].time_total, r[0].T), a.total);
    EXPECT_EQ(words(r[0].time_max, r[0].T), a.max);
    EXPECT_EQ(std::string(r[1].name), b.name);
    // Arrays whose count is zero come back as null pointers.
    EXPECT_EQ(r[1].jump, nullptr);
    EXPECT_EQ(r[1].time_max, nullptr);
    release(&r);
}

TEST_F(DataTest, HeaderVariants)
{
    // A run of white space stands for a blank of the magic; no trailer and
    // no record is fine.
    std::string odd = "ZOR++  \n\tdat 9|" + std::string(STAMP);
    put_word(&odd, DAT_ORDER_MARK1);
    put_word(&odd, DAT_ORDER_MARK2);
    put_word(&odd, 0);
    // Only the identification is read here, and dat_current_stamp then returns the stamp part of
    // it.
    dat_read_stamp(write("odd.dat", odd).c_str());
    EXPECT_STREQ(dat_current_stamp(), STAMP);
    EXPECT_TRUE(dat_file_exists(path("odd.dat").c_str()));
    EXPECT_FALSE(dat_file_exists(path("none.dat").c_str()));
    // A directory does not count as an existing data file.
    EXPECT_FALSE(dat_file_exists(dir_.c_str()));
}

// Files that must end the run, with the error line each prints.
TEST_F(DataTest, DamagedFilesEndTheRunWithTheirError)
{
    Rec good;
    good.name = "a.c";
    // Builds a one-record file from good with one field changed by the given lambda.
    auto with = [&](auto change) {
        Rec r = good;
        change(r);
        return header_bytes(1) + record_bytes(r);
    };
    // The three header words in the opposite byte order, which the reader must reject as
    // incompatible rather than as a bad stamp.
    std::string swapped = std::string("ZOR++ dat 9|") + STAMP;
    put_word(&swapped, __builtin_bswap32(DAT_ORDER_MARK1));
    put_word(&swapped, __builtin_bswap32(DAT_ORDER_MARK2));
    put_word(&swapped, __builtin_bswap32(1));
    std::string full = data_file({good});
    // Code 3 covers files whose magic or stamp cannot be read, 4 wrong order marks, 2 everything
    // after them. Cut points follow the layout: the header is 48 bytes, so 46 ends inside the
    // count; record words are 44 bytes, so 40 ends inside them; 48 + 44 + 3 keeps only three of
    // the 200 name bytes announced.
    struct Case {
        const char *what;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty", "", 3},
        {"shorter than magic and stamp", std::string("ZOR++ dat 9|Mon Jan"), 3},
        {"other magic", "ZOR++ dat 8|" + std::string(STAMP) + std::string(12, '\0'), 3},
        {"ends after the stamp", std::string("ZOR++ dat 9|") + STAMP, 2},
        {"ends inside the count", header_bytes(1).substr(0, 46), 2},
        {"other byte order", swapped, 4},
        {"second mark wrong", header_bytes(0, DAT_ORDER_MARK1, 0x12345678u), 4},
        {"no record behind the count", header_bytes(1), 2},
        {"ends inside the record words", header_bytes(1) + record_bytes(good).substr(0, 40), 2},
        {"bad record mark", with([](Rec &r) { r.mark = 0x12345679u; }), 2},
        {"name length 0", with([](Rec &r) { r.name_len = 0; }), 2},
        {"name length 262", with([](Rec &r) { r.name_len = 262; }), 2},
        {"name empty as a text", with([](Rec &r) { r.name = std::string("\0a.c", 4); }), 2},
        {"time 0", with([](Rec &r) { r.time = 0; }), 2},
        {"no start counter", with([](Rec &r) { r.F = 0; }), 2},
        {"ends inside the name", with([](Rec &r) { r.name_len = 200; }).substr(0, 48 + 44 + 3), 2},
        {"ends inside the counters", full.substr(0, full.size() - 16), 2},
        {"absurd counter count", with([](Rec &r) { r.F = 0xFFFFFFFF; }), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = write("bad.dat", c.bytes);
        // Each code has its own message text; the regex anchors the whole of standard error.
        std::string text = c.code == 3   ? "Bad identification stamp in file "
                           : c.code == 4 ? "Incompatible number format in file "
                                         : "Bad data file ";
        std::string expect = "^VIVIzur error " + std::to_string(c.code) + ": " + text + file + "\n$";
        // If read_all returns, the child exits with 0, so a file read without complaint fails the
        // expected status 1.
        EXPECT_EXIT(
            {
                std::vector<CounterRecord> r = read_all(file);
                std::exit(0);
            },
            testing::ExitedWithCode(1), expect);
    }
}

TEST_F(DataTest, OpenFailuresNameTheFile)
{
    std::string missing = path("none.dat");
    // The system's error text follows the file name, for a missing file and for a directory alike.
    EXPECT_EXIT(dat_open(missing.c_str()), testing::ExitedWithCode(1),
                "^VIVIzur error 14: Cannot open file " + missing + ": No such file or directory\n$");
    EXPECT_EXIT(dat_open(dir_.c_str()), testing::ExitedWithCode(1),
                "^VIVIzur error 14: Cannot open file " + dir_ + ": Is a directory\n$");
}

TEST_F(DataTest, RecordHeaderReportsAndReturns)
{
    Rec r;
    r.name = "a.c";
    r.start = {1, 2};
    r.cond = {3};
    std::string full = header_bytes(1) + record_bytes(r);
    Rec bad_mark = r;
    bad_mark.mark = 1;
    Rec empty_name = r;
    empty_name.name = std::string(2, '\0');
    // dat_read_record_header returns 13 after a complete record; on damage it returns 2 after
    // printing the bad-file error instead of ending the run.
    struct Case {
        const char *what;
        std::string bytes;
        int32_t code;
    } cases[] = {
        {"whole record", full, 13},
        {"counters cut short", full.substr(0, full.size() - 1), 2},
        {"bad mark", header_bytes(1) + record_bytes(bad_mark), 2},
        {"name empty as a text", header_bytes(1) + record_bytes(empty_name), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dat_open(write("h.dat", c.bytes).c_str());
        uint32_t count;
        dat_read_file_header(&count);
        CounterRecord record{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(dat_read_record_header(&record), c.code);
        std::string printed = testing::internal::GetCapturedStderr();
        // A successful header read fills the name and counts but allocates no arrays, so start
        // stays null and only the name needs freeing.
        if (c.code == 13) {
            EXPECT_STREQ(record.name, "a.c");
            EXPECT_EQ(record.F, 2u);
            EXPECT_EQ(record.C, 1u);
            EXPECT_EQ(record.start, nullptr);
            EXPECT_EQ(printed, "");
            mem_free(record.name);
        } else {
            EXPECT_EQ(printed, "VIVIzur error 2: Bad data file " + path("h.dat") + "\n");
        }
        // Closes the file and clears the data state before the next case rewrites h.dat.
        dat_reset();
    }
}

TEST_F(DataTest, ListingKeepsSummariesUpToADamagedRecord)
{
    std::vector<Rec> recs(5);
    for (int i = 0; i < 5; ++i) {
        recs[i].name = "f" + std::to_string(i) + ".c";
        recs[i].time = 1000 + i;
        recs[i].id = 40 + i;
        recs[i].rwr = 2;
        recs[i].upd = 3;
        recs[i].jump = {1, 2};
        recs[i].dec_true = recs[i].dec_false = {1, 2, 3};
        recs[i].cond = {1, 2, 3, 4};
        recs[i].total = recs[i].max = {1, 2, 3, 4, 5};
    }
    // A zero record mark damages the third record of bad.dat.
    recs[2].mark = 0;
    std::string bad = write("bad.dat", data_file(recs));
    std::string good = write("good.dat", data_file({recs[4], recs[1]}));
    // -nf f4* keeps f4.c out of the listing.
    parse({"-l", "-nf", "f4*", bad, good});
    testing::internal::CaptureStderr();
    // A damaged file is reported on standard error and loading goes on with the next file.
    dat_load_file(bad.c_str());
    dat_load_file(good.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VIVIzur error 2: Bad data file " + bad + "\n");

    int32_t time = 0;
    uint32_t id = 0, F = 0, J = 0, D = 0, C = 0, T = 0, rwr = 0, upd = 0;
    std::vector<std::string> names;
    for (const char *n = dat_first_summary(&time, &id, &F, &J, &D, &C, &T, &rwr, &upd); n != nullptr;
         n = dat_next_summary(&time, &id, &F, &J, &D, &C, &T, &rwr, &upd)) {
        names.push_back(n);
    }
    // f0.c and f1.c from bad.dat survive, the records from the damaged one on are dropped, and
    // good.dat adds f1.c again once f4.c is excluded.
    EXPECT_EQ(names, (std::vector<std::string>{"f0.c", "f1.c", "f1.c"}));
    // The final call returned null without touching the outputs, so they still hold f1.c's
    // summary: time 1001, id 41, one start counter and the array lengths 2, 3, 4 and 5.
    EXPECT_EQ(time, 1001);
    EXPECT_EQ(id, 41u);
    EXPECT_EQ(std::vector<uint32_t>({F, J, D, C, T, rwr, upd}),
              (std::vector<uint32_t>{1, 2, 3, 4, 5, 2, 3}));
}

TEST_F(DataTest, NoSummaryLeavesTheOutputsAlone)
{
    int32_t time = -1;
    uint32_t id = 9, F = 9, J = 9, D = 9, C = 9, T = 9, rwr = 9, upd = 9;
    // With nothing loaded the first summary is null.
    EXPECT_EQ(dat_first_summary(&time, &id, &F, &J, &D, &C, &T, &rwr, &upd), nullptr);
    EXPECT_EQ(time, -1);
    EXPECT_EQ(upd, 9u);
}

TEST_F(DataTest, SkippingPastTheEndIsABadFile)
{
    Rec r;
    r.name = "a.c";
    r.F = 0x40000000; // a gigabyte of counters that the file does not hold
    dat_open(write("s.dat", header_bytes(1) + record_bytes(r)).c_str());
    uint32_t count;
    dat_read_file_header(&count);
    CounterRecord record{};
    testing::internal::CaptureStderr();
    // The header read checks the promised counters against what the file holds and fails with
    // error 2.
    EXPECT_EQ(dat_read_record_header(&record), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VIVIzur error 2: Bad data file " + path("s.dat") + "\n");
    // No name is left in the record after the failure.
    EXPECT_EQ(record.name, nullptr);
}

TEST_F(DataTest, ExclusionByPatterns)
{
    // -f includes and -nf excludes by whole-name patterns; matching ignores letter case, * also
    // spans a slash, and exclusion wins over inclusion, as x.c shows.
    struct Case {
        std::vector<std::string> args;
        const char *name;
        bool excluded;
    } cases[] = {
        {{}, "a.c", false},
        {{"-f", "*.c"}, "dir/a.c", false},
        {{"-f", "*.c"}, "a.cpp", true},
        {{"-nf", "*.c"}, "a.C", true},
        {{"-nf", "*.c"}, "a.h", false},
        {{"-f", "*.c", "-nf", "x*"}, "x.c", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case parses on a fresh command-line state.
        cmdl_reset();
        std::vector<std::string> args = c.args;
        args.push_back("-l");
        args.push_back(path("a.dat"));
        parse(args);
        EXPECT_EQ(dat_is_excluded(c.name), c.excluded);
    }
}

TEST_F(DataTest, AddingMergesReplacesAndKeepsOrder)
{
    auto rec = [](const char *name, int32_t time, uint32_t id, uint32_t upd, uint32_t count) {
        Rec r;
        r.name = name;
        r.time = time;
        r.id = id;
        r.upd = upd;
        r.rwr = 9;
        r.start = {count, count};
        r.total = {count};
        r.max = {count};
        return r;
    };
    // In a.dat, x.c has upd 2 and counters of 1; old.c and new.c set up the discard and replace
    // cases.
    std::string a = write("a.dat", data_file({rec("x.c", 100, 1, 2, 1), rec("y.c", 50, 1, 0, 1),
                                              rec("old.c", 70, 1, 0, 1), rec("new.c", 70, 1, 0, 1)}));
    // X.C matches x.c regardless of case; old.c has the same time but another id, new.c a later
    // time, and skip.h is excluded by -nf *.h.
    std::string b = write("b.dat", data_file({rec("X.C", 200, 1, 5, 4294967295u),
                                              rec("old.c", 70, 2, 0, 2), rec("new.c", 71, 2, 0, 3),
                                              rec("skip.h", 1, 1, 0, 1)}));
    std::string target = path("t.dat");
    parse({a, b, "-nf", "*.h", "-a", target});
    testing::internal::CaptureStderr();
    dat_add_datafiles(cmdl_dat_files(), target.c_str());
    b = dir_ + "\\b.dat"; // the name as the file search built it
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VIVIzur notice: Different (+older) counter data for file \"old.c\" coming from datafile \"" +
                  b + "\" (discarded).\n"
                      "VIVIzur notice: Different (+newer) counter data for file \"new.c\" coming from "
                      "datafile \"" +
                  b + "\" (old counter data discarded).\n");

    dat_reset();
    uint32_t count = 0;
    std::vector<CounterRecord> r = read_all(target, &count);
    // skip.h was never added, so four records remain. y.c and old.c, which kept a.dat's data, come
    // first; x.c and new.c, which took data from b.dat, follow.
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(r[0].name, "y.c");
    EXPECT_STREQ(r[1].name, "old.c");
    // old.c from b.dat counted as older and was discarded, so a.dat's id 1 stays.
    EXPECT_EQ(r[1].file_id, 1u);
    EXPECT_STREQ(r[2].name, "x.c");
    // x.c keeps its first spelling but takes the time 200; upd is 2 + 5 + 1 = 8; start saturates
    // at 1 + 4294967295, the total wraps to 0, and the max stays 1 because 4294967295 is -1 as
    // signed.
    EXPECT_EQ(r[2].instr_time, 200);
    EXPECT_EQ(r[2].upd, 8u);
    EXPECT_EQ(r[2].rwr, 9u);
    EXPECT_EQ(words(r[2].start, 2), (std::vector<uint32_t>{4294967295u, 4294967295u}));
    EXPECT_EQ(r[2].time_total[0], 0u);
    EXPECT_EQ(r[2].time_max[0], 1u);
    EXPECT_STREQ(r[3].name, "new.c");
    // new.c's later time replaced the old data, bringing id 2 and counter 3.
    EXPECT_EQ(r[3].file_id, 2u);
    EXPECT_EQ(r[3].start[0], 3u);
    // The target gets a stamp of its own rather than the input's.
    EXPECT_NE(std::string(dat_current_stamp()), STAMP);
    EXPECT_EQ(read("t.dat").substr(read("t.dat").size() - 14), "[EOF DATAFILE]");
    release(&r);
}

TEST_F(DataTest, TargetMayBeAnInput)
{
    Rec x;
    x.name = "x.c";
    x.start = {5};
    std::string a = write("a.dat", data_file({x}));
    ASSERT_EQ(chmod(a.c_str(), 0604), 0);
    // a.dat is listed twice as input and named as the target too.
    parse({a, a, "-a", a});
    dat_add_datafiles(cmdl_dat_files(), a.c_str());
    dat_reset();
    std::vector<CounterRecord> r = read_all(a);
    ASSERT_EQ(r.size(), 1u);
    // Both inputs were merged: 5 + 5 = 10, and upd becomes 0 + 0 + 1.
    EXPECT_EQ(r[0].start[0], 10u);
    EXPECT_EQ(r[0].upd, 1u);
    // No temporary file is left beside the target.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.dat"}));
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u); // the replaced file's permissions stay
    release(&r);
}

TEST_F(DataTest, FailedWriteLeavesTheOldTarget)
{
    Rec x;
    x.name = "x.c";
    x.start.assign(5000, 1); // more than the stream buffers
    std::string a = write("a.dat", data_file({x}));
    std::string old = write("t.dat", "old target");
    parse({a, "-a", old});
    // The limit and the failing write happen in the child; 5000 counters need about 20000 bytes
    // against a limit of 1000.
    EXPECT_EXIT(
        {
            limit_file_size(1000);
            dat_add_datafiles(cmdl_dat_files(), old.c_str());
        },
        testing::ExitedWithCode(1), "^VIVIzur error 17: Cannot write file " + old + ": File too large\n$");
    // The target keeps its old content and the directory holds only a.dat and t.dat, so no partial
    // output was left behind.
    EXPECT_EQ(read("t.dat"), "old target");
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(DataTest, TargetThatCannotBeCreated)
{
    Rec x;
    x.name = "x.c";
    std::string a = write("a.dat", data_file({x}));
    std::string target = path("no/t.dat");
    parse({a, "-a", target});
    // A target in a missing directory and one that is a directory both fail with error 8 and the
    // system's text.
    EXPECT_EXIT(dat_add_datafiles(cmdl_dat_files(), target.c_str()), testing::ExitedWithCode(1),
                "^VIVIzur error 8: Cannot create file " + target + ": No such file or directory\n$");
    std::string folder = path("d.dat");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EXIT(dat_add_datafiles(cmdl_dat_files(), folder.c_str()), testing::ExitedWithCode(1),
                "^VIVIzur error 8: Cannot create file " + folder + ": Is a directory\n$");
    // Only a.dat and the directory exist afterwards.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(DataTest, CopyIsDeepButSharesTheName)
{
    uint32_t start[] = {1, 2}, total[] = {3, 4}, max[] = {5, 6};
    CounterRecord r = make_record(start, total, max, 2);
    char name[] = "a.c";
    r.name = name;
    r.instr_time = -3;
    r.upd = 4;
    // The copy gets its own arrays with equal contents, the same name pointer, and null for arrays
    // the source does not have.
    CounterRecord *copy = dat_copy_record(&r);
    EXPECT_EQ(copy->name, name);
    EXPECT_EQ(copy->instr_time, -3);
    EXPECT_EQ(copy->upd, 4u);
    EXPECT_NE(copy->start, start);
    EXPECT_EQ(words(copy->time_max, 2), words(max, 2));
    EXPECT_EQ(copy->jump, nullptr);
    // dat_free_arrays sets the freed pointers to null; the name stays with its owner, so only the
    // copy itself is freed.
    dat_free_arrays(copy);
    EXPECT_EQ(copy->start, nullptr);
    mem_free(copy);
}

TEST(DataGetters, ReadInRangeAndFailBeyond)
{
    uint32_t a[] = {11, 12};
    CounterRecord r{};
    // All seven arrays share a, with every count 2, so index 1 reads 12 from each getter.
    r.F = r.J = r.D = r.C = r.T = 2;
    r.start = r.jump = r.dec_true = r.dec_false = r.cond = r.time_total = r.time_max = a;
    struct Case {
        uint32_t (*get)(uint32_t, const CounterRecord *);
        uint32_t line;
    } cases[] = {
        {dat_start_counter, 710},     {dat_true_counter, 729}, {dat_false_counter, 748},
        {dat_jump_counter, 767},      {dat_condition_counter, 786}, {dat_total_time, 806},
        {dat_max_time, 825},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.get(1, &r), 12u);
        // A null record gives 0 for any index; an index equal to the count ends the run with an
        // internal error carrying the number listed for that getter.
        EXPECT_EQ(c.get(5, nullptr), 0u);
        EXPECT_EXIT(c.get(2, &r), testing::ExitedWithCode(1),
                    "^\\*\\* Please notify vendor about error on\n\\*\\* line " + std::to_string(c.line) +
                        ", module postdata\n\nVIVIzur error 11: Internal error\n$");
    }
}

TEST(DataInternal, MissingRecordsAreInternalFailures)
{
    struct Case {
        void (*call)();
        uint32_t line;
    } cases[] = {
        {[] { dat_alloc_arrays(nullptr); }, 1749},
        {[] { dat_copy_record(nullptr); }, 967},
        {[] { dat_free_arrays(nullptr); }, 1800},
        {[] { dat_read_record(nullptr); }, 1562},
        {[] { dat_read_record_header(nullptr); }, 1633},
        {[] { dat_same_name(nullptr, "x"); }, 1132},
    };
    // Each function ends the run with an internal error when handed a null record.
    for (const Case &c : cases) {
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(1),
                    "line " + std::to_string(c.line) + ", module postdata\n\nVIVIzur error 11");
    }
}
