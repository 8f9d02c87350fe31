// The preferences page's dialog procedure. It runs on the host thread that owns the page
// and takes no lock of its own; each list item keeps its row's index in the registry (valid
// until the next reload) as its item data, since Up and Down move items. The modules that
// did not load follow the loaded plug-ins, so they never shift those indices; while one of
// them is selected, Config and About are disabled. The list view is filled with its ANSI
// messages, so descriptions and file names appear there in their ANSI form.
//
// The user's choices of plug-ins (the items' boxes, their order, direct reading per plug-in,
// the extensions kept for the player) are stored as they are made and take effect at the
// next reload; until then the list shows the plug-ins as they were loaded.
//
// A plug-in's Config or About returns once its dialog has ended. Meanwhile the page's own
// buttons are disabled and their commands refused: with the plug-in in a process of its
// own, this thread answers the messages sent to it while it waits, so a command can come
// in then. A page closed or destroyed meanwhile asks such a dialog to close and waits a
// little for it; it never ends the process showing it. A dialog in this process is the
// thread's own and is left to end with its owner, as it always was.
#include "prefs_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "host_services.h"
#include "input_winamp.h"
#include "page_words.h"
#include "setting.h"
#include "text_convert.h"
#include "utf8_api.h"
#include "utf8_buffer.h"

namespace wa {
namespace {

// LVSCW_AUTOSIZE and LVSCW_AUTOSIZE_USEHEADER as the list view reads them: a width in
// the low 16 bits of lParam.
constexpr LPARAM autosize_width = 0xFFFF;
constexpr LPARAM autosize_use_header_width = 0xFFFE;
constexpr int name_column_width = 100;

// The page's own buttons: disabled while a plug-in's dialog runs from the page.
constexpr int page_buttons[] = {idc_browse, idc_config, idc_about, idc_reload};

// How long a page that closes waits for a plug-in's dialog in another process to close, and
// how often it looks meanwhile.
constexpr DWORD dialog_close_bound_ms = 2000;
constexpr DWORD dialog_close_poll_ms = 20;

// A plug-in's Config or About running from a page of this thread. Runs nest (one page's
// dialog, then another page's), so they form a chain, the innermost first.
struct running_dialog {
    HWND page;
    std::string file_name;
    const char* which;  // "Config" or "About"
    running_dialog* outer;
    bool page_destroyed = false;
};

thread_local running_dialog* innermost_dialog = nullptr;

// Set while the page itself fills or rearranges the list or a field: the notifications that
// brings are not the user's choices.
thread_local int page_writes = 0;

class page_write_scope {
public:
    page_write_scope() { ++page_writes; }
    ~page_write_scope() { --page_writes; }
    page_write_scope(const page_write_scope&) = delete;
    page_write_scope& operator=(const page_write_scope&) = delete;
};
// Sees this thread's windows destroyed while any run of the chain lasts.
thread_local HHOOK destroy_hook = nullptr;

running_dialog* running_on(HWND page) {
    for (running_dialog* run = innermost_dialog; run; run = run->outer)
        if (run->page == page) return run;
    return nullptr;
}

LRESULT send_list(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    return u8::send_dlg_item_message(dialog, idc_plugin_list, message, wparam, lparam);
}

// The per-row direct-reading box: its images, drawn as the system draws check boxes.
enum : int { no_box = 0, box_off = 1, box_on = 2 };
constexpr int direct_column = 2;
constexpr int direct_column_width = 90;  // pixels: its header and a box
constexpr int min_name_width = 80;

HIMAGELIST make_box_images() {
    const int size = GetSystemMetrics(SM_CXSMICON);
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR24, 3, 0);
    if (!images) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    for (int image = no_box; image <= box_on; ++image) {
        HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, size, size};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        if (image != no_box) {
            RECT box{2, 2, size - 2, size - 2};
            DrawFrameControl(dc, &box, DFC_BUTTON,
                             DFCS_BUTTONCHECK | (image == box_on ? DFCS_CHECKED : 0));
        }
        SelectObject(dc, old);
        ImageList_Add(images, bitmap, nullptr);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return images;
}

void insert_column(HWND dialog, int index, const char* title) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = name_column_width;
    column.pszText = const_cast<char*>(title);
    send_list(dialog, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index),
              reinterpret_cast<LPARAM>(&column));
}

