// The text rules the component, the host program and the fuzz targets share: strict UTF-8
// at the edges of each sequence length, and the file names Windows takes as devices.
#include <gtest/gtest.h>

#include <string>

#include "file_names.h"
#include "strict_utf8.h"

namespace {

// The accepted rows hold the first and last code points around each change of length: U+0080 and
// U+07FF in two bytes, U+0800 in three, U+10000 and U+10FFFF in four. U+D7FF and U+E000 are the
// neighbours of the surrogate gap.
TEST(StrictUtf8, TakesEachSequenceUpToItsEdgesAndCountsCharacters) {
    const struct {
        // Carries its own length, so the row with a zero byte reaches the check as three bytes
        // instead of ending at "a".
        std::string text;
        bool strict;
        std::size_t characters;
    } cases[] = {
        {"", true, 0},
        {std::string("a\0b", 3), true, 3},  // a zero byte is a character; callers refuse it
        {"\xC2\x80\xDF\xBF", true, 2},
        {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", true, 3},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, 2},
        {"\xC0\xAF", false, 0},          // overlong '/'
        {"\xE0\x9F\xBF", false, 0},      // overlong below U+0800
        {"\xF0\x8F\xBF\xBF", false, 0},  // overlong below U+10000
        {"\xED\xA0\x80", false, 0},      // a surrogate
        {"\xF4\x90\x80\x80", false, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false, 0},
        {"\xE6\x9B", false, 0},  // cut short
        {"\x80", false, 0},      // a continuation byte alone
        {"\xC3(", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // No row expects 99, so accepting a text without storing its count fails, even for the
        // empty text.
        std::size_t characters = 99;
        EXPECT_EQ(host::strict_utf8(c.text.data(), c.text.size(), &characters), c.strict);
        EXPECT_EQ(host::valid_utf8(c.text), c.strict);
        // The zeros in the refused rows are only fillers: the count is not compared after a
        // refusal.
        if (c.strict) {
            EXPECT_EQ(characters, c.characters);
        }
    }
}

TEST(WindowsDeviceName, GoesByTheNameBeforeTheFirstDot) {
    // U+00B9 and U+00B3, superscript one and three, count as port digits, and the space left in
    // "nul " before the dot does not hide the device.
    for (const char* device : {"CON", "con.wav", "nul .take.wav", "Aux", "CONIN$", "conout$.x",
                               "PRN", "COM1", "lpt9.txt", "COM\xC2\xB9", "lpt\xC2\xB3.wav"})
        EXPECT_TRUE(host::windows_device_name(device)) << device;
    // Near misses: no digit, two digits, U+00B4 which is no superscript digit, and a device name
    // that stands only after the first dot.
    for (const char* file : {"", "CONSOLE", "COM", "COM10", "LPT.wav", "nul_take.wav",
                             "take.aux.wav", "COM\xC2\xB4", "COMx"})
        EXPECT_FALSE(host::windows_device_name(file)) << file;
}

TEST(PathFileName, IsWhatFollowsTheLastSeparator) {
    EXPECT_EQ(host::path_file_name(std::string("C:\\m\\a.wav")), "a.wav");
    EXPECT_EQ(host::path_file_name(std::string("a/b\\c/d.twav")), "d.twav");
    EXPECT_EQ(host::path_file_name(std::string("song.wav")), "song.wav");
    EXPECT_EQ(host::path_file_name(std::string("C:\\m\\")), "");
    // The wide form must also take whichever separator comes last, here a slash after a backslash.
    EXPECT_EQ(host::path_file_name(std::wstring(L"C:\\m/\u66F2.wav")), L"\u66F2.wav");
}

TEST(FullWindowsPath, IsADriveAndARootOrAServer) {
    const struct {
        const char* path;
        // False for "C:in_x.dll", which depends on the drive's current directory, and for
        // "\p\in_x.dll", which depends on the current drive.
        bool full;
    } rows[] = {
        {"C:\\p\\in_x.dll", true},
        {"z:/p/in_x.dll", true},
        {"\\\\server\\share\\x", true},
        {"\\\\?\\C:\\x", true},
        {"C:in_x.dll", false},
        {"C:", false},
        {"\\p\\in_x.dll", false},
        {"p\\in_x.dll", false},
        {"1:\\x", false},
        {"/work/p/in_x.dll", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(host::full_windows_path(std::string(row.path)), row.full) << row.path;
        // Widening byte by byte is enough because every row is plain ASCII.
        std::wstring wide(row.path, row.path + std::char_traits<char>::length(row.path));
        EXPECT_EQ(host::full_windows_path(wide), row.full) << row.path;
    }
}

}  // namespace
