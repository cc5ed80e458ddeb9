#include "poststmt.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "postutil.h"


namespace {

struct StmtNode {
    int32_t type;
    uint32_t weight;     // statements since the previous kept item
    uint32_t hits;       // value0; a switch gets 1 or 0 (reached) from the walk
    uint32_t false_hits; // value1
    const char *text;    // the item's text, owned by the caller
    uint32_t exepassed;  // set by the walk where execution passed this point
    StmtNode *prev;
    StmtNode *next;
    StmtNode *first_child;
    StmtNode *enclosing; // open block the node was added in; for a closing item, the block it closes
};

constexpr int32_t STACK_SIZE = 500;
constexpr size_t POOL_BLOCK = 1024; // nodes per block of the pool

// The nodes of the current tree, taken in order from blocks that are kept
// for the next tree: a function's items cost no allocation of their own.
struct NodePool {
    std::vector<std::unique_ptr<StmtNode[]>> blocks;
    size_t used = 0; // nodes handed out since the pool was emptied
};

struct StmtState {
    bool valid = true;             // no fault seen since the last function item
    StmtNode *root;                // the function node of the current tree
    StmtNode *stack[STACK_SIZE];   // open blocks, the function node at entry 0
    int32_t top = -1;              // index of the innermost open block, -1 when none
    StmtNode *current;             // node to which the next item is linked
    bool first_child;              // the next item becomes current's first child
    uint32_t prev_sc_count;        // sc_count of the previous kept item
    StmtNode *cursor;              // position of stmt_next_exepassed
    NodePool pool;                 // the nodes, kept for the trees to come
};
Lasting<StmtState> stmt_lasting;
StmtState &stmt = stmt_lasting.state;

StmtNode *new_node()
{
    size_t block = stmt.pool.used / POOL_BLOCK;
    if (block == stmt.pool.blocks.size()) stmt.pool.blocks.emplace_back(new StmtNode[POOL_BLOCK]);
    return &stmt.pool.blocks[block][stmt.pool.used++ % POOL_BLOCK];
}

bool is_kept(int32_t type)
{
    return (type >= 0 && type <= 6) || (type >= 10 && type <= 16) || (type >= 20 && type <= 25) ||
           (type >= 30 && type <= 35) || (type >= 40 && type <= 42) || type == 45 || type == 55 ||
           (type >= 60 && type <= 66) || (type >= 70 && type <= 74) || type == 85 ||
           (type >= 100 && type <= 104);
}

bool is_opener(int32_t type)
{
    return type == 4 || (type >= 20 && type <= 23) || (type >= 30 && type <= 33) ||
           (type >= 40 && type <= 42) || type == 60 || type == 61 || (type >= 63 && type <= 65) ||
           (type >= 70 && type <= 73) || (type >= 100 && type <= 104);
}

bool is_closing(int32_t type)
{
    return type >= 1 && type <= 6 && type != 4;
}

bool is_chain_link(int32_t type)
{
    return type == 20 || type == 21 || type == 30 || type == 31 || type == 40 || type == 70 ||
           type == 71;
}

bool is_chain_continuation(int32_t type)
{
    return type == 21 || type == 31 || type == 40 || type == 71;
}

bool is_chain_head(int32_t type)
{
    return type == 20 || type == 30 || type == 70;
}

bool is_break_target(int32_t type)
{
    return type == 22 || type == 23 || type == 32 || type == 33 || type == 41 || type == 42 ||
           type == 72 || type == 73 || (type >= 100 && type <= 104);
}

bool is_handler(int32_t type)
{
    return type >= 63 && type <= 65;
}

bool is_reported(int32_t type)
{
    return (type >= 1 && type <= 3) || type == 5 || type == 6 || type == 14 || type == 15 ||
           type == 45;
}

// Whether the node's own counters show that execution passed it; a missing
// node has none.
bool stmt_node_counted(const StmtNode *node)
{
    if (node == nullptr) return false;
    switch (node->type) {
    case 1: case 5: case 10: case 11: case 12: case 13: case 55: case 60: case 61: case 62:
    case 66: case 100: case 101: case 102: case 103: case 104:
        return node->hits > 0;
    case 20: case 22: case 23: case 24: case 30: case 32: case 33: case 34: case 70: case 72:
    case 73: case 74: case 85:
        return node->hits > 0 || node->false_hits > 0;
    default:
        return false;
    }
}

StmtNode *block_end_of(const StmtNode *block)
{
    for (StmtNode *child = block->first_child; child != nullptr; child = child->next) {
        if (child->type == 3) return child;
    }
    return nullptr;
}

void mark_block_end(const StmtNode *block)
{
    StmtNode *end = block_end_of(block);
    if (end != nullptr) end->exepassed = 1;
}

// The last node of the unbroken run of else_if and else links after link.
StmtNode *last_chain_link(StmtNode *link)
{
    while (link->next != nullptr && is_chain_continuation(link->next->type)) link = link->next;
    return link;
}

StmtNode *last_handler(StmtNode *handler)
{
    while (handler->next != nullptr && is_handler(handler->next->type)) handler = handler->next;
    return handler;
}

// The label and goto searches look at the whole tree from the root, and
// neither labels nor gotos change during a walk: one pass over the tree
// answers them all, in the pre-order in which a search would find them.
struct JumpIndex {
    bool built = false;
    std::unordered_set<std::string> executed_gotos;
    std::unordered_map<std::string, StmtNode *> first_labels;
};

void index_jumps(JumpIndex *index, StmtNode *node)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == 10 && node->hits > 0) index->executed_gotos.insert(node->text);
        if (node->type == 45) index->first_labels.emplace(node->text, node);
        index_jumps(index, node->first_child);
    }
}