// File names as the user's lists name them: case-insensitive, ordinal. Extensions compare
// the same way.
bool same_name(const std::string& a, const std::string& b) {
    const std::wstring wide_a = u8::widen(a.c_str()), wide_b = u8::widen(b.c_str());
    return CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&name](const std::string& n) { return same_name(n, name); });
}

// The list with every spelling of name taken out, and name added when include.
std::vector<std::string> with_name(std::vector<std::string> list, const std::string& name,
                                   bool include) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&name](const std::string& n) { return same_name(n, name); }),
               list.end());
    if (include) list.push_back(name);
    return list;
}

// What a row of the list is. A loaded plug-in that crashed too often and a module that did
// not load keep their boxes as they are; the user's disabled plug-ins and the loaded ones
// take part in the order.
using row_kind = plugin_state::kind;

bool can_toggle(row_kind kind) {
    return kind == row_kind::loaded || kind == row_kind::disabled;
}
bool can_move(row_kind kind) {
    return kind != row_kind::not_loaded;
}

// The file name of the registry's row at index, loaded plug-ins first, as get_state counts.
bool row_file_name(inputWinamp& registry, unsigned index, host::utf8_string* file_name) {
    const unsigned count = registry.get_count();
    if (index < count) return registry.get_file_name(index, file_name);
    host::utf8_buffer reason;  // the older callers' words; the state comes from get_state
    return registry.get_failure(index - count, file_name, &reason);
}

// The registry's row at index: its kind and file name. False when there is none.
bool describe_row(unsigned index, row_kind* kind, std::string* file_name) {
    inputWinamp* registry = inputWinamp::get_instance();
    plugin_state state;
    host::utf8_buffer name;
    if (!registry || !registry->get_state(index, &state) || !row_file_name(*registry, index, &name))
        return false;
    *kind = state.what;
    *file_name = name.text();
    return true;
}

int item_count(HWND dialog) {
    return static_cast<int>(send_list(dialog, LVM_GETITEMCOUNT, 0, 0));
}

// The registry index an item keeps, or ~0u for no item, which every by-index call rejects.
unsigned row_of_item(HWND dialog, int item) {
    if (item < 0) return ~0u;
    LVITEMA lv{};
    lv.mask = LVIF_PARAM;
    lv.iItem = item;
    if (!send_list(dialog, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&lv))) return ~0u;
    return static_cast<unsigned>(lv.lParam);
}

bool item_kind(HWND dialog, int item, row_kind* kind, std::string* file_name) {
    return item >= 0 && item < item_count(dialog) &&
           describe_row(row_of_item(dialog, item), kind, file_name);
}

