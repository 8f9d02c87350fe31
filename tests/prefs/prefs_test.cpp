// The preferences page driven as a user would, under Wine: the real dialog 101 over the
// real registry loading our test plug-ins from a folder made for each test, in this process
// or, where a test says so, in plug-in host processes. The template itself is read back
// from the component DLL.
#include <gtest/gtest.h>

// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "input_winamp.h"
#include "minihost.h"
#include "module_state.h"
#include "own_windows.h"
#include "plugin_files.h"
#include "prefs_dialog.h"
#include "setting.h"
#include "test_plugin_api.h"
#include "utf8_api.h"
#include "utf8_buffer.h"

namespace {

// ---- Dialog template as stored in the DLL ----------------------------------------------

struct template_reader {
    const BYTE* p;
    WORD word() {
        WORD v;
        std::memcpy(&v, p, 2);
        p += 2;
        return v;
    }
    DWORD dword() {
        DWORD v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    // A name or an ordinal; the predefined control classes come as ordinals.
    std::wstring name_or_ordinal() {
        if (WORD first = word(); first == 0xFFFF) {
            switch (WORD ordinal = word()) {
                case 0x80:
                    return L"Button";
                case 0x81:
                    return L"Edit";
                case 0x82:
                    return L"Static";
                default:
                    return L"#" + std::to_wstring(ordinal);
            }
        } else {
            std::wstring s;
            for (WORD c = first; c; c = word()) s += static_cast<wchar_t>(c);
            return s;
        }
    }
    void align() {
        p = reinterpret_cast<const BYTE*>((reinterpret_cast<UINT_PTR>(p) + 3) & ~UINT_PTR{3});
    }
};

struct control {
    DWORD id;
    std::wstring cls, text;
    short x, y, cx, cy;
    DWORD style;
};

TEST(PrefsTemplate, DialogAndControlsAreLaidOutAsDesigned) {
    HMODULE dll = LoadLibraryExW(L"input_winamp.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr);
    HRSRC found = FindResourceW(dll, MAKEINTRESOURCEW(wa::prefs_dialog_id), MAKEINTRESOURCEW(5));
    ASSERT_NE(found, nullptr);
    template_reader r{static_cast<const BYTE*>(LockResource(LoadResource(dll, found)))};

    ASSERT_EQ(r.word(), 1);  // extended template
    ASSERT_EQ(r.word(), 0xFFFF);
    r.dword();                 // help id
    EXPECT_EQ(r.dword(), 0u);  // extended style
    EXPECT_EQ(r.dword(), DWORD{DS_SHELLFONT | WS_CHILD}) << "hidden, no caption";
    const WORD count = r.word();
    const short x = static_cast<short>(r.word()), y = static_cast<short>(r.word());
    const short cx = static_cast<short>(r.word()), cy = static_cast<short>(r.word());
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(cx, 306);
    EXPECT_EQ(cy, 324);
    EXPECT_EQ(r.name_or_ordinal(), L"");  // menu
    EXPECT_EQ(r.name_or_ordinal(), L"");  // class
    EXPECT_EQ(r.name_or_ordinal(), L"");  // title
    EXPECT_EQ(r.word(), 8);               // points
    EXPECT_EQ(r.word(), 400);             // weight
    const DWORD italic_and_charset = r.word();
    EXPECT_EQ(italic_and_charset & 0xFF, 0u);
    EXPECT_EQ(italic_and_charset >> 8, DWORD{DEFAULT_CHARSET});
    EXPECT_EQ(r.name_or_ordinal(), L"MS Shell Dlg");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    const DWORD label = child | SS_LEFT | WS_GROUP;
    const DWORD button = child | BS_PUSHBUTTON | WS_TABSTOP;
    const DWORD group = child | BS_GROUPBOX;
    const DWORD info = child | ES_READONLY | ES_AUTOHSCROLL;
    const DWORD none = static_cast<DWORD>(-1);
    const control expected[] = {
        {none, L"Static", L"Plugin path:", 18, 16, 42, 8, label},
        {1000, L"Edit", L"", 63, 14, 198, 12,
         child | WS_BORDER | WS_GROUP | WS_TABSTOP | ES_AUTOHSCROLL},
        {1002, L"Button", L"...", 266, 14, 17, 12, button},
        {none, L"Button", L"Path", 7, 2, 284, 32, group},
        {none, L"Button", L"Plugin", 7, 36, 284, 259, group},
        {none, L"Static", L"Description", 23, 165, 36, 8, label},
        {none, L"Static", L"Extension", 23, 179, 42, 8, label},
        {1005, L"Edit", L"", 67, 165, 206, 12, info},
        {1006, L"Edit", L"", 67, 179, 207, 12, info},
        {1003, L"Button", L"Config", 175, 251, 50, 14, button},
        {1004, L"Button", L"About", 230, 251, 50, 14, button},
        {none, L"Static", L"Seek", 23, 193, 16, 8, label},
        {1007, L"Edit", L"", 67, 193, 208, 12, info},
        {none, L"Static", L"Output", 23, 207, 24, 8, label},
        {1001, L"SysListView32", L"List1", 18, 50, 262, 100,
         child | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
             LVS_NOSORTHEADER},
        {1008, L"Edit", L"", 67, 207, 208, 12, info},
        {none, L"Static", L"Offers", 23, 221, 24, 8, label},
        {1012, L"Edit", L"", 67, 221, 208, 12, info},
        {none, L"Button", L"Info", 18, 155, 262, 92, group},
        {1009, L"Button", L"Reload", 18, 251, 50, 14, button},
        {1010, L"Button", L"Decode through the plug-in's direct reading functions when it has them",
         7, 299, 284, 10, child | BS_AUTOCHECKBOX | WS_TABSTOP},
        {1011, L"Button",
         L"Run each plug-in in its own process (a crash or hang ends one item, not the player)", 7,
         311, 292, 10, child | BS_AUTOCHECKBOX | WS_TABSTOP},
        {1015, L"Button", L"Direct reading for this plug-in", 23, 235, 160, 10,
         child | BS_AUTOCHECKBOX | WS_TABSTOP},
        {1013, L"Button", L"Up", 73, 251, 36, 14, button},
        {1014, L"Button", L"Down", 113, 251, 36, 14, button},
        {none, L"Static", L"Changes take effect on Reload", 18, 268, 262, 8, label},
        {none, L"Static", L"Never claim these extensions:", 18, 281, 120, 8, label},
        {1016, L"Edit", L"", 140, 279, 140, 12, child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    };
    ASSERT_EQ(count, std::size(expected));
    for (const control& e : expected) {
        SCOPED_TRACE(testing::Message() << "control " << (&e - expected) + 1);
        r.align();
        r.dword();  // help id
        EXPECT_EQ(r.dword(), 0u) << "extended style";
        EXPECT_EQ(r.dword(), e.style);
        EXPECT_EQ(static_cast<short>(r.word()), e.x);
        EXPECT_EQ(static_cast<short>(r.word()), e.y);
        EXPECT_EQ(static_cast<short>(r.word()), e.cx);
        EXPECT_EQ(static_cast<short>(r.word()), e.cy);
        EXPECT_EQ(r.dword(), e.id);
        EXPECT_EQ(_wcsicmp(r.name_or_ordinal().c_str(), e.cls.c_str()), 0);
        EXPECT_EQ(r.name_or_ordinal(), e.text);
        const WORD extra = r.word();
        r.p += extra;
    }
    FreeLibrary(dll);
}

// ---- The live page ----------------------------------------------------------------------

mh::host_api* g_host = nullptr;

// One host and one registry for the whole run: the registry is built once per process.
class page_environment : public ::testing::Environment {
public:
    void SetUp() override {
        g_host = new mh::host_api;
        wa::set_host_api(g_host);
        wa::set_module_instance(GetModuleHandleW(nullptr));
    }
    void TearDown() override {
        if (wa::inputWinamp* registry = wa::inputWinamp::get_instance()) {
            registry->shutdown();
            wa::inputWinamp::destroy_instance();
        }
        wa::set_host_api(nullptr);
        delete g_host;
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new page_environment);

using temp_folder = tp::scratch_dir;

// The replaced folder picker: answers what the test set and records how it was asked.
struct fake_picker {
    int answer = 0;
    std::string path;
    int calls = 0;
    HWND owner = nullptr;
    std::string title;
};
fake_picker g_picker;

int pick_folder(HWND owner, const char* title, host::utf8_string* out) {
    ++g_picker.calls;
    g_picker.owner = owner;
    g_picker.title = title ? title : "";
    if (g_picker.answer == 1) out->assign(g_picker.path.c_str(), host::utf8_string::npos);
    return g_picker.answer;
}

// A plug-in's log, reachable while our own reference holds the module.
class plugin_log {
public:
    explicit plugin_log(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
        if (module_)
            log_ = reinterpret_cast<test_plugin_log_fn>(
                reinterpret_cast<void*>(GetProcAddress(module_, TEST_PLUGIN_LOG_EXPORT)))();
    }
    ~plugin_log() {
        if (module_) FreeLibrary(module_);
    }
    const test_plugin_log* operator->() const { return log_; }
    explicit operator bool() const { return log_ != nullptr; }

private:
    HMODULE module_;
    test_plugin_log* log_ = nullptr;
};

class PrefsPage : public ::testing::Test {
protected:
    void SetUp() override {
        g_picker = fake_picker{};
        u8::set_folder_picker(pick_folder);
        g_host->clear_console();
        wa::plugin_path().set(folder_.utf8().c_str());
        // The page over plug-ins loaded in this process, whose calls the tests can see.
        wa::isolation().set(false);
        clear_choices();
        registry_ = wa::inputWinamp::get_instance();
        ASSERT_NE(registry_, nullptr);
    }
    void TearDown() override {
        if (parent_) DestroyWindow(parent_);
        clear_choices();
        u8::set_folder_picker(nullptr);
        // Frees the plug-ins so the folders can be removed.
        registry_->unload();
    }

    // The run's other tests find no choice of plug-ins, whatever a test left.
    static void clear_choices() {
        for (wa::name_list_setting* list : {&wa::disabled_plugins(), &wa::plugin_order(),
                                            &wa::direct_read_off(), &wa::excluded_extensions()})
            list->set({});
    }

    // Loads the folder as it now stands and shows the page over it.
    void open_page() {
        ASSERT_TRUE(registry_->reload());
        show_page();
    }
    // Shows the page over the plug-ins as they are loaded now.
    void show_page() {
        if (parent_) DestroyWindow(parent_);
        parent_ = CreateWindowExW(0, L"STATIC", L"preferences", WS_OVERLAPPEDWINDOW, 0, 0, 700, 600,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        page_ = wa::create_prefs_page(GetModuleHandleW(nullptr), parent_);
        ASSERT_NE(page_, nullptr);
        list_ = GetDlgItem(page_, wa::idc_plugin_list);
    }

    int item_count() { return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }
    std::string item_text(int item, int sub_item) {
        char buffer[256] = {};
        LVITEMA lv{};
        lv.iSubItem = sub_item;
        lv.pszText = buffer;
        lv.cchTextMax = sizeof buffer;
        SendMessageA(list_, LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(&lv));
        return buffer;
    }
    std::vector<std::pair<std::string, std::string>> items() {
        std::vector<std::pair<std::string, std::string>> all;
        for (int i = 0; i < item_count(); ++i) all.emplace_back(item_text(i, 0), item_text(i, 1));
        return all;
    }
    int item_of(const char* file_name) {
        for (int i = 0; i < item_count(); ++i)
            if (item_text(i, 1) == file_name) return i;
        ADD_FAILURE() << file_name << " not listed";
        return -1;
    }
    void set_state(int item, UINT state) {
        LVITEMW lv{};
        lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        lv.state = state;
        SendMessageW(list_, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&lv));
    }
    void select(int item) { set_state(item, LVIS_SELECTED | LVIS_FOCUSED); }
    bool checked(int item) {
        return (SendMessageW(list_, LVM_GETITEMSTATE, item, LVIS_STATEIMAGEMASK) &
                LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
    }
    // What a click on the item's box asks of the list.
    void set_checked(int item, bool on) {
        LVITEMW lv{};
        lv.stateMask = LVIS_STATEIMAGEMASK;
        lv.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
        SendMessageW(list_, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&lv));
    }
    std::vector<std::string> file_names() {
        std::vector<std::string> names;
        for (int i = 0; i < item_count(); ++i) names.push_back(item_text(i, 1));
        return names;
    }
    std::string selected_file() {
        const int item = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
        return item < 0 ? "" : item_text(item, 1);
    }
    bool enabled(int id) { return IsWindowEnabled(GetDlgItem(page_, id)) != FALSE; }
    void reopen_page() {
        DestroyWindow(parent_);
        parent_ = nullptr;
        open_page();
    }
    std::wstring field(int id) {
        wchar_t buffer[256] = {};
        GetDlgItemTextW(page_, id, buffer, 256);
        return buffer;
    }
    std::vector<std::wstring> info_fields() {
        return {field(wa::idc_description), field(wa::idc_extensions), field(wa::idc_seek),
                field(wa::idc_output), field(wa::idc_offers)};
    }
    void command(int id, WORD code = BN_CLICKED) {
        SendMessageW(page_, WM_COMMAND, MAKEWPARAM(id, code),
                     reinterpret_cast<LPARAM>(GetDlgItem(page_, id)));
    }
    size_t in_use_lines() { return g_host->count_lines("Plugin is using.", 3); }

    temp_folder folder_{L"page"};
    wa::inputWinamp* registry_ = nullptr;
    HWND parent_ = nullptr;
    HWND page_ = nullptr;
    HWND list_ = nullptr;
};

using item_list = std::vector<std::pair<std::string, std::string>>;

TEST_F(PrefsPage, ListsEachPluginByDescriptionAndFileName) {
    folder_.copy_plugin(L"in_testwav.dll");
    folder_.copy_plugin(L"in_noout.dll");
    open_page();

    item_list listed = items();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (item_list{{"Test WAV decoder", "in_testwav.dll"},
                                 {"Test decoder without output", "in_noout.dll"}}));
    EXPECT_EQ(field(wa::idc_plugin_path), u8::widen(folder_.utf8().c_str()));

    const char* headers[] = {"Name", "FileName"};
    for (int c = 0; c < 2; ++c) {
        char text[32] = {};
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        ASSERT_TRUE(SendMessageA(list_, LVM_GETCOLUMNA, c, reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(text, headers[c]);
    }
    const DWORD ex = static_cast<DWORD>(SendMessageW(list_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(ex & (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES),
              DWORD{LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES});
}

TEST_F(PrefsPage, EmptyFolderGivesAnEmptyListWithSizedColumns) {
    open_page();
    EXPECT_EQ(item_count(), 0);
    // The file names are sized to their (empty) contents, the boxes keep their room, and the
    // names take what is left: every column shows without scrolling.
    const LRESULT first = SendMessageW(list_, LVM_GETCOLUMNWIDTH, 0, 0);
    const LRESULT second = SendMessageW(list_, LVM_GETCOLUMNWIDTH, 1, 0);
    const LRESULT third = SendMessageW(list_, LVM_GETCOLUMNWIDTH, 2, 0);
    EXPECT_LT(second, 100);
    RECT client{};
    GetClientRect(list_, &client);
    EXPECT_EQ(first + second + third, client.right);
    command(wa::idc_config);
    command(wa::idc_about);
}

TEST_F(PrefsPage, SelectingAnItemShowsItsFieldsAndClearingKeepsThem) {
    folder_.copy_plugin(L"in_testwav.dll");
    folder_.copy_plugin(L"in_noout.dll");
    open_page();

    const struct {
        const char* file;
        std::vector<std::wstring> fields;
    } cases[] = {
        {"in_testwav.dll",
         {L"Test WAV decoder", L"twav/tone", L"Support", L"Support", L"Play only"}},
        {"in_noout.dll",
         {L"Test decoder without output", L"noout", L"Non support", L"Non support", L"Play only"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        select(item_of(c.file));
        EXPECT_EQ(info_fields(), c.fields);
    }
    // Losing the selection, or focus alone, is not a selection.
    set_state(item_of("in_noout.dll"), 0);
    set_state(item_of("in_testwav.dll"), LVIS_FOCUSED);
    EXPECT_EQ(info_fields(), cases[1].fields);
}

// What a plug-in offers beyond Play reads the same whether the plug-in is loaded here or
// only reported by the process that scanned the folder.
TEST_F(PrefsPage, OffersTellWhatEachPluginHasInEitherMode) {
    for (const wchar_t* dll :
         {L"in_testwav.dll", L"in_tagsw.dll", L"in_pull.dll", L"in_unicode.dll"})
        folder_.copy_plugin(dll);
    const struct {
        const char* file;
        const wchar_t* offers;
    } cases[] = {
        {"in_testwav.dll", L"Play only"},
        {"in_tagsw.dll", L"tags"},
        {"in_pull.dll", L"direct reading"},
        {"in_unicode.dll", L"UTF-16 paths"},
    };
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "in plug-in hosts" : "in process");
        wa::isolation().set(isolated);
        open_page();
        for (const auto& c : cases) {
            select(item_of(c.file));
            EXPECT_EQ(field(wa::idc_offers), c.offers) << c.file;
        }
        DestroyWindow(parent_);
        parent_ = nullptr;
    }
}

TEST_F(PrefsPage, AnsiDescriptionIsListedInAnsiAndShownInFull) {
    folder_.copy_plugin(L"in_ansi.dll");
    open_page();
    ASSERT_EQ(item_count(), 1);
    EXPECT_EQ(item_text(0, 0),
              "D\xE9"
              "codeur \xC0"
              " l'essai");  // Windows-1252 bytes

    wchar_t wide[64] = {};
    LVITEMW lv{};
    lv.pszText = wide;
    lv.cchTextMax = 64;
    SendMessageW(list_, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&lv));
    EXPECT_STREQ(wide, L"D\u00E9codeur \u00C0 l'essai");

    select(0);
    EXPECT_EQ(field(wa::idc_description), L"D\u00E9codeur \u00C0 l'essai");
}

TEST_F(PrefsPage, ConfigAboutAndActivationReachTheChosenPlugin) {
    folder_.copy_plugin(L"in_testwav.dll");
    folder_.copy_plugin(L"in_noout.dll");
    open_page();
    plugin_log testwav(folder_.file(L"in_testwav.dll"));
    plugin_log noout(folder_.file(L"in_noout.dll"));
    ASSERT_TRUE(testwav && noout);

    // No selection: the index is rejected and no plug-in is asked.
    command(wa::idc_config);
    command(wa::idc_about);
    EXPECT_EQ(testwav->config_calls + noout->config_calls, 0);
    EXPECT_EQ(testwav->about_calls + noout->about_calls, 0);

    select(item_of("in_testwav.dll"));
    command(wa::idc_config);
    command(wa::idc_about);
    EXPECT_EQ(testwav->config_calls, 1);
    EXPECT_EQ(testwav->config_parent, page_);
    EXPECT_EQ(testwav->about_calls, 1);
    EXPECT_EQ(testwav->about_parent, page_);

    // Activation opens the activated item's configuration; only the list's counts.
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = list_;
    activate.hdr.idFrom = wa::idc_plugin_list;
    activate.hdr.code = LVN_ITEMACTIVATE;
    activate.iItem = item_of("in_noout.dll");
    SendMessageW(page_, WM_NOTIFY, wa::idc_plugin_list, reinterpret_cast<LPARAM>(&activate));
    EXPECT_EQ(noout->config_calls, 1);
    activate.hdr.idFrom = wa::idc_plugin_path;
    SendMessageW(page_, WM_NOTIFY, wa::idc_plugin_path, reinterpret_cast<LPARAM>(&activate));
    EXPECT_EQ(noout->config_calls, 1);
    EXPECT_EQ(testwav->config_calls, 1);
}

// Each switch's box opens showing its setting, either way, and a click sets that setting
// alone; a reload leaves them as they are.
TEST_F(PrefsPage, SwitchBoxesShowAndSetTheirSettings) {
    const struct {
        const char* name;
        int id;
        wa::bool_setting& setting;
    } boxes[] = {
        {"direct reading", wa::idc_direct_read, wa::direct_read()},
        {"isolation", wa::idc_isolation, wa::isolation()},
    };
    // The run's other tests find the switches as they were, whatever fails here.
    struct restore {
        bool direct = wa::direct_read().get(), isolated = wa::isolation().get();
        ~restore() {
            wa::direct_read().set(direct);
            wa::isolation().set(isolated);
        }
    } restore_switches;
    for (const auto& b : boxes) {
        for (const bool start : {false, true}) {
            SCOPED_TRACE(testing::Message() << b.name << (start ? ", on" : ", off"));
            // The other switch stands the other way, so that a box wired to it shows.
            for (const auto& other : boxes) other.setting.set(!start);
            b.setting.set(start);
            open_page();
            HWND box = GetDlgItem(page_, b.id);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), start ? BST_CHECKED : BST_UNCHECKED);
            SendMessageW(box, BM_CLICK, 0, 0);
            EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), start ? BST_UNCHECKED : BST_CHECKED);
            EXPECT_EQ(b.setting.get(), !start);
            for (const auto& other : boxes) {
                if (&other != &b) {
                    EXPECT_EQ(other.setting.get(), !start) << other.name << " moved";
                }
            }
            command(wa::idc_reload);
            EXPECT_EQ(b.setting.get(), !start) << "only the box changes it";
            SendMessageW(box, BM_CLICK, 0, 0);
            EXPECT_EQ(b.setting.get(), start);
            DestroyWindow(parent_);
            parent_ = nullptr;
        }
    }
}

// Modules of the folder that did not load follow the loaded plug-ins, so they shift no
// index; selecting one shows nothing of the row before and disables Config and About.
TEST_F(PrefsPage, ModulesThatDidNotLoadFollowWithWhyAndDisableConfigAndAbout) {
    for (const wchar_t* dll :
         {L"in_testwav.dll", L"in_bad.dll", L"in_noout.dll", L"in_noexport.dll"})
        folder_.copy_plugin(dll);
    open_page();
    plugin_log testwav(folder_.file(L"in_testwav.dll"));
    plugin_log noout(folder_.file(L"in_noout.dll"));
    ASSERT_TRUE(testwav && noout);

    ASSERT_EQ(item_count(), 4);
    const item_list all = items();
    item_list loaded(all.begin(), all.begin() + 2), failed(all.begin() + 2, all.end());
    std::sort(loaded.begin(), loaded.end());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(loaded, (item_list{{"Test WAV decoder", "in_testwav.dll"},
                                 {"Test decoder without output", "in_noout.dll"}}));
    EXPECT_EQ(failed, (item_list{{"not loaded: not a 32-bit Windows DLL (error 193)", "in_bad.dll"},
                                 {"not loaded: not a Winamp input plug-in", "in_noexport.dll"}}));

    auto buttons_enabled = [this] {
        const bool config = IsWindowEnabled(GetDlgItem(page_, wa::idc_config)) != FALSE;
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(page_, wa::idc_about)) != FALSE, config);
        return config;
    };
    EXPECT_TRUE(buttons_enabled());
    select(item_of("in_testwav.dll"));
    EXPECT_EQ(info_fields()[0], L"Test WAV decoder");
    EXPECT_TRUE(buttons_enabled());

