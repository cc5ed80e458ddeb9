/* stock.h - declarations shared by the modules of the stock tool */
#ifndef STOCK_H
#define STOCK_H

#include <stdio.h>

#define NAME_MAX_LEN 31
#define TABLE_SIZE 64

enum command_kind { CMD_ADD, CMD_TAKE, CMD_LIST, CMD_SAVE, CMD_QUIT, CMD_BAD };

struct command {
    enum command_kind kind;
    char name[NAME_MAX_LEN + 1];
    int amount;
};

struct item {
    char name[NAME_MAX_LEN + 1];
    int count;
};

/* parse.c */
int parse_command(const char *line, struct command *cmd);

/* table.c */
int table_apply(const struct command *cmd);
int table_size(void);
const struct item *table_at(int index);

/* report.c */
void report_list(FILE *out);

/* save.c */
int save_table(const char *path);

#endif
