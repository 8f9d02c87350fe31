/*
 * Checks the sizes of the two plug-in records and that a plain window can be created.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "winamp_records.h"

TEST(Records, Sizes) {
    EXPECT_EQ(sizeof(In_Module), 152u);
    EXPECT_EQ(sizeof(Out_Module), 80u);
    HWND w = CreateWindowExA(0, "STATIC", "x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
}
