/* parse.c - reads one command line of the stock tool */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include "stock.h"

/* Indexed by enum command_kind: kind_of returns the position of the match as the kind, so this
   order must stay that of CMD_ADD to CMD_QUIT. */
static const char *const names[] = { "add", "take", "list", "save", "quit" };

static const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

/* Copies at most size - 1 characters and always ends word; a longer word is cut but still skipped
   whole, so the next read starts after it. */
static const char *read_word(const char *p, char *word, int size)
{
    int n = 0;

    while (*p != '\0' && !isspace((unsigned char)*p)) {
        if (n < size - 1)
            word[n++] = *p;
        p++;
    }
    word[n] = '\0';
    return p;
}

static enum command_kind kind_of(const char *word)
{
    int k;

    for (k = 0; k < CMD_BAD; k++)
        if (strcmp(word, names[k]) == 0)
            return (enum command_kind)k;
    return CMD_BAD;
}

/* "add bolt 5" gives CMD_ADD, name "bolt", amount 5; atoi reads 0 from a missing or non-numeric
   amount, so "add bolt" fails. An unknown first word gives CMD_BAD with result 0. */
int parse_command(const char *line, struct command *cmd)
{
    char word[NAME_MAX_LEN + 1];

    line = read_word(skip_blanks(line), word, sizeof word);
    cmd->kind = kind_of(word);
    line = read_word(skip_blanks(line), cmd->name, sizeof cmd->name);
    cmd->amount = atoi(skip_blanks(line));
    if ((cmd->kind == CMD_ADD || cmd->kind == CMD_TAKE) && cmd->amount <= 0)
        return -1;
    if (cmd->kind == CMD_SAVE && cmd->name[0] == '\0')
        return -1;
    return 0;
}
