// The UTF-8 system-call layer against real Win32 (Wine): names outside the ANSI code page
// through every call that takes a path, windows and their user data, dialog texts and the
// list-view messages that must pass unchanged, upper-casing and comparison.
#include "utf8_api.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "utf8_buffer.h"

namespace {

// Names the ANSI code page (1252 here) cannot hold: Cyrillic with CJK, a Latin letter
// outside cp1252, and a character beyond the BMP (a surrogate pair in UTF-16).
const char* const non_ansi_names[] = {
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82_\xE4\xB8\x96\xE7\x95\x8C",  // Привет_世界
    "\xC5\x81\xC3\xB3\x64\xC5\xBA",                                               // Łódź
    "clef_\xF0\x9D\x84\x9E",                                                      // clef_𝄞
};

// GetTempPathW ends its result with a backslash, which is why SetUp can append the folder name
// directly. MAX_PATH + 1 characters is the longest path the call returns.
std::string temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    return u8::narrow(buffer);
}

// A fresh folder under the temporary folder whose own name is outside the ANSI code page.
class non_ansi_folder : public ::testing::Test {
protected:
    // The process id keeps concurrent runs apart, but tests in one process reuse the same folder
    // name. CreateDirectoryW fails on an existing folder, so each test depends on the TearDown
    // before it having removed everything. The folder is made with the plain wide call, so of the
    // layer only the text conversions are involved here.
    void SetUp() override {
        dir_ = temp_folder() + "sdk_\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0_" +
               std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(u8::widen(dir_.c_str()).c_str(), nullptr));
    }
    // RemoveDirectoryW takes only an empty folder, so the files go first. The pattern also yields
    // "." and "..", on which DeleteFileW simply fails. The search handle is closed before the
    // folder is removed. Subfolders are not handled, so tests should create plain files only.
    void TearDown() override {
        WIN32_FIND_DATAW data;
        std::wstring wdir = u8::widen(dir_.c_str());
        HANDLE h = FindFirstFileW((wdir + L"\\*").c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((wdir + L"\\" + data.cFileName).c_str());
            } while (FindNextFileW(h, &data));
            FindClose(h);
        }
        RemoveDirectoryW(wdir.c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "\\" + name; }
    // Creates the file through the layer under test, so a test using it also exercises
    // u8::create_file. CREATE_ALWAYS empties a file that already exists. A short write counts as
    // failure, and the handle is closed before the result is judged.
    static bool write_file(const std::string& path, const std::string& data) {
        HANDLE h = u8::create_file(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
        CloseHandle(h);
        return ok && written == data.size();
    }
    // Collects matches into a set, so the order the file system reports them in does not matter. A
    // null enumerator means no match and gives an empty set. The loop reads before it advances
    // because the enumerator already stands on the first entry; calling next() first would lose
    // that name.
    std::set<std::string> find_all(const std::string& pattern) const {
        std::set<std::string> names;
        u8::find_enumerator* e = u8::find_first_file(path(pattern).c_str());
        if (!e) return names;
        do {
            names.insert(e->get_name());
        } while (e->next());
        u8::close_find(e);
        return names;
    }

    std::string dir_;
};

// Takes each name through create, search and delete by way of the layer, and checks the outcome on
// disk with GetFileAttributesW, so an error made the same way in two layer calls cannot hide
// itself.
TEST_F(non_ansi_folder, EveryPathCallKeepsNamesOutsideTheAnsiCodePage) {
    for (const char* base : non_ansi_names) {
        SCOPED_TRACE(base);
        std::string name = std::string(base) + ".txt";
        ASSERT_TRUE(write_file(path(name), "payload"));

        // The wide call sees exactly the name we meant, not a best-fit look-alike.
        std::wstring wide = u8::widen(path(name).c_str());
        EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
        // Comparing with a one-element set demands both a single match and a name that returns
        // from UTF-16 to the very same UTF-8 bytes.
        EXPECT_EQ(find_all(std::string(base) + "*"), std::set<std::string>{name});

        EXPECT_TRUE(u8::delete_file(path(name).c_str()));
        EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
        // A search without matches answers null rather than an empty enumerator, so there is
        // nothing to close.
        EXPECT_EQ(u8::find_first_file(path(std::string(base) + "*").c_str()), nullptr);
    }
}