void ensure_index(JumpIndex *index)
{
    if (index->built) return;
    index_jumps(index, stmt.root);
    index->built = true;
}

// The first label (45) with the text, from the root in pre-order, or none.
StmtNode *stmt_find_label(const char *label, JumpIndex *index)
{
    ensure_index(index);
    auto found = index->first_labels.find(label);
    return found != index->first_labels.end() ? found->second : nullptr;
}

// Whether a goto with hits > 0 names the label anywhere in the tree.
bool stmt_find_executed_goto(const char *label, JumpIndex *index)
{
    ensure_index(index);
    return index->executed_gotos.count(label) != 0;
}

// Marks what a break with hits > 0 leaves to; false when a plain break has no
// loop or switch around it.
bool mark_break_target(const StmtNode *brk, JumpIndex *index)
{
    if (brk->text[0] == '\0') {
        StmtNode *block = brk->enclosing;
        while (block != nullptr && !is_break_target(block->type)) block = block->enclosing;
        if (block == nullptr) return false;
        mark_block_end(block);
        return true;
    }
    StmtNode *label = stmt_find_label(brk->text, index);
    if (label == nullptr) return true;
    StmtNode *after = label->next;
    if (after == nullptr) return true;
    if (is_chain_head(after->type)) {
        mark_block_end(last_chain_link(after));
    } else if (is_break_target(after->type)) {
        mark_block_end(after);
    }
    return true;
}

// The marks of a block end in the block it closes; false when a try block is
// followed by something other than a handler.
bool mark_block_end_of_closed(StmtNode *end, bool executed)
{
    StmtNode *block = end->enclosing;
    int32_t type = block->type;
    if (is_chain_link(type)) {
        if (executed) mark_block_end(last_chain_link(block));
    } else if (type == 42) {
        if (executed) {
            end->exepassed = 1;
        } else if (end->exepassed == 0 && block->hits == 1) {
            bool has_default = false;
            for (StmtNode *child = block->first_child; child != nullptr; child = child->next) {
                if (child->type == 15 || child->type == 16) has_default = true;
            }
            if (!has_default && stmt_node_counted(block->next)) end->exepassed = 1;
        }
    } else if (type == 60 || type == 61) {
        StmtNode *handler = block->next;
        if (handler == nullptr) return true;
        if (!is_handler(handler->type)) return false;
        if (handler->hits > 0) end->exepassed = 1;
        StmtNode *last = last_handler(handler);
        if (stmt_node_counted(last->next)) mark_block_end(last);
    } else if (is_handler(type)) {
        if (block->next != nullptr && is_handler(block->next->type) && block->next->hits > 0) {
            end->exepassed = 1;
        }
        if (executed) mark_block_end(last_handler(block));
    }
    return true;
}

struct Walk {
    uint32_t hits = 0;
    uint32_t all = 0;
    bool executed = false;
    bool saved = false; // executed state at the start of the last lambda
    JumpIndex index;
};

void credit(Walk *walk, uint32_t all, bool hit, uint32_t hits)
{
    walk->all += all;
    if (hit) walk->hits += hits;
}

