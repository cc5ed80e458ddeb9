/* report.c - prints the stock table */
#include <stdio.h>
#include "stock.h"
#include "util.h"

void report_list(FILE *out)
{
    int i;
    int total = 0;

    for (i = 0; i < table_size(); i++) {
        const struct item *it = table_at(i);

        /* Items taken down to zero stay in the table; the list skips them. */
        if (it->count == 0)
            continue;
        fprintf(out, "%-31s %5d\n", it->name, it->count);
        total += it->count;
    }
    /* The total is capped at 99999 to fit the five-digit column. */
    fprintf(out, "%-31s %5d\n", "total", clamp(total, 0, 99999));
}