TEST_F(non_ansi_folder, EnumeratorStartsOnTheFirstEntryAndWalksEveryMatch) {
    const std::set<std::string> wanted = {"in_a.dll",
                                          std::string("in_") + non_ansi_names[0] + ".dll",
                                          std::string("in_") + non_ansi_names[2] + ".dll"};
    for (const std::string& name : wanted) ASSERT_TRUE(write_file(path(name), "x"));
    // Two near misses: this one has the right extension but lacks the "in_" prefix, the next has
    // the prefix but the wrong extension.
    ASSERT_TRUE(write_file(path("other.dll"), "x"));
    ASSERT_TRUE(write_file(path("in_b.txt"), "x"));

    u8::find_enumerator* e = u8::find_first_file(path("in_*.dll").c_str());
    ASSERT_NE(e, nullptr);
    std::set<std::string> seen;
    seen.insert(e->get_name());  // standing on the first entry before any next()
    while (e->next() == 1) seen.insert(e->get_name());
    // Calling next() again after the end must keep answering 0 instead of failing or starting
    // over.
    EXPECT_EQ(e->next(), 0);
    e->destroy(1);
    EXPECT_EQ(seen, wanted);

    EXPECT_EQ(u8::find_first_file(path("nothing_*.dll").c_str()), nullptr);
}

TEST_F(non_ansi_folder, CreateFileFailsWithInvalidHandleAndOpensExistingForReading) {
    std::string name = path(std::string(non_ansi_names[1]) + ".bin");
    // Runs before the file exists. Failure must be INVALID_HANDLE_VALUE, which is not null, so
    // callers that test for null would miss it.
    EXPECT_EQ(u8::create_file(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write_file(name, "abc"));
    HANDLE h = u8::create_file(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    // ReadFile adds no terminator, so the string is built from the byte count.
    EXPECT_EQ(std::string(buffer, got), "abc");
    // The handle shares reading only, so DeleteFileW in TearDown would fail while it stayed open.
    CloseHandle(h);
    EXPECT_FALSE(u8::delete_file(path("missing.bin").c_str()));
}

TEST_F(non_ansi_folder, LoadLibraryLoadsAModuleCopiedUnderANonAnsiName) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring probe(exe);
    probe.resize(probe.find_last_of(L'\\') + 1);
    probe += L"sdk_probe.dll";
    std::string copy = path(std::string(non_ansi_names[0]) + "_" + non_ansi_names[2] + ".dll");
    ASSERT_TRUE(CopyFileW(probe.c_str(), u8::widen(copy.c_str()).c_str(), FALSE));

    HMODULE module = u8::load_library(copy.c_str());
    ASSERT_NE(module, nullptr);
    auto fn = reinterpret_cast<int (*)()>(GetProcAddress(module, "sdk_probe"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 4242);
    // Asks the loader which file it mapped. The value 4242 alone would not tell the copy from the
    // original probe next to the executable.
    wchar_t loaded[MAX_PATH];
    GetModuleFileNameW(module, loaded, MAX_PATH);
    EXPECT_EQ(u8::narrow(loaded), copy);
    // Windows will not delete a DLL while it is mapped, so the module is released before TearDown
    // clears the folder.
    FreeLibrary(module);

    EXPECT_EQ(u8::load_library(path("absent.dll").c_str()), nullptr);
}

// GetTempPathW looks at TMP first, so pointing that variable at the fixture's folder forces a
// result outside the ANSI code page.
TEST_F(non_ansi_folder, TempPathComesBackInUtf8) {
    wchar_t saved[MAX_PATH];
    DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", u8::widen(dir_.c_str()).c_str()));
    // Starts with old content so that the final comparison also proves the text is replaced, not
    // appended to.
    host::utf8_buffer out("stale");
    bool ok = u8::get_temp_path(&out);
    // Restored before the assertion, which would leave the function on failure and let later tests
    // build their folders from the changed TMP. A null value deletes the variable, matching the
    // case where it was not set.
    SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(out.text(), (dir_ + "\\").c_str());
}

// ---- Windows ------------------------------------------------------------------------

// The class's procedure goes through the layer the way the component's wrapper window does.
LRESULT CALLBACK user_data_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE arrives while the window is still being created and carries the last argument of
    // the create call. Storing it here makes it available to the messages that follow. The message
    // must still reach the default procedure, since a zero answer would abort creation.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        u8::set_window_long(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return u8::def_window_proc(window, message, wparam, lparam);
}

TEST(utf8_windows, CreateWindowCarriesTitleAndUserDataAndUnregisterEndsTheClass) {
    const char class_name[] = "sdk_\xD0\xBE\xD0\xBA\xD0\xBD\xD0\xBE_\xE7\xAA\x97";  // sdk_окно_窗
    const char title[] =
        "\xD0\x97\xD0\xB0\xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE\xD0\xBA \xF0\x9D\x84\x9E";
    HINSTANCE instance = GetModuleHandleW(nullptr);
    std::wstring wclass = u8::widen(class_name);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = user_data_proc;
    wc.hInstance = instance;
    wc.lpszClassName = wclass.c_str();
    ASSERT_NE(RegisterClassExW(&wc), 0);

    // Only the address matters: it is the creation parameter that user_data_proc stores and the
    // test reads back.
    int marker = 0;
    HWND window = u8::create_window_ex(0, class_name, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                       nullptr, instance, &marker);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(u8::get_window_long(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&marker));
    wchar_t shown[64];
    GetWindowTextW(window, shown, 64);
    EXPECT_EQ(u8::narrow(shown), title);

    // SetWindowLong answers the previous value; GetWindowLong then gives the new one.
    EXPECT_EQ(u8::set_window_long(window, GWLP_USERDATA, 1234),
              reinterpret_cast<LONG_PTR>(&marker));
    EXPECT_EQ(u8::get_window_long(window, GWLP_USERDATA), 1234);
    // GetWindowTextLengthW reaches the same default procedure by way of user_data_proc, so this
    // compares a direct call with the message route.
    EXPECT_EQ(u8::def_window_proc(window, WM_GETTEXTLENGTH, 0, 0), GetWindowTextLengthW(window));
    // A class cannot be unregistered while one of its windows exists, so the window goes first.
    // Afterwards, creating by that name and unregistering a second time must both fail.
    DestroyWindow(window);

    EXPECT_TRUE(u8::unregister_class(class_name, instance));
    EXPECT_EQ(u8::create_window_ex(0, class_name, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                   nullptr, instance, nullptr),
              nullptr);
    EXPECT_FALSE(u8::unregister_class(class_name, instance));
}

// A class registered with the ANSI call, as plug-in-facing windows are: its messages carry
// ANSI texts, which the layer's default procedure must read as such.
LRESULT CALLBACK ansi_class_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return u8::def_window_proc(window, message, wparam, lparam);
}

