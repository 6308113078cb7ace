/*
 * Table-driven check of lastPathComponent: only '/' separates components, so a trailing slash or a
 * lone slash gives an empty name and a backslash stays inside the name.
 */
#include "common/path_parts.h"

#include <gtest/gtest.h>

TEST(PathParts, LastComponent) {
    const struct {
        const char* path;
        const char* last;
    } cases[] = {
        {"/home/user/song.mp3", "song.mp3"},
        {"song.mp3", "song.mp3"},
        {"dir/", ""},
        {"/", ""},
        {"", ""},
        {"a\\b.txt", "a\\b.txt"},  // a backslash is part of a name here
        {"../x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::lastPathComponent(c.path), c.last) << c.path;
}
