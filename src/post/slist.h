// The generic singly linked list of item pointers: optional match function,
// one cursor, first and last nodes. A list owns its nodes, never its items.
#ifndef SLIST_H
#define SLIST_H

typedef int (*SListMatchFn)(const void *item, const void *key);

struct SListNode {
    SListNode *next;
    void *item;
};

struct SList {
    SListMatchFn match; // equality test; null compares items by identity
    SListNode *cursor;  // node of the last slist_first / slist_next
    SListNode *first;
    SListNode *last;
};

// Every operation accepts a null list.
SList *slist_new(SListMatchFn match);
int slist_append(SList *list, void *item);
void *slist_first(SList *list);
void *slist_next(SList *list);
void *slist_find(SList *list, const void *key);
void *slist_remove(SList *list, const void *key);
void slist_free(SList *list);

#endif