    select(item_of("in_bad.dll"));
    EXPECT_EQ(info_fields(), (std::vector<std::wstring>{L"", L"", L"", L"", L""}));
    EXPECT_FALSE(buttons_enabled());
    // Not even a command sent past the disabled buttons, or an activation, reaches a plug-in.
    command(wa::idc_config);
    command(wa::idc_about);
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = list_;
    activate.hdr.idFrom = wa::idc_plugin_list;
    activate.hdr.code = LVN_ITEMACTIVATE;
    activate.iItem = item_of("in_noexport.dll");
    SendMessageW(page_, WM_NOTIFY, wa::idc_plugin_list, reinterpret_cast<LPARAM>(&activate));
    EXPECT_EQ(
        testwav->config_calls + noout->config_calls + testwav->about_calls + noout->about_calls, 0);

    select(item_of("in_noout.dll"));
    EXPECT_EQ(info_fields(),
              (std::vector<std::wstring>{L"Test decoder without output", L"noout", L"Non support",
                                         L"Non support", L"Play only"}));
    EXPECT_TRUE(buttons_enabled());
    command(wa::idc_about);
    EXPECT_EQ(noout->about_calls, 1);

    // Without a selection, and after a reload, the buttons are back.
    select(item_of("in_noexport.dll"));
    EXPECT_FALSE(buttons_enabled());
    set_state(item_of("in_noexport.dll"), 0);
    EXPECT_TRUE(buttons_enabled());
    select(item_of("in_noexport.dll"));
    command(wa::idc_reload);
    EXPECT_EQ(item_count(), 4);
    EXPECT_TRUE(buttons_enabled());
}

// ---- The user's choices of plug-ins ------------------------------------------------------

using names = std::vector<std::string>;

// A loaded plug-in's box is on, a disabled one's off; clicking either edits the disabled list
// (names compared in any case, names of other folders kept) and the rows change only with a
// reload. A module that did not load keeps its box as it is.
TEST_F(PrefsPage, PluginBoxesShowAndSetTheDisabledList) {
    for (const wchar_t* dll : {L"in_testwav.dll", L"in_noout.dll", L"in_bad.dll"})
        folder_.copy_plugin(dll);
    wa::disabled_plugins().set({"IN_NOOUT.DLL", "in_gone.dll"});
    open_page();
    ASSERT_EQ(file_names(), (names{"in_testwav.dll", "in_noout.dll", "in_bad.dll"}));
    EXPECT_EQ(item_text(1, 0), "disabled");
    EXPECT_EQ(std::vector<bool>({checked(0), checked(1), checked(2)}),
              std::vector<bool>({true, false, false}));

    set_checked(item_of("in_testwav.dll"), false);
    EXPECT_EQ(wa::disabled_plugins().get(),
              (names{"IN_NOOUT.DLL", "in_gone.dll", "in_testwav.dll"}));
    set_checked(item_of("in_noout.dll"), true);
    EXPECT_EQ(wa::disabled_plugins().get(), (names{"in_gone.dll", "in_testwav.dll"}));
    set_checked(item_of("in_bad.dll"), true);
    EXPECT_FALSE(checked(item_of("in_bad.dll")));
    EXPECT_EQ(wa::disabled_plugins().get(), (names{"in_gone.dll", "in_testwav.dll"}));
    EXPECT_EQ(item_text(item_of("in_noout.dll"), 0), "disabled") << "rows change at a reload";

    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "page reopened" : "reloaded");
        if (reopen)
            reopen_page();
        else
            command(wa::idc_reload);
        EXPECT_EQ(items(),
                  (item_list{{"Test decoder without output", "in_noout.dll"},
                             {"disabled", "in_testwav.dll"},
                             {"not loaded: not a 32-bit Windows DLL (error 193)", "in_bad.dll"}}));
        EXPECT_EQ(std::vector<bool>({checked(0), checked(1), checked(2)}),
                  std::vector<bool>({true, false, false}));
        EXPECT_EQ(wa::disabled_plugins().get(), (names{"in_gone.dll", "in_testwav.dll"}));
    }
}