// Visits one node: credits its statements, changes the state and the marks,
// and tells where the walk goes next (none ends it). False stops the walk
// with nothing available.
bool visit(Walk *walk, StmtNode *node, StmtNode **next)
{
    const bool executed = walk->executed;
    const bool reached = executed || stmt_node_counted(node);
    const uint32_t w = node->weight;
    const bool counted = node->hits > 0 || node->false_hits > 0;
    *next = node->next;
    switch (node->type) {
    case 0:
        walk->executed = node->hits > 0;
        *next = node->first_child;
        break;
    case 1:
    case 2:
        credit(walk, w, reached, w);
        walk->executed = false;
        if (node->enclosing->next != nullptr && node->enclosing->next->hits > 0) {
            node->exepassed = 1;
        }
        *next = node->enclosing->next;
        break;
    case 3:
        credit(walk, w, executed, w);
        if (!mark_block_end_of_closed(node, executed)) return false;
        walk->executed = node->exepassed != 0;
        *next = node->enclosing->next;
        break;
    case 4:
        credit(walk, w, executed, w);
        walk->saved = executed;
        walk->executed = node->hits > 0;
        *next = node->first_child;
        break;
    case 5:
    case 6:
        credit(walk, w, reached, w);
        walk->executed = walk->saved;
        node->exepassed = walk->saved ? 1 : 0;
        *next = node->enclosing->next;
        break;
    case 10: case 11: case 13: case 62: case 66:
        credit(walk, w, reached, w);
        if (reached && node->hits == 0) walk->hits -= 1;
        walk->executed = false;
        break;
    case 12:
        credit(walk, w, reached, w);
        walk->executed = false;
        if (node->hits > 0 && !mark_break_target(node, &walk->index)) return false;
        break;
    case 14:
    case 15:
        credit(walk, w, executed, w);
        if (node->hits == 0 && executed) node->exepassed = 1;
        if (node->hits > 0) walk->executed = true;
        break;
    case 16:
        credit(walk, w, executed, w);
        if (node->hits > 0) {
            StmtNode *block = node->enclosing;
            while (block != nullptr && block->type != 42) block = block->enclosing;
            if (block != nullptr) mark_block_end(block);
        }
        break;
    case 20: case 22: case 23: case 30: case 32: case 33: case 70: case 72: case 73:
        credit(walk, w + 1, reached, w);
        if (counted) walk->hits += 1;
        walk->executed = node->hits > 0;
        if (node->false_hits > 0) mark_block_end(node);
        *next = node->first_child;
        break;
    case 21: case 31: case 71:
        credit(walk, w + 1, executed, w);
        if (counted) walk->hits += 1;
        walk->executed = node->hits > 0;
        if (node->false_hits > 0) mark_block_end(node);
        *next = node->first_child;
        break;
    case 24: case 34: case 74:
        credit(walk, w, reached, w);
        walk->executed = reached;
        if (node->false_hits > 0 && node->next != nullptr) node->next->exepassed = 1;
        break;
    case 25:
    case 35:
        credit(walk, w, executed, w);
        break;
    case 40: {
        // The predecessor check guarantees the previous link.
        bool else_taken = node->prev != nullptr && node->prev->false_hits != 0;
        credit(walk, w, else_taken, w);
        walk->executed = else_taken;
        *next = node->first_child;
        break;
    }
    case 41:
        credit(walk, w, executed, w);
        *next = node->first_child;
        break;
    case 42:
        credit(walk, w + 1, executed, w + 1);
        node->hits = executed ? 1 : 0;
        walk->executed = false;
        *next = node->first_child;
        break;
    case 45:
        credit(walk, w, executed, w);
        if (stmt_find_executed_goto(node->text, &walk->index)) {
            walk->executed = true;
            node->exepassed = 1;
        }
        break;
    case 55:
        credit(walk, w, reached, w);
        walk->executed = node->hits > 0;
        break;
    case 60:
    case 61:
        credit(walk, w + 1, reached, w);
        if (node->hits > 0) walk->hits += 1;
        walk->executed = node->hits > 0;
        *next = node->first_child;
        break;
    case 63: case 64: case 65:
        walk->executed = node->hits > 0;
        *next = node->first_child;
        break;
    case 85:
        credit(walk, w, reached, w);
        walk->executed = counted;
        break;
    case 100: case 101: case 102: case 103: case 104:
        credit(walk, w + 1, executed, 1);
        if (reached) walk->hits += w;
        walk->executed = node->hits > 0;
        if (reached) mark_block_end(node);
        *next = node->first_child;
        break;
    default:
        break;
    }
    return true;
}