TEST(utf8_windows, DefaultProcedureOfAnAnsiClassKeepsItsTexts) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ansi_class_proc;
    wc.hInstance = instance;
    wc.lpszClassName = "sdk_ansi_class";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    HWND window = u8::create_window_ex(0, "sdk_ansi_class", "Winamp wrapper", WS_OVERLAPPED, 0, 0,
                                       10, 10, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(window, nullptr);
    // Whether a window is Unicode follows from how its class was registered, not from which call
    // created it. The rest of the test has meaning only if this one is ANSI.
    ASSERT_FALSE(IsWindowUnicode(window));
    wchar_t shown[64] = {};
    GetWindowTextW(window, shown, 64);
    EXPECT_STREQ(shown, L"Winamp wrapper");
    char ansi[64] = {};
    // Six letters, a space and seven letters make 14, without the terminator. UTF-16 text mistaken
    // for ANSI would end at the zero byte after "W".
    EXPECT_EQ(GetWindowTextA(window, ansi, sizeof ansi), 14);
    EXPECT_STREQ(ansi, "Winamp wrapper");

    // "\xE9t\xE9" is "été" in cp1252, the code page of these tests.
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("\xE9t\xE9"));
    GetWindowTextW(window, shown, 64);
    EXPECT_STREQ(shown, L"\x00E9t\x00E9");
    // Three bytes, one per character in cp1252; the same word in UTF-8 would take five.
    EXPECT_EQ(SendMessageA(window, WM_GETTEXT, sizeof ansi, reinterpret_cast<LPARAM>(ansi)), 3);
    EXPECT_STREQ(ansi, "\xE9t\xE9");
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA("sdk_ansi_class", instance));
}

// A parent with an edit control (id 100) and a report-view list view (id 101).
class dialog_items : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the list-view class, without which creating WC_LISTVIEWW below would fail.
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        parent_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // For a child window the menu argument carries the control id, here 100, by which the
        // dialog-item calls find it.
        ASSERT_NE(CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 100, 20, parent_,
                                  reinterpret_cast<HMENU>(100), nullptr, nullptr),
                  nullptr);
        ASSERT_NE(CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | LVS_REPORT, 0, 30, 200, 100,
                                  parent_, reinterpret_cast<HMENU>(101), nullptr, nullptr),
                  nullptr);
    }
    // Runs even when SetUp stopped at an assertion, hence the null check. Destroying the parent
    // destroys its child controls too.
    void TearDown() override {
        if (parent_) DestroyWindow(parent_);
    }
    HWND parent_ = nullptr;
};