// A plug-in that crashed too often keeps its row, checked and in the order, with its crashes
// in place of its description until the next reload; its box does nothing meanwhile.
TEST_F(PrefsPage, APluginThatCrashedTooOftenSaysSoUntilTheNextReload) {
    for (const wchar_t* dll : {L"in_testwav.dll", L"in_noout.dll"}) folder_.copy_plugin(dll);
    open_page();
    for (int i = 0; i < 6; ++i)
        registry_->count_crash("in_testwav.dll", "crash" + std::to_string(i) + ".tone");
    show_page();
    const int crashed = item_of("in_testwav.dll");
    EXPECT_EQ(item_text(crashed, 0), "disabled: crashed 6 times");
    EXPECT_EQ(item_text(item_of("in_noout.dll"), 0), "Test decoder without output");
    EXPECT_TRUE(checked(crashed));
    set_checked(crashed, false);
    EXPECT_TRUE(checked(crashed));
    EXPECT_EQ(wa::disabled_plugins().get(), names{});
    select(crashed);
    EXPECT_EQ(info_fields(), (std::vector<std::wstring>{L"Test WAV decoder", L"twav/tone",
                                                        L"Support", L"Support", L"Play only"}));
    EXPECT_TRUE(enabled(wa::idc_config));

    command(wa::idc_reload);
    EXPECT_EQ(item_text(item_of("in_testwav.dll"), 0), "Test WAV decoder");
}

