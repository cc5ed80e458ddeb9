#include "postmcdc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "postutil.h"

namespace {

constexpr uint64_t SBUF_MIN_CAPACITY = 15;
constexpr uint64_t SBUF_MAX_CAPACITY = 32000;

struct McdcVector {
    uint32_t seq;     // number of the vector within its decision, from 1
    uint32_t count;   // how often this evaluation occurred
    uint8_t outcome;  // 1 TRUE, 0 FALSE
    std::string text; // one of "T", "F", "_" per condition
};

struct McdcPair {
    uint8_t not_covered; // the TRUE or the FALSE vector never occurred
    uint32_t condition;  // 1 for the first character of the vectors
    uint32_t true_seq;
    uint32_t false_seq;
};

// A condition's result: its chosen pair (none when no pair exists) and where
// all pairs of the condition stand in the pair list.
struct McdcChoice {
    bool has_pair;
    McdcPair pair;
    size_t first;
    size_t end;
};

struct {
    std::vector<McdcVector> true_vectors;  // TRUE vectors of the current decision, in order added
    std::vector<McdcVector> false_vectors; // FALSE vectors, likewise
    uint32_t vector_counter = 1;           // seq of the next vector
    std::vector<McdcPair> pairs;           // every pair found, by condition
    std::vector<McdcChoice> chosen;        // one entry per condition, in condition order
    size_t cursor = 0;                     // next entry of chosen to be yielded
} mcdc;

struct {
    uint32_t fail_at; // the text buffer allocation that is made to fail, 0 for none
} sbuf_fault = {0};

// The text buffer uses the run-time allocator directly, so that its callers
// decide what a failure means.
void *sbuf_raw_realloc(void *block, size_t size)
{
    if (sbuf_fault.fail_at != 0 && --sbuf_fault.fail_at == 0) return nullptr;
    return std::realloc(block, size);
}

void append_pair_text(StrBuf *text, const char *lead, const McdcPair &pair)
{
    char piece[48];
    std::snprintf(piece, sizeof piece, "%s%u %c %u", lead, pair.true_seq,
                  pair.not_covered != 0 ? '-' : '+', pair.false_seq);
    sbuf_append(text, piece, UINT64_MAX);
}

} // namespace

StrBuf *sbuf_create(uint64_t initial_capacity)
{
    uint64_t capacity = std::min(std::max(initial_capacity, SBUF_MIN_CAPACITY), SBUF_MAX_CAPACITY);
    StrBuf *buf = static_cast<StrBuf *>(sbuf_raw_realloc(nullptr, sizeof(StrBuf)));
    if (buf == nullptr) return nullptr;
    buf->data = static_cast<char *>(sbuf_raw_realloc(nullptr, static_cast<size_t>(capacity) + 1));
    if (buf->data == nullptr) {
        std::free(buf);
        return nullptr;
    }
    buf->capacity = capacity;
    buf->length = 0;
    buf->data[0] = '\0';
    return buf;
}

bool sbuf_append(StrBuf *buf, const char *text, uint64_t max)
{
    if (buf == nullptr) return false;
    if (text == nullptr) return true;
    uint64_t n = 0;
    while (n < max && text[n] != '\0') n++;
    if (buf->length + n > buf->capacity) {
        uint64_t wanted = buf->length + n;
        char *grown = static_cast<char *>(sbuf_raw_realloc(buf->data, static_cast<size_t>(wanted) + 1));
        if (grown == nullptr) return false;
        buf->data = grown;
        buf->capacity = wanted;
    }
    std::memcpy(buf->data + buf->length, text, static_cast<size_t>(n));
    buf->length += n;
    buf->data[buf->length] = '\0';
    return true;
}

void sbuf_clear(StrBuf *buf)
{
    if (buf == nullptr) return;
    buf->length = 0;
    buf->data[0] = '\0';
}

void sbuf_destroy(StrBuf **buf)
{
    if (buf == nullptr || *buf == nullptr) return;
    std::free((*buf)->data);
    std::free(*buf);
    *buf = nullptr;
}

const char *sbuf_data(const StrBuf *buf)
{
    return buf != nullptr ? buf->data : "";
}

void sbuf_fail_allocation(uint32_t nth)
{
    sbuf_fault.fail_at = nth;
}