TEST_F(dialog_items, TextGoesInAndComesOutAsUtf8CutOnACharacterBoundary) {
    const char text[] = "\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\x96";  // "При 世": 2+2+2+1+3 bytes
    ASSERT_TRUE(u8::set_dlg_item_text(parent_, 100, text));
    wchar_t shown[32];
    GetDlgItemTextW(parent_, 100, shown, 32);
    EXPECT_EQ(u8::narrow(shown), text);

    // The length is in UTF-8 bytes: 10 for this text, where UTF-16 would count 5 units.
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 100, WM_GETTEXTLENGTH, 0, 0), 10);
    char whole[32];
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 100, WM_GETTEXT, sizeof whole,
                                        reinterpret_cast<LPARAM>(whole)),
              10);
    EXPECT_STREQ(whole, text);
    // Room for 8 bytes and the terminator: the 3-byte 世 does not fit, so it is left out.
    char cut[9];
    // The answer is the number of bytes actually copied: 7, neither the 8 that had room nor the
    // full 10.
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 100, WM_GETTEXT, sizeof cut,
                                        reinterpret_cast<LPARAM>(cut)),
              7);
    EXPECT_STREQ(cut, "\xD0\x9F\xD1\x80\xD0\xB8 ");

    const char other[] = "\xC5\x81\xC3\xB3\x64\xC5\xBA";
    EXPECT_TRUE(
        u8::send_dlg_item_message(parent_, 100, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(other)));
    GetDlgItemTextW(parent_, 100, shown, 32);
    EXPECT_EQ(u8::narrow(shown), other);
}

// Inserts through the layer with ANSI structures, then reads the item both as wide and as ANSI
// text. The wide read shows that the control itself decoded the bytes by code page; the ANSI read
// shows that they return unaltered.
TEST_F(dialog_items, AnsiListViewMessagesReachTheControlUnchanged) {
    // "été" in cp1252: read as UTF-8 these bytes would be invalid and come back as U+FFFD.
    char ansi_text[] = "\xE9t\xE9";
    char header[] = "Name";
    LVCOLUMNA column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 100;
    column.pszText = header;
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 101, LVM_INSERTCOLUMNA, 0,
                                        reinterpret_cast<LPARAM>(&column)),
              0);
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.pszText = ansi_text;
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 101, LVM_INSERTITEMA, 0,
                                        reinterpret_cast<LPARAM>(&item)),
              0);
    // Messages without text must pass through as well, with their result intact.
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 101, LVM_GETITEMCOUNT, 0, 0), 1);

    HWND list = GetDlgItem(parent_, 101);
    wchar_t wide[16] = {};
    LVITEMW wide_item = {};
    wide_item.pszText = wide;
    wide_item.cchTextMax = 16;
    SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&wide_item));
    EXPECT_STREQ(wide, L"\x00E9t\x00E9");

    char back[16] = {};
    LVITEMA back_item = {};
    back_item.pszText = back;
    back_item.cchTextMax = sizeof back;
    EXPECT_EQ(u8::send_dlg_item_message(parent_, 101, LVM_GETITEMTEXTA, 0,
                                        reinterpret_cast<LPARAM>(&back_item)),
              3);
    EXPECT_STREQ(back, ansi_text);
}

// ---- Text ---------------------------------------------------------------------------