bool item_checked(HWND dialog, int item) {
    const LRESULT state =
        send_list(dialog, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK);
    return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

void set_item_checked(HWND dialog, int item, bool checked) {
    page_write_scope writing;
    LVITEMA lv{};
    lv.stateMask = LVIS_STATEIMAGEMASK;
    lv.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    send_list(dialog, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

// Appends a row: name and file name, UTF-8, shown in their ANSI form, with its registry
// index and its box.
void add_row(HWND dialog, unsigned row, const char* name, const char* file_name, bool checked) {
    page_write_scope writing;
    std::string ansi = utf8_to_ansi(name);
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE | LVIF_IMAGE;
    item.iImage = no_box;
    item.iItem = static_cast<int>(row);
    item.iSubItem = 0;
    item.pszText = &ansi[0];
    item.lParam = static_cast<LPARAM>(row);
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    const int inserted =
        static_cast<int>(send_list(dialog, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (inserted < 0) return;

    ansi = utf8_to_ansi(file_name);
    item.mask = LVIF_TEXT;
    item.iItem = inserted;
    item.iSubItem = 1;
    item.pszText = &ansi[0];
    send_list(dialog, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    // Some list views give a new item an unchecked box whatever it asked for.
    set_item_checked(dialog, inserted, checked);
}

// The row's direct-reading box: shown for a loaded plug-in that reads directly, checked
// unless the user turned it off for it; rows without one show none.
void show_row_direct_read(HWND dialog, int item, unsigned index) {
    inputWinamp* registry = inputWinamp::get_instance();
    inputWinamp::offers offers;
    host::utf8_buffer file_name;
    int image = no_box;
    if (registry && index < registry->get_count() && registry->get_offers(index, &offers) &&
        offers.direct_read && registry->get_file_name(index, &file_name))
        image = listed(direct_read_off().get(), file_name.text()) ? box_off : box_on;
    page_write_scope writing;
    LVITEMA lv{};
    lv.mask = LVIF_IMAGE;
    lv.iItem = item;
    lv.iSubItem = direct_column;
    lv.iImage = image;
    send_list(dialog, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
}

int selected_item(HWND dialog) {
    return static_cast<int>(
        send_list(dialog, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The registry index of the first selected item, or ~0u with none.
unsigned selected_index(HWND dialog) {
    return row_of_item(dialog, selected_item(dialog));
}

bool item_movable(HWND dialog, int item) {
    row_kind kind;
    std::string file_name;
    return item_kind(dialog, item, &kind, &file_name) && can_move(kind);
}

// While a plug-in's dialog runs from the page no button is usable; otherwise Config and
// About are, unless the selected row is a module that did not load.
void update_buttons(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned selected = selected_index(dialog);
    const bool idle = running_on(dialog) == nullptr;
    const bool usable = idle && (selected == ~0u || (registry && selected < registry->get_count()));
    EnableWindow(GetDlgItem(dialog, idc_config), usable);
    EnableWindow(GetDlgItem(dialog, idc_about), usable);
    EnableWindow(GetDlgItem(dialog, idc_reload), idle);
    EnableWindow(GetDlgItem(dialog, idc_browse), idle);
    const int item = selected_item(dialog);
    const bool movable = item_movable(dialog, item);
    EnableWindow(GetDlgItem(dialog, idc_move_up), movable && item_movable(dialog, item - 1));
    EnableWindow(GetDlgItem(dialog, idc_move_down), movable && item_movable(dialog, item + 1));
}

// Every row the registry has, loaded plug-ins first. A loaded plug-in's box is checked; a
// plug-in that crashed too often is left unused until the next reload, and its row says so
// in place of its description.
void fill_plugin_list(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned count = registry ? registry->get_count() : 0;
    plugin_state state;
    for (unsigned i = 0; registry && registry->get_state(i, &state); ++i) {
        host::utf8_buffer description, file_name;
        if (i < count) registry->get_description(i, &description);
        if (!row_file_name(*registry, i, &file_name)) continue;
        add_row(dialog, i, state_text(state, description.text()).c_str(), file_name.text(),
                i < count);
        show_row_direct_read(dialog, static_cast<int>(i), i);
    }
    // The file names and the boxes keep their room; the names take what is left, so every
    // column shows without scrolling.
    send_list(dialog, LVM_SETCOLUMNWIDTH, 1, autosize_width);
    send_list(dialog, LVM_SETCOLUMNWIDTH, direct_column, direct_column_width);
    RECT client{};
    GetClientRect(GetDlgItem(dialog, idc_plugin_list), &client);
    const int rest = client.right - static_cast<int>(send_list(dialog, LVM_GETCOLUMNWIDTH, 1, 0)) -
                     direct_column_width;
    send_list(dialog, LVM_SETCOLUMNWIDTH, 0, rest > min_name_width ? rest : min_name_width);
    update_buttons(dialog);
}

// The selected plug-in's own direct-reading box: usable when the plug-in at index reads
// directly, checked unless the user turned it off for it.
void show_direct_read_choice(HWND dialog, unsigned index) {
    inputWinamp* registry = inputWinamp::get_instance();
    const bool loaded = registry && index < registry->get_count();
    inputWinamp::offers offers;
    const bool reads_directly =
        loaded && registry->get_offers(index, &offers) && offers.direct_read;
    host::utf8_buffer file_name;
    const bool on = loaded && registry->get_file_name(index, &file_name) &&
                    !listed(direct_read_off().get(), file_name.text());
    CheckDlgButton(dialog, idc_plugin_direct_read, on ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, idc_plugin_direct_read), reads_directly);
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

// The extensions as typed: separated by ';' or white space, each with or without its
// leading dot, repeats (in any case) and empty tokens dropped.
std::vector<std::string> parse_extensions(const std::string& text) {
    std::vector<std::string> names;
    std::string token;
    auto finish = [&] {
        if (!token.empty() && token[0] == '.') token.erase(0, 1);
        if (!token.empty() && !listed(names, token)) names.push_back(token);
        token.clear();
    };
    for (const char c : text) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            finish();
        else
            token += c;
    }
    finish();
    return names;
}

void init_page(HWND dialog) {
    u8::set_dlg_item_text(dialog, idc_plugin_path, plugin_path().get());

    HWND list = GetDlgItem(dialog, idc_plugin_list);
    const LRESULT styles = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 styles | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES |
                     LVS_EX_SUBITEMIMAGES);
    // Owned by the list, which destroys it with itself.
    if (HIMAGELIST images = make_box_images())
        SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));

    insert_column(dialog, 0, "Name");
    insert_column(dialog, 1, "FileName");
    insert_column(dialog, direct_column, "Direct reading");
    fill_plugin_list(dialog);
    CheckDlgButton(dialog, idc_direct_read, direct_read().get() ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, idc_isolation, isolation().get() ? BST_CHECKED : BST_UNCHECKED);
    show_direct_read_choice(dialog, ~0u);
    page_write_scope writing;
    u8::set_dlg_item_text(dialog, idc_excluded_extensions,
                          joined(excluded_extensions().get(), ";").c_str());
}

void show_plugin_info(HWND dialog, unsigned index) {
    inputWinamp* registry = inputWinamp::get_instance();
    if (!registry) return;
    // A module that did not load has nothing to show; no text of the row before stays.
    if (index >= registry->get_count()) {
        for (int id : {idc_description, idc_extensions, idc_seek, idc_output, idc_offers})
            u8::set_dlg_item_text(dialog, id, "");
        show_direct_read_choice(dialog, index);
        return;
    }
    show_direct_read_choice(dialog, index);
    host::utf8_buffer text;
    if (registry->get_description(index, &text))
        u8::set_dlg_item_text(dialog, idc_description, text.text());
    text.truncate(0);
    if (registry->get_extensions(index, &text))
        u8::set_dlg_item_text(dialog, idc_extensions, text.text());
    inputWinamp::offers offers;
    const bool known = registry->get_offers(index, &offers);
    u8::set_dlg_item_text(dialog, idc_seek, support_text(offers.seekable));
    u8::set_dlg_item_text(dialog, idc_output, support_text(offers.uses_output));
    u8::set_dlg_item_text(dialog, idc_offers, known ? offers_text(offers).c_str() : "");
}

struct owned_search {
    HWND owner;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_foreign_owned(HWND window, LPARAM lparam) {
    try {
        auto* search = reinterpret_cast<owned_search*>(lparam);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId() && GetWindow(window, GW_OWNER) == search->owner)
            search->found.push_back(window);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

// Waits up to ms, answering the messages sent to this thread's windows meanwhile, as a
// modal loop answers them; posted messages stay queued for the thread's own loop.
void answer_sent_messages(DWORD ms) {
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_SENDMESSAGE, 0);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// Asks the run's dialog to close: the top-level windows of other processes owned by the
// page's root window, as a plug-in's modal dialog in its primary is. Waits for them a
// bounded time, answering what is sent here meanwhile (the dialog's end enables its owner
// with a message sent to this thread). A dialog that stays is left open: ending its process
// would lose what the user is doing there.
void ask_dialog_to_close(const running_dialog& run) {
    owned_search search{GetAncestor(run.page, GA_ROOT), {}};
    if (!search.owner) return;
    EnumWindows(collect_foreign_owned, reinterpret_cast<LPARAM>(&search));
    if (search.found.empty()) return;
    for (HWND window : search.found) PostMessageW(window, WM_CLOSE, 0, 0);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        search.found.erase(std::remove_if(search.found.begin(), search.found.end(),
                                          [](HWND window) { return !IsWindow(window); }),
                           search.found.end());
        if (search.found.empty()) return;
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= dialog_close_bound_ms) break;
        answer_sent_messages(static_cast<DWORD>(
            std::min<ULONGLONG>(dialog_close_poll_ms, dialog_close_bound_ms - waited)));
    }
    const std::string line = (run.file_name.empty() ? std::string("a plug-in") : run.file_name) +
                             ": its " + run.which +
                             " dialog did not close with the page; it stays open";
    console_message(severity_warning, line.c_str());
}

// The page's own WM_DESTROY comes too late: by then Windows has taken a root that is being
// destroyed off as owner of other threads' windows (Wine leaves other processes' windows
// owned). This hook is told before anything of the window is torn down.
LRESULT CALLBACK watch_destroy(int code, WPARAM wparam, LPARAM lparam) {
    try {
        if (code == HCBT_DESTROYWND) {
            const HWND destroyed = reinterpret_cast<HWND>(wparam);
            for (running_dialog* run = innermost_dialog; run; run = run->outer) {
                if (run->page_destroyed) continue;
                if (run->page != destroyed && !IsChild(destroyed, run->page)) continue;
                run->page_destroyed = true;
                ask_dialog_to_close(*run);
            }
        }
    } catch (...) {
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Holds the run in the chain, with the hook, for as long as the dialog runs.
class dialog_scope {
public:
    explicit dialog_scope(running_dialog& run) : run_(run) {
        if (!innermost_dialog)
            destroy_hook = SetWindowsHookExW(WH_CBT, watch_destroy, nullptr, GetCurrentThreadId());
        innermost_dialog = &run_;
    }
    ~dialog_scope() {
        innermost_dialog = run_.outer;
        if (!innermost_dialog && destroy_hook) {
            UnhookWindowsHookEx(destroy_hook);
            destroy_hook = nullptr;
        }
    }
    dialog_scope(const dialog_scope&) = delete;
    dialog_scope& operator=(const dialog_scope&) = delete;

private:
    running_dialog& run_;
};

// The plug-in's Config (about false) or About; the registry returns once its dialog has
// ended, by when the page may be gone.
void run_plugin_dialog(HWND dialog, unsigned index, bool about) {
    inputWinamp* registry = inputWinamp::get_instance();
    if (!registry || running_on(dialog)) return;
    host::utf8_buffer file_name;
    registry->get_file_name(index, &file_name);
    running_dialog run{dialog, file_name.text(), about ? "About" : "Config", innermost_dialog};
    {
        dialog_scope scope(run);
        update_buttons(dialog);
        if (about)
            registry->about(dialog, index);
        else
            registry->config(dialog, index);
    }
    if (IsWindow(dialog)) update_buttons(dialog);
}

void reload_plugins(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    if (!registry) return;
    if (registry->reload()) {
        send_list(dialog, LVM_DELETEALLITEMS, 0, 0);
        fill_plugin_list(dialog);
    } else {
        console_message(severity_info, "Plugin is using.");
    }
}

// A box of the list changed: the plug-in's file name goes into the disabled list or out of
// it. A row whose box does nothing never gets here (its change is refused).
void store_plugin_choice(HWND dialog, int item) {
    row_kind kind;
    std::string file_name;
    if (!item_kind(dialog, item, &kind, &file_name) || !can_toggle(kind)) return;
    const bool on = item_checked(dialog, item);
    if (!disabled_plugins().set(with_name(disabled_plugins().get(), file_name, !on))) {
        set_item_checked(dialog, item, !on);
        console_message(severity_warning, (file_name + ": the choice could not be stored").c_str());
    }
}

// The visible order of the rows that take part in it, then the names of the order before
// that no such row has (plug-ins of other folders, modules that did not load here).
void store_plugin_order(HWND dialog) {
    std::vector<std::string> order;
    for (int item = 0, count = item_count(dialog); item < count; ++item) {
        row_kind kind;
        std::string file_name;
        if (item_kind(dialog, item, &kind, &file_name) && can_move(kind))
            order.push_back(file_name);
    }
    const std::vector<std::string> shown = order;
    for (const std::string& name : plugin_order().get())
        if (!listed(shown, name)) order.push_back(name);
    if (!plugin_order().set(order))
        console_message(severity_warning, "The order of the plug-ins could not be stored");
}

struct item_content {
    std::string name, file_name;  // ANSI, as listed
    LPARAM row = 0;
    bool checked = false;
};

std::string item_text(HWND dialog, int item, int sub_item) {
    std::vector<char> buffer(1024);
    LVITEMA lv{};
    lv.iSubItem = sub_item;
    lv.pszText = buffer.data();
    lv.cchTextMax = static_cast<int>(buffer.size());
    send_list(dialog, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    return buffer.data();
}

item_content read_item(HWND dialog, int item) {
    item_content content;
    content.name = item_text(dialog, item, 0);
    content.file_name = item_text(dialog, item, 1);
    content.row = static_cast<LPARAM>(row_of_item(dialog, item));
    content.checked = item_checked(dialog, item);
    return content;
}

void write_item(HWND dialog, int item, item_content content) {
    page_write_scope writing;
    LVITEMA lv{};
    lv.mask = LVIF_TEXT | LVIF_PARAM;
    lv.iItem = item;
    lv.pszText = &content.name[0];
    lv.lParam = content.row;
    send_list(dialog, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
    lv.mask = LVIF_TEXT;
    lv.iSubItem = 1;
    lv.pszText = &content.file_name[0];
    send_list(dialog, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
    set_item_checked(dialog, item, content.checked);
}

// Up (step -1) or Down (+1): the selected row trades places with its neighbour when both
// take part in the order; the selection follows it.
void move_selected(HWND dialog, int step) {
    const int item = selected_item(dialog);
    const int other = item + step;
    if (!item_movable(dialog, item) || !item_movable(dialog, other)) return;
    const item_content moved = read_item(dialog, item);
    write_item(dialog, item, read_item(dialog, other));
    write_item(dialog, other, moved);
    LVITEMA lv{};
    lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    lv.state = 0;
    send_list(dialog, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    lv.state = LVIS_SELECTED | LVIS_FOCUSED;
    send_list(dialog, LVM_SETITEMSTATE, static_cast<WPARAM>(other), reinterpret_cast<LPARAM>(&lv));
    send_list(dialog, LVM_ENSUREVISIBLE, static_cast<WPARAM>(other), FALSE);
    store_plugin_order(dialog);
    update_buttons(dialog);
}

// The selected plug-in's direct-reading box was clicked. A box with no such plug-in under
// it goes back to what it shows.
void store_direct_read_choice(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned index = selected_index(dialog);
    inputWinamp::offers offers;
    host::utf8_buffer file_name;
    if (!registry || index >= registry->get_count() || !registry->get_offers(index, &offers) ||
        !offers.direct_read || !registry->get_file_name(index, &file_name)) {
        show_direct_read_choice(dialog, index);
        return;
    }
    const bool on = IsDlgButtonChecked(dialog, idc_plugin_direct_read) == BST_CHECKED;
    if (!direct_read_off().set(with_name(direct_read_off().get(), file_name.text(), !on))) {
        console_message(
            severity_warning,
            (std::string(file_name.text()) + ": the choice could not be stored").c_str());
        show_direct_read_choice(dialog, index);
    }
    show_row_direct_read(dialog, selected_item(dialog), index);
}

// A click on a row's direct-reading box turns direct reading on or off for its plug-in.
void toggle_row_direct_read(HWND dialog, int item) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned index = row_of_item(dialog, item);
    inputWinamp::offers offers;
    host::utf8_buffer file_name;
    if (!registry || index >= registry->get_count() || !registry->get_offers(index, &offers) ||
        !offers.direct_read || !registry->get_file_name(index, &file_name))
        return;
    const bool on = !listed(direct_read_off().get(), file_name.text());
    if (!direct_read_off().set(with_name(direct_read_off().get(), file_name.text(), on)))
        console_message(
            severity_warning,
            (std::string(file_name.text()) + ": the choice could not be stored").c_str());
    show_row_direct_read(dialog, item, index);
    if (selected_item(dialog) == item) show_direct_read_choice(dialog, index);
}

// Stored as typed; when the list cannot be stored (a name too long) the one before stays,
// which the field's leaving says.
void store_excluded_extensions(HWND dialog, bool leaving) {
    if (page_writes) return;
    HWND field = GetDlgItem(dialog, idc_excluded_extensions);
    std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(field)) + 1);
    GetWindowTextW(field, text.data(), static_cast<int>(text.size()));
    const std::vector<std::string> names = parse_extensions(u8::narrow(text.data()));
    if (names == excluded_extensions().get()) return;
    if (!excluded_extensions().set(names) && leaving)
        console_message(severity_warning,
                        "The extensions to never claim were not stored: one is too long");
}

void choose_folder(HWND dialog) {
    host::utf8_buffer chosen;
    if (u8::browse_for_folder(dialog, "Select plugin directory", &chosen) != 1) return;
    if (u8::strcmp(chosen.text(), plugin_path().get()) == 0) return;
    plugin_path().set(chosen.text());
    u8::set_dlg_item_text(dialog, idc_plugin_path, chosen.text());
    reload_plugins(dialog);
}

void on_command(HWND dialog, int id) {
    // A command sent past the buttons a running dialog disabled goes no further.
    if (running_on(dialog) &&
        std::find(std::begin(page_buttons), std::end(page_buttons), id) != std::end(page_buttons))
        return;
    switch (id) {
        case idc_browse:
            choose_folder(dialog);
            break;
        case idc_config:
            run_plugin_dialog(dialog, selected_index(dialog), false);
            break;
        case idc_about:
            run_plugin_dialog(dialog, selected_index(dialog), true);
            break;
        case idc_reload:
            reload_plugins(dialog);
            break;
        case idc_direct_read:
            // Decoders opened from now on follow it; open ones keep their path.
            direct_read().set(IsDlgButtonChecked(dialog, idc_direct_read) == BST_CHECKED);
            break;
        case idc_isolation:
            // Taken at the next scan of the folder; the plug-ins loaded now stay where they are.
            isolation().set(IsDlgButtonChecked(dialog, idc_isolation) == BST_CHECKED);
            break;
        case idc_move_up:
            move_selected(dialog, -1);
            break;
        case idc_move_down:
            move_selected(dialog, 1);
            break;
        case idc_plugin_direct_read:
            store_direct_read_choice(dialog);
            break;
        default:
            break;
    }
}

LRESULT on_notify(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
    if (header && header->idFrom == static_cast<UINT_PTR>(idc_plugin_list)) {
        if (header->code == LVN_ITEMACTIVATE) {
            const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
            run_plugin_dialog(dialog, row_of_item(dialog, activate->iItem), false);
            return 0;
        }
        if (header->code == NM_CLICK) {
            const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
            if (click->iItem >= 0 && click->iSubItem == direct_column)
                toggle_row_direct_read(dialog, click->iItem);
            return 0;
        }
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
        auto box_changes = [change] {
            return (change->uChanged & LVIF_STATE) &&
                   ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK);
        };
        if (header->code == LVN_ITEMCHANGING) {
            // A box that does nothing keeps its state.
            row_kind kind;
            std::string file_name;
            const bool refused =
                box_changes() && !page_writes &&
                !(item_kind(dialog, change->iItem, &kind, &file_name) && can_toggle(kind));
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, refused);
            return refused;
        }
        if (header->code == LVN_ITEMCHANGED) {
            if (box_changes() && !page_writes) store_plugin_choice(dialog, change->iItem);
            constexpr UINT selected = LVIS_SELECTED | LVIS_FOCUSED;
            if ((change->uNewState & selected) == selected &&
                ((change->uNewState ^ change->uOldState) & selected))
                show_plugin_info(dialog, row_of_item(dialog, change->iItem));
            update_buttons(dialog);
            return 0;
        }
    }
    return u8::def_window_proc(dialog, message, wparam, lparam);
}

}  // namespace

INT_PTR CALLBACK prefs_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        switch (message) {
            case WM_INITDIALOG:
                init_page(dialog);
                return 0;
            case WM_NOTIFY:
                return on_notify(dialog, message, wparam, lparam);
            case WM_COMMAND:
                if (LOWORD(wparam) == idc_excluded_extensions) {
                    if (HIWORD(wparam) == EN_CHANGE || HIWORD(wparam) == EN_KILLFOCUS)
                        store_excluded_extensions(dialog, HIWORD(wparam) == EN_KILLFOCUS);
                } else if (HIWORD(wparam) == BN_CLICKED) {
                    on_command(dialog, LOWORD(wparam));
                }
                return 0;
            case WM_CLOSE:
                if (const running_dialog* run = running_on(dialog)) ask_dialog_to_close(*run);
                return 0;
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

HWND create_prefs_page(HINSTANCE module, HWND parent) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    return CreateDialogParamW(module, MAKEINTRESOURCEW(prefs_dialog_id), parent, prefs_dialog_proc,
                              0);
}

}  // namespace wa