// Forgets the tree; its nodes go back to the pool.
void stmt_free_tree()
{
    stmt.pool.used = 0;
    stmt.root = nullptr;
}

} // namespace

void stmt_add_item(int32_t type, uint32_t sc_count, uint32_t value0, uint32_t value1,
                   const char *text)
{
    if (!is_kept(type)) return;
    if (type != 0 && !stmt.valid) return;
    if (type != 0 && stmt.current == nullptr) {
        stmt.valid = false;
        return;
    }
    // A function item starts a new tree: the cursor pointed into the old one.
    if (type == 0) {
        stmt_free_tree();
        stmt.cursor = nullptr;
    }

    StmtNode *node = new_node();
    node->type = type;
    node->weight = 0;
    node->hits = value0;
    node->false_hits = value1;
    node->text = text != nullptr ? text : "";
    node->exepassed = 0;
    node->prev = node->next = node->first_child = node->enclosing = nullptr;

    if (type == 0) {
        stmt.valid = true;
        stmt.root = node;
        stmt.current = node;
        stmt.stack[0] = node;
        stmt.top = 0;
        stmt.first_child = true;
        stmt.prev_sc_count = sc_count;
        return;
    }
    node->weight = sc_count - stmt.prev_sc_count;
    stmt.prev_sc_count = sc_count;

    if (stmt.first_child) {
        stmt.current->first_child = node;
        stmt.first_child = false;
    } else {
        stmt.current->next = node;
        node->prev = stmt.current;
    }
    node->enclosing = stmt.top >= 0 ? stmt.stack[stmt.top] : nullptr;

    if (is_opener(type)) {
        stmt.first_child = true;
        if (stmt.top + 1 < STACK_SIZE) {
            stmt.top += 1;
            stmt.stack[stmt.top] = node;
        } else {
            stmt.valid = false;
        }
        int32_t before = node->prev != nullptr ? node->prev->type : -1;
        if (is_chain_continuation(type)) {
            if (node->prev == nullptr || !(before == 20 || before == 21 || before == 30 ||
                                           before == 31 || before == 70 || before == 71)) {
                stmt.valid = false;
            }
        } else if (is_handler(type)) {
            if (node->prev == nullptr || !(before == 60 || before == 61 || is_handler(before) ||
                                           before == 0)) {
                stmt.valid = false;
            }
        }
        stmt.current = node;
    } else if (is_closing(type)) {
        if ((type == 1 || type == 2) && sc_count == 0) stmt.valid = false;
        if (stmt.top < 0) {
            stmt.valid = false;
            stmt.current = node;
            return;
        }
        stmt.current = stmt.stack[stmt.top];
        stmt.top -= 1;
        const StmtNode *closed = node->enclosing;
        bool fits;
        if (type == 1 || type == 2) {
            fits = closed->type == 0;
        } else if (type == 5 || type == 6) {
            fits = closed->type == 4;
        } else {
            fits = is_opener(closed->type) && closed->type != 4;
        }
        if (!fits) stmt.valid = false;
    } else {
        stmt.current = node;
    }
}

void stmt_compute(uint32_t *hits, uint32_t *all)
{
    *hits = 0;
    *all = 0;
    stmt.cursor = stmt.root;
    if (!stmt.valid || stmt.root == nullptr) return;

    Walk walk;
    StmtNode *node = stmt.root;
    while (node != nullptr) {
        StmtNode *next = nullptr;
        if (!visit(&walk, node, &next)) return;
        node = next;
    }
    *hits = walk.hits;
    *all = walk.all;
}

int32_t stmt_next_exepassed()
{
    if (!stmt.valid) return 0;
    StmtNode *node = stmt.cursor;
    while (node != nullptr) {
        StmtNode *step = node->first_child;
        if (step == nullptr) step = node->next;
        if (step == nullptr) {
            if (node->enclosing == nullptr || node->enclosing->next == nullptr) return 0;
            step = node->enclosing->next;
        }
        node = step;
        stmt.cursor = node;
        if (is_reported(node->type)) return static_cast<int32_t>(node->exepassed);
    }
    return 0;
}

void stmt_reset()
{
    stmt_free_tree();
    stmt.valid = true;
    stmt.top = -1;
    stmt.current = nullptr;
    stmt.first_child = false;
    stmt.prev_sc_count = 0;
    stmt.cursor = nullptr;
}
