/* table.c - the stock table: find, add and take items */
#include <string.h>
#include "stock.h"
#include "util.h"

/* Slots 0 to used - 1 hold items; the rest are unused. */
static struct item items[TABLE_SIZE];
static int used;

/* Returns the index of name, or used when it is absent, which add takes as the slot for a new
   item. */
static int find(const char *name)
{
    int i;

    for (i = 0; i < used; i++) {
        if (same_name(items[i].name, name))
            break;
    }
    return i;
}

static int add(const char *name, int amount)
{
    int i = find(name);

    if (i == used) {
        /* Once 64 distinct names are held, a new name fails with -1. */
        if (used == TABLE_SIZE)
            return -1;
        strcpy(items[i].name, name);
        items[i].count = 0;
        used++;
    }
    /* Counts stay within 0..9999: 9990 plus 20 gives 9999. */
    items[i].count = clamp(items[i].count + amount, 0, 9999);
    return 0;
}

/* Returns the amount taken: 0 when none is left, the remainder when fewer are left than asked, -1
   when the name is unknown. */
static int take(const char *name, int amount)
{
    int i = find(name);

    if (i == used)
        goto missing;
    if (items[i].count == 0) {
        fprintf(stderr, "%s: none left\n", name);
        return 0;
    } else if (items[i].count < amount) {
        fprintf(stderr, "%s: only %d left\n", name, items[i].count);
        amount = items[i].count;
    } else {
        amount = clamp(amount, 0, items[i].count);
    }
    items[i].count -= amount;
    return amount;

missing:
    fprintf(stderr, "%s: not in stock\n", name);
    return -1;
}

int table_apply(const struct command *cmd)
{
    switch (cmd->kind) {
    case CMD_ADD:
        return add(cmd->name, cmd->amount);
    case CMD_TAKE:
        /* Taking from an empty or short item is not an error; only an unknown name is. */
        if (take(cmd->name, cmd->amount) < 0)
            return -1;
        break;
    case CMD_LIST:
        report_list(stdout);
        break;
    case CMD_SAVE:
        return save_table(cmd->name);
    default:
        return -1;
    }
    return 0;
}

int table_size(void)
{
    return used;
}

const struct item *table_at(int index)
{
    return &items[index];
}
