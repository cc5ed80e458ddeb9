/* util.h - small helpers of table.c and report.c */
#ifndef UTIL_H
#define UTIL_H

#include <string.h>

static inline int same_name(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

static inline int clamp(int value, int low, int high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

#endif