// Up and Down move a row among the loaded and disabled ones and store their visible order,
// the names of other folders after it; Config still reaches the moved plug-in.
TEST_F(PrefsPage, UpAndDownMoveRowsAndStoreTheOrder) {
    for (const wchar_t* dll : {L"in_testwav.dll", L"in_noout.dll", L"in_ansi.dll", L"in_bad.dll"})
        folder_.copy_plugin(dll);
    wa::plugin_order().set({"in_gone.dll", "IN_NOOUT.DLL"});
    wa::disabled_plugins().set({"in_ansi.dll"});
    open_page();
    plugin_log noout(folder_.file(L"in_noout.dll"));
    ASSERT_TRUE(noout);
    ASSERT_EQ(file_names(), (names{"in_noout.dll", "in_testwav.dll", "in_ansi.dll", "in_bad.dll"}));

    const struct {
        const char* select;
        int button;
        names shown;
        names stored;
        bool up, down;  // afterwards
    } steps[] = {
        {"in_noout.dll",
         wa::idc_move_down,
         {"in_testwav.dll", "in_noout.dll", "in_ansi.dll", "in_bad.dll"},
         {"in_testwav.dll", "in_noout.dll", "in_ansi.dll", "in_gone.dll"},
         true,
         true},
        {"in_noout.dll",
         wa::idc_move_down,
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_bad.dll"},
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_gone.dll"},
         true,
         false},
        // Past the last movable row, and the module that did not load, nothing moves.
        {"in_noout.dll",
         wa::idc_move_down,
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_bad.dll"},
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_gone.dll"},
         true,
         false},
        {"in_bad.dll",
         wa::idc_move_up,
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_bad.dll"},
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_gone.dll"},
         false,
         false},
        {"in_testwav.dll",
         wa::idc_move_up,
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_bad.dll"},
         {"in_testwav.dll", "in_ansi.dll", "in_noout.dll", "in_gone.dll"},
         false,
         true},
        {"in_ansi.dll",
         wa::idc_move_up,
         {"in_ansi.dll", "in_testwav.dll", "in_noout.dll", "in_bad.dll"},
         {"in_ansi.dll", "in_testwav.dll", "in_noout.dll", "in_gone.dll"},
         false,
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << step.select << (step.button == wa::idc_move_up ? " up" : " down"));
        select(item_of(step.select));
        command(step.button);
        EXPECT_EQ(file_names(), step.shown);
        EXPECT_EQ(wa::plugin_order().get(), step.stored);
        EXPECT_EQ(selected_file(), step.select) << "the selection follows the row";
        EXPECT_EQ(enabled(wa::idc_move_up), step.up);
        EXPECT_EQ(enabled(wa::idc_move_down), step.down);
    }
    EXPECT_FALSE(checked(item_of("in_ansi.dll"))) << "a moved row keeps its box";
    EXPECT_TRUE(checked(item_of("in_noout.dll")));

    select(item_of("in_noout.dll"));
    EXPECT_EQ(field(wa::idc_description), L"Test decoder without output");
    command(wa::idc_config);
    EXPECT_EQ(noout->config_calls, 1);

    // Loaded rows come first, in the stored order; the disabled one follows them.
    reopen_page();
    EXPECT_EQ(file_names(), (names{"in_testwav.dll", "in_noout.dll", "in_ansi.dll", "in_bad.dll"}));
    EXPECT_EQ(wa::plugin_order().get(),
              (names{"in_ansi.dll", "in_testwav.dll", "in_noout.dll", "in_gone.dll"}));
}