struct upper_case {
    const char* text;
    // Upper limit on how much of the text is read; ~0u leaves the terminator to end it.
    unsigned length;
    const char* appended;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// upper_case. The cast shows ~0u as -1 in test names and failure messages.
void PrintTo(const upper_case& c, std::ostream* os) {
    *os << '"' << c.text << "\" length " << static_cast<int>(c.length);
}

class append_upper_cases : public ::testing::TestWithParam<upper_case> {};

TEST_P(append_upper_cases, AppendsTheUpperCaseForm) {
    // The prefix must survive, which shows that append_upper adds to the buffer and leaves its
    // earlier content alone.
    host::utf8_buffer out("x:");
    u8::append_upper(&out, GetParam().text, GetParam().length);
    EXPECT_EQ(std::string(out.text()), std::string("x:") + GetParam().appended);
}

// A hex escape swallows every hex digit after it, so a letter such as "a" or "d" directly behind
// one is itself written as an escape, for example \x61. With limit 4, "flac-extra" gives FLAC;
// with limit 5, "ab\0cd" still stops after two letters.
INSTANTIATE_TEST_SUITE_P(
    utf8_text, append_upper_cases,
    ::testing::Values(upper_case{"mp3", ~0u, "MP3"},
                      upper_case{"\xC3\xB1\x61nd\xC3\xBA", ~0u, "\xC3\x91\x41ND\xC3\x9A"},  // ñandú
                      upper_case{"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", ~0u,
                                 "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"},  // ПРИВЕТ
                      upper_case{"\xC5\x82\xC3\xB3\x64\xC5\xBA", ~0u,
                                 "\xC5\x81\xC3\x93\x44\xC5\xB9"},  // łódź -> ŁÓDŹ
                      upper_case{"\xE4\xB8\x96 \xF0\x9D\x84\x9E", ~0u,
                                 "\xE4\xB8\x96 \xF0\x9D\x84\x9E"},  // no case: kept
                      upper_case{"flac-extra", 4, "FLAC"},          // length bounds it
                      upper_case{"ab\0cd", 5, "AB"},                // never past a NUL
                      upper_case{"", ~0u, ""}));

struct compare_case {
    const char* a;
    const char* b;
    int sign;
};

void PrintTo(const compare_case& c, std::ostream* os) {
    *os << '"' << c.a << "\" vs \"" << c.b << '"';
}

class strcmp_cases : public ::testing::TestWithParam<compare_case> {};

TEST_P(strcmp_cases, GivesTheSignOfTheFirstDifferingCodePoint) {
    int r = u8::strcmp(GetParam().a, GetParam().b);
    // Reduces the result to -1, 0 or 1, because only its sign is promised: 57 becomes 1 - 0 = 1,
    // and -3 becomes 0 - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
}

// Two cases pin down the ordering. The first byte of é, 0xC3, is 195 unsigned and above "z" at
// 122, but negative as a signed char. U+1D11E starts with 0xF0 in UTF-8, above 0xEF, while its
// UTF-16 surrogate 0xD834 would sort below 0xFFFD.
INSTANTIATE_TEST_SUITE_P(
    utf8_text, strcmp_cases,
    ::testing::Values(compare_case{"C:\\\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0",
                                   "C:\\\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", 0},
                      compare_case{"", "", 0}, compare_case{"C:\\a", "C:\\A", 1},  // case matters
                      compare_case{"abc", "abcd", -1},
                      compare_case{"\xC3\xA9", "z", 1},  // é above z: unsigned bytes
                      compare_case{"\xEF\xBF\xBD", "\xF0\x9D\x84\x9E", -1}));  // U+FFFD < U+1D11E

TEST(utf8_text, InvalidUtf8BecomesReplacementCharacters) {
    // The literals are split because "b" is a hex digit and would otherwise join the escape. The
    // bad byte becomes one U+FFFD and its neighbours survive.
    EXPECT_EQ(u8::widen("a\xFF"
                        "b"),
              L"a\xFFFD"
              L"b");
    EXPECT_EQ(u8::narrow(L"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
    // Null is accepted and treated as empty text.
    EXPECT_EQ(u8::widen(nullptr), L"");
}

// ---- Folder picker ------------------------------------------------------------------

int fake_picker(HWND owner, const char* title, host::utf8_string* out) {
    // Writes both arguments into the result, so the test can see from the text alone which title
    // and owner arrived.
    out->assign(title, ~0u);
    out->append(owner ? "+owner" : "+none", ~0u);
    return 1;
}

TEST(utf8_picker, ReplaceablePickerGetsOwnerAndTitleAndFillsOut) {
    u8::set_folder_picker(fake_picker);
    host::utf8_buffer out;
    // The desktop window serves as a non-null owner without the test having to create one.
    int chosen = u8::browse_for_folder(GetDesktopWindow(), "Select plugin directory", &out);
    // The picker set here outlives the call, so it is reset at once, before the checks, and the
    // fake does not stay installed for later tests.
    u8::set_folder_picker(nullptr);
    EXPECT_EQ(chosen, 1);
    EXPECT_STREQ(out.text(), "Select plugin directory+owner");
}

}  // namespace
