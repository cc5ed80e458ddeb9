/*
 * Tests a singly linked list of caller-owned pointers, appended at the end, found by a match
 * function or else by pointer, and walked through one cursor kept in the list. Appending or
 * removing ends a walk, finding does not, and every call accepts a null list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "slist.h"

namespace {

// Match function for slist_new: nonzero where texts are equal, so equal texts at different
// addresses match.
int same_text(const void *item, const void *key)
{
    return std::strcmp(static_cast<const char *>(item), static_cast<const char *>(key)) == 0;
}

} // namespace

TEST(SList, EmptyListYieldsNothing)
{
    SList *list = slist_new(nullptr);
    EXPECT_EQ(slist_first(list), nullptr);
    EXPECT_EQ(slist_next(list), nullptr);
    EXPECT_EQ(slist_find(list, "x"), nullptr);
    EXPECT_EQ(slist_remove(list, "x"), nullptr);
    slist_free(list);
}

TEST(SList, MissingListIsAccepted)
{
    EXPECT_EQ(slist_append(nullptr, nullptr), 0);
    EXPECT_EQ(slist_first(nullptr), nullptr);
    EXPECT_EQ(slist_next(nullptr), nullptr);
    EXPECT_EQ(slist_find(nullptr, "x"), nullptr);
    EXPECT_EQ(slist_remove(nullptr, "x"), nullptr);
    slist_free(nullptr);
}

TEST(SList, RemovingTheMiddleKeepsOrderAndLast)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    SList *list = slist_new(nullptr);
    slist_append(list, a);
    slist_append(list, b);
    slist_append(list, c);
    // Removing b must relink a to c and leave last at c, so d lands after c.
    EXPECT_EQ(slist_remove(list, b), b);
    slist_append(list, d);
    EXPECT_EQ(slist_first(list), a);
    EXPECT_EQ(slist_next(list), c);
    EXPECT_EQ(slist_next(list), d);
    EXPECT_EQ(slist_next(list), nullptr);
    slist_free(list);
}

TEST(SList, RemovingTheOnlyItemEmptiesTheList)
{
    char a[] = "a", b[] = "b";
    SList *list = slist_new(nullptr);
    slist_append(list, a);
    EXPECT_EQ(slist_remove(list, a), a);
    // With the only item gone, first and last are both null, so the next append sets both.
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    slist_append(list, b);
    EXPECT_EQ(list->first, list->last);
    EXPECT_EQ(slist_first(list), b);
    slist_free(list);
}

TEST(SList, WithoutMatchFunctionOnlyTheSamePointerIsFound)
{
    char a[] = "x";
    char other[] = "x";
    SList *list = slist_new(nullptr);
    slist_append(list, a);
    EXPECT_EQ(slist_find(list, other), nullptr);
    EXPECT_EQ(slist_find(list, a), a);
    slist_free(list);

    SList *texts = slist_new(same_text);
    slist_append(texts, a);
    EXPECT_EQ(slist_find(texts, other), a);
    slist_free(texts);
}

TEST(SList, AppendAndRemoveEndAWalk)
{
    char a[] = "a", b[] = "b";
    SList *list = slist_new(nullptr);
    slist_append(list, a);
    slist_append(list, b);
    EXPECT_EQ(slist_first(list), a);
    // Even a remove that finds nothing ends the walk, as does the append below.
    EXPECT_EQ(slist_remove(list, "nothing"), nullptr);
    EXPECT_EQ(slist_next(list), nullptr);
    EXPECT_EQ(slist_first(list), a);
    slist_append(list, a);
    EXPECT_EQ(slist_next(list), nullptr);
    slist_free(list);
}

TEST(SList, FindDoesNotMoveTheCursor)
{
    char a[] = "a", b[] = "b", c[] = "c";
    SList *list = slist_new(nullptr);
    slist_append(list, a);
    slist_append(list, b);
    slist_append(list, c);
    EXPECT_EQ(slist_first(list), a);
    // Find walks on its own, so next still returns b after first returned a.
    EXPECT_EQ(slist_find(list, c), c);
    EXPECT_EQ(slist_next(list), b);
    slist_free(list);
}