void mcdc_add_vector(uint8_t outcome, uint32_t count, const char *text)
{
    McdcVector vector;
    vector.seq = mcdc.vector_counter;
    vector.count = count;
    vector.outcome = outcome == 1 ? 1 : 0;
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; c++) {
        if (*c == 'T' || *c == 'F' || *c == '_') vector.text.push_back(*c);
    }
    if (vector.outcome == 1) {
        mcdc.true_vectors.push_back(std::move(vector));
    } else {
        mcdc.false_vectors.push_back(std::move(vector));
    }
    mcdc.vector_counter = wrap_add_u32(mcdc.vector_counter, 1);
}

void mcdc_make_pairs()
{
    // Results of a decision whose conditions were not all fetched go with it.
    mcdc.pairs.clear();
    mcdc.chosen.clear();
    mcdc.cursor = 0;

    const size_t n = mcdc.true_vectors.empty() ? 0 : mcdc.true_vectors.front().text.size();

    // Two vectors pair for condition i when they differ there and nowhere
    // else except where one of them did not evaluate the condition. So a
    // pair of vectors with exactly one such conflict pairs for that condition
    // only, and one without any conflict pairs for every position where they
    // differ. Vectors shorter than the first TRUE vector take no part.
    std::vector<size_t> differ;
    for (const McdcVector &t : mcdc.true_vectors) {
        if (t.text.size() < n) continue;
        for (const McdcVector &f : mcdc.false_vectors) {
            if (f.text.size() < n) continue;
            differ.clear();
            size_t conflicts = 0;
            size_t conflict_at = 0;
            for (size_t i = 0; i < n && conflicts < 2; i++) {
                char a = t.text[i];
                char b = f.text[i];
                if (a == b) continue;
                differ.push_back(i);
                if (a != '_' && b != '_') {
                    conflicts++;
                    conflict_at = i;
                }
            }
            if (conflicts >= 2) continue;
            uint8_t not_covered = (t.count == 0 || f.count == 0) ? 1 : 0;
            auto add = [&](size_t i) {
                mcdc.pairs.push_back({not_covered, static_cast<uint32_t>(i + 1), t.seq, f.seq});
            };
            if (conflicts == 1) {
                add(conflict_at);
            } else {
                for (size_t i : differ) add(i);
            }
        }
    }
    // Found vector pair by vector pair; each condition's pairs stand together
    // in the order of the TRUE, then the FALSE vectors.
    std::stable_sort(mcdc.pairs.begin(), mcdc.pairs.end(),
                     [](const McdcPair &a, const McdcPair &b) { return a.condition < b.condition; });

    size_t p = 0;
    for (size_t i = 1; i <= n; i++) {
        McdcChoice choice = {false, {1, static_cast<uint32_t>(i), 0, 0}, p, p};
        for (; p < mcdc.pairs.size() && mcdc.pairs[p].condition == i; p++) {
            const McdcPair &pair = mcdc.pairs[p];
            if (!choice.has_pair || (choice.pair.not_covered != 0 && pair.not_covered == 0)) {
                choice.has_pair = true;
                choice.pair = pair;
            }
        }
        choice.end = p;
        mcdc.chosen.push_back(choice);
    }
    mcdc.cursor = 0;

    mcdc.true_vectors.clear();
    mcdc.false_vectors.clear();
    mcdc.vector_counter = 1;
}

bool mcdc_next_condition(uint8_t *not_covered, uint32_t *condition, StrBuf *text)
{
    sbuf_clear(text);
    if (mcdc.cursor < mcdc.chosen.size()) {
        const McdcChoice &choice = mcdc.chosen[mcdc.cursor];
        mcdc.cursor++;
        *condition = choice.pair.condition;
        // A condition without any pair cannot have been shown independent.
        *not_covered = choice.has_pair ? choice.pair.not_covered : 1;
        if (choice.has_pair) {
            const McdcPair &c = choice.pair;
            append_pair_text(text, "", c);
            for (size_t i = choice.first; i < choice.end; i++) {
                const McdcPair &p = mcdc.pairs[i];
                if (p.true_seq == c.true_seq && p.false_seq == c.false_seq) continue;
                append_pair_text(text, ", ", p);
            }
        }
        return true;
    }
    mcdc.chosen.clear();
    mcdc.pairs.clear();
    mcdc.cursor = 0;
    return false;
}

void mcdc_reset()
{
    mcdc.true_vectors.clear();
    mcdc.false_vectors.clear();
    mcdc.vector_counter = 1;
    mcdc.pairs.clear();
    mcdc.chosen.clear();
    mcdc.cursor = 0;
    sbuf_fault.fail_at = 0;
}
