/* main.c - stock: keeps a small stock table from a script of commands */
#include <stdio.h>
#include <string.h>
#include "stock.h"

static void usage(const char *program)
{
    fprintf(stderr, "usage: %s [script]\n", program);
}

/* Returns 1 for a line that cannot be parsed or whose command fails, -1 for quit, 0 otherwise;
   main counts the 1s and stops at -1. */
static int run_line(char *line, int number)
{
    struct command cmd;

    /* Cuts the newline that fgets keeps, so the last word and the error message end at the text. */
    line[strcspn(line, "\n")] = '\0';
    if (parse_command(line, &cmd) != 0 || cmd.kind == CMD_BAD) {
        fprintf(stderr, "line %d: cannot read \"%s\"\n", number, line);
        return 1;
    }
    if (cmd.kind == CMD_QUIT)
        return -1;
    return table_apply(&cmd) != 0;
}

int main(int argc, char **argv)
{
    FILE *in = stdin;
    char line[256];
    int number = 0;
    int errors = 0;
    int rc = 0;

    if (argc > 2) {
        usage(argv[0]);
        return 2;
    }
    if (argc == 2 && (in = fopen(argv[1], "r")) == NULL) {
        perror(argv[1]);
        return 2;
    }
    /* An error line does not stop the loop; it only makes the exit status 1. */
    while (rc >= 0 && fgets(line, sizeof line, in) != NULL) {
        rc = run_line(line, ++number);
        if (rc > 0)
            errors++;
    }
    if (in != stdin)
        fclose(in);
    return errors ? 1 : 0;
}
