/* save.c - writes the stock table as a script that rebuilds it */
#include <stdio.h>
#include "stock.h"

static int save_item(FILE *out, const struct item *it)
{
    return fprintf(out, "add %s %d\n", it->name, it->count) < 0;
}

int save_table(const char *path)
{
    FILE *out = fopen(path, "w");
    int i;
    int failed = 0;

    if (out == NULL) {
        perror(path);
        return -1;
    }
    for (i = 0; i < table_size(); i++)
        failed |= save_item(out, table_at(i));
    if (fclose(out) != 0)
        failed = 1;
    return failed ? -1 : 0;
}
