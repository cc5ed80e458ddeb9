/*
 * Keeps item pointers in append order, with nodes and the list taken from mem_alloc and given back
 * by mem_free. slist_first and slist_next walk the shared cursor, while slist_append and
 * slist_remove clear it, so a walk ends after either. Lookups use the list's match function, or
 * pointer identity without one.
 */
#include "slist.h"

#include "postutil.h"

SList *slist_new(SListMatchFn match)
{
    SList *list = static_cast<SList *>(mem_alloc(sizeof(SList)));
    list->match = match;
    list->cursor = nullptr;
    list->first = nullptr;
    list->last = nullptr;
    return list;
}

int slist_append(SList *list, void *item)
{
    if (list == nullptr) return 0;
    SListNode *node = static_cast<SListNode *>(mem_alloc(sizeof(SListNode)));
    node->next = nullptr;
    node->item = item;
    // Clearing the cursor means a walk in progress sees null at its next slist_next.
    list->cursor = nullptr;
    // An empty list has no last node, so the new node also becomes first.
    if (list->last != nullptr) {
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    return 1;
}

void *slist_first(SList *list)
{
    if (list == nullptr) return nullptr;
    list->cursor = list->first;
    return list->cursor != nullptr ? list->cursor->item : nullptr;
}

void *slist_next(SList *list)
{
    if (list == nullptr || list->cursor == nullptr) return nullptr;
    list->cursor = list->cursor->next;
    return list->cursor != nullptr ? list->cursor->item : nullptr;
}

namespace {

bool node_matches(const SList *list, const SListNode *node, const void *key)
{
    if (list->match != nullptr) return list->match(node->item, key) != 0;
    return node->item == key;
}

} // namespace

void *slist_find(SList *list, const void *key)
{
    if (list == nullptr) return nullptr;
    for (SListNode *node = list->first; node != nullptr; node = node->next) {
        if (node_matches(list, node, key)) return node->item;
    }
    return nullptr;
}

void *slist_remove(SList *list, const void *key)
{
    if (list == nullptr) return nullptr;
    // The removed node may be the cursor, so the walk is ended first.
    list->cursor = nullptr;
    SListNode *before = nullptr;
    for (SListNode *node = list->first; node != nullptr; before = node, node = node->next) {
        if (!node_matches(list, node, key)) continue;
        if (before != nullptr) {
            before->next = node->next;
        } else {
            list->first = node->next;
        }
        // Removing the tail makes its predecessor last; in a one-node list both first and last
        // become null.
        if (list->last == node) list->last = before;
        void *item = node->item;
        mem_free(node);
        return item;
    }
    return nullptr;
}

void slist_free(SList *list)
{
    if (list == nullptr) return;
    SListNode *node = list->first;
    while (node != nullptr) {
        SListNode *next = node->next;
        mem_free(node);
        node = next;
    }
    // Items are left to the caller.
    mem_free(list);
}