// The selected plug-in's box for direct reading is usable only when it reads directly, and
// shows and edits direct_read_off for it.
TEST_F(PrefsPage, DirectReadingBoxFollowsTheSelectedPlugin) {
    folder_.copy_plugin(L"in_pull.dll");
    folder_.copy_plugin(L"in_testwav.dll");
    folder_.copy_plugin(L"in_bad.dll");
    wa::direct_read_off().set({"IN_PULL.DLL", "in_gone.dll"});
    open_page();
    ASSERT_NE(GetDlgItem(page_, wa::idc_plugin_direct_read), nullptr);
    auto box_state = [this] {
        HWND box = GetDlgItem(page_, wa::idc_plugin_direct_read);
        return std::make_pair(IsWindowEnabled(box) != FALSE,
                              SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
    };
    using state = std::pair<bool, bool>;  // enabled, checked
    EXPECT_EQ(box_state(), state(false, false)) << "nothing selected";
    select(item_of("in_testwav.dll"));
    EXPECT_EQ(box_state(), state(false, true));
    select(item_of("in_bad.dll"));
    EXPECT_EQ(box_state(), state(false, false));
    select(item_of("in_pull.dll"));
    EXPECT_EQ(box_state(), state(true, false));

    HWND box = GetDlgItem(page_, wa::idc_plugin_direct_read);
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_EQ(box_state(), state(true, true));
    EXPECT_EQ(wa::direct_read_off().get(), (names{"in_gone.dll"}));
    SendMessageW(box, BM_CLICK, 0, 0);
    EXPECT_EQ(wa::direct_read_off().get(), (names{"in_gone.dll", "in_pull.dll"}));

    // A click that reaches the box for a plug-in without direct reading changes nothing.
    select(item_of("in_testwav.dll"));
    CheckDlgButton(page_, wa::idc_plugin_direct_read, BST_UNCHECKED);
    command(wa::idc_plugin_direct_read);
    EXPECT_EQ(box_state(), state(false, true));
    EXPECT_EQ(wa::direct_read_off().get(), (names{"in_gone.dll", "in_pull.dll"}));

    reopen_page();
    select(item_of("in_pull.dll"));
    EXPECT_EQ(box_state(), state(true, false));

    // Each row has its own box too, in its "Direct reading" column: none where the plug-in
    // does not read directly, and a click on it turns its plug-in's choice over.
    auto row_box = [this](int item) {
        LVITEMA lv{};
        lv.mask = LVIF_IMAGE;
        lv.iItem = item;
        lv.iSubItem = 2;
        SendMessageA(list_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
        return lv.iImage;  // 0 none, 1 off, 2 on
    };
    auto click_row_box = [this](int item) {
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = list_;
        click.hdr.idFrom = wa::idc_plugin_list;
        click.hdr.code = NM_CLICK;
        click.iItem = item;
        click.iSubItem = 2;
        SendMessageW(page_, WM_NOTIFY, wa::idc_plugin_list, reinterpret_cast<LPARAM>(&click));
    };
    EXPECT_EQ(row_box(item_of("in_pull.dll")), 1);
    EXPECT_EQ(row_box(item_of("in_testwav.dll")), 0);
    EXPECT_EQ(row_box(item_of("in_bad.dll")), 0);
    click_row_box(item_of("in_pull.dll"));
    EXPECT_EQ(row_box(item_of("in_pull.dll")), 2);
    EXPECT_EQ(wa::direct_read_off().get(), (names{"in_gone.dll"}));
    EXPECT_EQ(box_state(), state(true, true)) << "the selected row's box under Info follows";
    click_row_box(item_of("in_testwav.dll"));
    EXPECT_EQ(wa::direct_read_off().get(), (names{"in_gone.dll"}));
    SendMessageW(GetDlgItem(page_, wa::idc_plugin_direct_read), BM_CLICK, 0, 0);
    EXPECT_EQ(row_box(item_of("in_pull.dll")), 1) << "and the row follows the box under Info";
    reopen_page();
    EXPECT_EQ(row_box(item_of("in_pull.dll")), 1);
}

// The field shows the kept extensions joined with ';' and stores what is typed: ';' or
// spaces between, a leading dot or not, repeats in any case and empty tokens dropped.
TEST_F(PrefsPage, ExtensionsFieldShowsAndStoresTheKeptExtensions) {
    folder_.copy_plugin(L"in_testwav.dll");
    wa::excluded_extensions().set({"wav", "tone"});
    open_page();
    EXPECT_EQ(field(wa::idc_excluded_extensions), L"wav;tone");

    const struct {
        const wchar_t* typed;
        names stored;
    } cases[] = {
        {L"mp3;.OGG  flac", {"mp3", "OGG", "flac"}},
        {L"mp3 MP3 .mp3;", {"mp3"}},
        {L" ;; . ; ", {}},
        {L".tone", {"tone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << u8::narrow(c.typed));
        SetDlgItemTextW(page_, wa::idc_excluded_extensions, c.typed);
        command(wa::idc_excluded_extensions, EN_CHANGE);
        EXPECT_EQ(wa::excluded_extensions().get(), c.stored);
    }

    // A name too long for the list is not stored; leaving the field says so.
    g_host->clear_console();
    SetDlgItemTextW(page_, wa::idc_excluded_extensions,
                    (L"mp3;" + std::wstring(300, L'x')).c_str());
    command(wa::idc_excluded_extensions, EN_CHANGE);
    EXPECT_EQ(wa::excluded_extensions().get(), (names{"tone"}));
    EXPECT_TRUE(g_host->console_lines().empty());
    command(wa::idc_excluded_extensions, EN_KILLFOCUS);
    EXPECT_EQ(wa::excluded_extensions().get(), (names{"tone"}));
    EXPECT_EQ(
        g_host->count_lines("The extensions to never claim were not stored: one is too long", 2),
        1u);

    SetDlgItemTextW(page_, wa::idc_excluded_extensions, L"tone; .WAV");
    command(wa::idc_excluded_extensions, EN_KILLFOCUS);
    reopen_page();
    EXPECT_EQ(field(wa::idc_excluded_extensions), L"tone;WAV");
    EXPECT_EQ(wa::excluded_extensions().get(), (names{"tone", "WAV"}));
}

TEST_F(PrefsPage, TypedPathIsNeverStored) {
    folder_.copy_plugin(L"in_testwav.dll");
    open_page();
    temp_folder other(L"typed");
    other.copy_plugin(L"in_noout.dll");

    SetDlgItemTextW(page_, wa::idc_plugin_path, u8::widen(other.utf8().c_str()).c_str());
    command(wa::idc_plugin_path, EN_CHANGE);
    command(wa::idc_reload);
    EXPECT_EQ(std::string(wa::plugin_path().get()), folder_.utf8());
    EXPECT_EQ(items(), (item_list{{"Test WAV decoder", "in_testwav.dll"}}));
}

// The "..." button under each answer of the picker.
struct picker_case {
    const char* name;
    int answer;
    bool other_folder;  // else the folder already set
    bool changes;
};

void PrintTo(const picker_case& c, std::ostream* os) {
    *os << c.name;
}

class PrefsPicker : public PrefsPage, public ::testing::WithParamInterface<picker_case> {};

TEST_P(PrefsPicker, ChangesAndReloadsOnlyForANewFolder) {
    const picker_case& c = GetParam();
    folder_.copy_plugin(L"in_testwav.dll");
    open_page();
    temp_folder other(L"picked");
    other.copy_plugin(L"in_noout.dll");
    // Added after the page was filled: a reload would list it.
    folder_.copy_plugin(L"in_ansi.dll");

    g_picker.answer = c.answer;
    g_picker.path = c.other_folder ? other.utf8() : folder_.utf8();
    command(wa::idc_browse);

    EXPECT_EQ(g_picker.calls, 1);
    EXPECT_EQ(g_picker.owner, page_);
    EXPECT_EQ(g_picker.title, "Select plugin directory");
    const std::string expected_path = c.changes ? other.utf8() : folder_.utf8();
    EXPECT_EQ(std::string(wa::plugin_path().get()), expected_path);
    EXPECT_EQ(field(wa::idc_plugin_path), u8::widen(expected_path.c_str()));
    const item_list expected_items =
        c.changes ? item_list{{"Test decoder without output", "in_noout.dll"}}
                  : item_list{{"Test WAV decoder", "in_testwav.dll"}};
    EXPECT_EQ(items(), expected_items);
    registry_->unload();  // before the other folder goes
}

INSTANTIATE_TEST_SUITE_P(Answers, PrefsPicker,
                         ::testing::Values(picker_case{"Cancelled", 0, true, false},
                                           picker_case{"SameFolder", 1, false, false},
                                           picker_case{"NewFolder", 1, true, true}),
                         [](const ::testing::TestParamInfo<picker_case>& info) {
                             return info.param.name;
                         });

TEST_F(PrefsPage, ReloadWhileAnItemPlaysIsRefusedAndKeepsThePage) {
    folder_.copy_plugin(L"in_testwav.dll");
    folder_.write("item.tone", "signal=ramp\nseconds=30\n");
    open_page();
    select(0);
    const std::vector<std::wstring> shown = info_fields();
    const item_list listed = items();

    wa::winamp_player* player =
        registry_->open(u8::narrow(folder_.file(L"item.tone").c_str()).c_str());
    ASSERT_NE(player, nullptr);
    folder_.copy_plugin(L"in_noout.dll");

    command(wa::idc_reload, BN_DOUBLECLICKED);
    EXPECT_EQ(in_use_lines(), 0u) << "only a click reloads";
    command(wa::idc_reload);
    EXPECT_EQ(in_use_lines(), 1u);
    for (const mh::console_line& line : g_host->console_lines()) {
        if (line.message == "Plugin is using.") {
            EXPECT_EQ(line.source, "");
        }
    }
    EXPECT_EQ(items(), listed);
    EXPECT_EQ(info_fields(), shown);

    // A new folder is stored all the same; its plug-ins come with a later reload.
    temp_folder other(L"later");
    g_picker.answer = 1;
    g_picker.path = other.utf8();
    command(wa::idc_browse);
    EXPECT_EQ(in_use_lines(), 2u);
    EXPECT_EQ(std::string(wa::plugin_path().get()), other.utf8());
    EXPECT_EQ(items(), listed);

    registry_->release(player);
    wa::plugin_path().set(folder_.utf8().c_str());
    command(wa::idc_reload);
    EXPECT_EQ(in_use_lines(), 2u);
    EXPECT_EQ(item_count(), 2);
    EXPECT_EQ(info_fields(), shown) << "fields keep their text across a reload";
}

// ---- A plug-in's dialog in its own process -------------------------------------------------

constexpr int page_buttons[] = {wa::idc_browse, wa::idc_config, wa::idc_about, wa::idc_reload};
const char settings_caption[] = "in_settings config";

class PrefsPageIsolated : public PrefsPage {
protected:
    void SetUp() override {
        PrefsPage::SetUp();
        folder_.copy_plugin(L"in_settings.dll");
        folder_.copy_plugin(L"in_testwav.dll");
        wa::isolation().set(true);
    }
    // The page over the plug-ins in plug-in host processes, in_settings.dll's row selected.
    void open_settings_page() {
        open_page();
        select(item_of("in_settings.dll"));
    }
    std::vector<bool> buttons_enabled() {
        std::vector<bool> enabled;
        for (int id : page_buttons)
            enabled.push_back(IsWindowEnabled(GetDlgItem(page_, id)) != FALSE);
        return enabled;
    }
    // Console lines that hold the text.
    size_t lines_with(const char* text) {
        size_t n = 0;
        for (const mh::console_line& line : g_host->console_lines())
            n += line.message.find(text) != std::string::npos;
        return n;
    }
};

// While the plug-in's Config runs in its primary, the page's thread answers what is sent to
// it: the page's own buttons are disabled and a command sent past them does nothing (the
// registry would have refused the reload with a line); after the dialog they are back.
TEST_F(PrefsPageIsolated, ButtonsAreDisabledWhileTheDialogRuns) {
    open_settings_page();
    const std::vector<bool> all_enabled(std::size(page_buttons), true);
    ASSERT_EQ(buttons_enabled(), all_enabled);

    bool shown = false;
    std::vector<bool> enabled_meanwhile;
    size_t in_use_meanwhile = 0;
    std::thread user([&] {
        HWND dialog = testsupport::wait_for_own_window(settings_caption, 10000);
        if (!dialog) return;
        shown = true;
        enabled_meanwhile = buttons_enabled();
        SendMessageW(page_, WM_COMMAND, MAKEWPARAM(wa::idc_reload, BN_CLICKED), 0);
        in_use_meanwhile = in_use_lines();
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    command(wa::idc_config);
    user.join();
    ASSERT_TRUE(shown) << "the dialog never showed";
    EXPECT_EQ(enabled_meanwhile, std::vector<bool>(std::size(page_buttons), false));
    EXPECT_EQ(in_use_meanwhile, 0u);
    EXPECT_EQ(testsupport::find_own_window(settings_caption), nullptr);
    EXPECT_EQ(buttons_enabled(), all_enabled);
}

// A page closed, or taken with its window, while the dialog is up asks the dialog to close
// and waits for it; a dialog that does not close within the bound is left open with one line,
// and its process is not ended (the dialog closes later and Config comes back).
TEST_F(PrefsPageIsolated, ClosingThePageAsksTheDialogToClose) {
    const struct {
        const char* name;
        bool destroy_window;  // else WM_CLOSE to the page
        bool dialog_stuck;    // its process does not run for the while
    } cases[] = {
        {"page closed", false, false},
        {"window destroyed", true, false},
        {"dialog does not close", false, true},
    };
    const char stays_open[] =
        "in_settings.dll: its Config dialog did not close with the page; it stays open";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_host->clear_console();
        open_settings_page();

        bool shown = false, gone_after_close = false;
        DWORD close_ms = 0;
        std::thread user([&] {
            HWND dialog = testsupport::wait_for_own_window(settings_caption, 10000);
            if (!dialog) return;
            shown = true;
            HANDLE thread = nullptr;
            if (c.dialog_stuck) {
                thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE,
                                    GetWindowThreadProcessId(dialog, nullptr));
                if (thread) SuspendThread(thread);
            }
            const DWORD start = GetTickCount();
            // The page's thread takes it while it waits for the dialog.
            SendMessageW(c.destroy_window ? parent_ : page_, WM_CLOSE, 0, 0);
            close_ms = GetTickCount() - start;
            gone_after_close = !IsWindow(dialog);
            if (thread) {
                ResumeThread(thread);
                CloseHandle(thread);
            }
            // Whatever the page did, the dialog goes within a while, so that Config returns.
            testsupport::eventually([&] { return !IsWindow(dialog); }, 5000);
            if (IsWindow(dialog)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        command(wa::idc_config);
        user.join();
        ASSERT_TRUE(shown) << "the dialog never showed";
        EXPECT_EQ(testsupport::find_own_window(settings_caption), nullptr);
        EXPECT_EQ(gone_after_close, !c.dialog_stuck);
        if (c.dialog_stuck) {
            EXPECT_GE(close_ms, 1900u);
            EXPECT_LT(close_ms, 5000u);
        }
        EXPECT_EQ(g_host->count_lines(stays_open, 2), c.dialog_stuck ? 1u : 0u);
        EXPECT_EQ(lines_with("in its Config dialog"), 0u) << "the primary was not ended";
        EXPECT_EQ(IsWindow(page_) != FALSE, !c.destroy_window);
        if (IsWindow(page_)) {
            EXPECT_EQ(buttons_enabled(), std::vector<bool>(std::size(page_buttons), true));
        }
        if (parent_) DestroyWindow(parent_);
        parent_ = nullptr;
    }
}

}  // namespace
