// The preferences page's dialog procedure. It runs on the host thread that owns the page
// and takes no lock of its own; plug-ins are addressed by list position, which is their
// index in the registry until the next reload. The modules that did not load follow the
// loaded plug-ins, so they never shift those positions; while one of them is selected,
// Config and About are disabled. The list view is filled with its ANSI messages, so
// descriptions and file names appear there in their ANSI form.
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

void insert_column(HWND dialog, int index, const char* title) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = name_column_width;
    column.pszText = const_cast<char*>(title);
    send_list(dialog, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index),
              reinterpret_cast<LPARAM>(&column));
}

// Appends a row: name and file name, UTF-8, shown in their ANSI form.
void add_row(HWND dialog, unsigned row, const char* name, const char* file_name) {
    std::string ansi = utf8_to_ansi(name);
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(row);
    item.iSubItem = 0;
    item.pszText = &ansi[0];
    send_list(dialog, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));

    ansi = utf8_to_ansi(file_name);
    item.iSubItem = 1;
    item.pszText = &ansi[0];
    send_list(dialog, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

// The first selected item, or ~0u with none, which every by-index call rejects.
unsigned selected_index(HWND dialog) {
    return static_cast<unsigned>(
        send_list(dialog, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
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
}

void fill_plugin_list(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned count = registry ? registry->get_count() : 0;
    for (unsigned i = 0; i < count; ++i) {
        host::utf8_buffer name, file_name;
        registry->get_description(i, &name);
        registry->get_file_name(i, &file_name);
        // A plug-in that crashed too often is left unused until the next reload; its row
        // says so in place of its description.
        if (const unsigned crashes = registry->crash_disabled(i)) {
            const std::string state = "disabled: crashed " + std::to_string(crashes) + " times";
            name.assign(state.c_str(), static_cast<unsigned>(state.size()));
        }
        add_row(dialog, i, name.text(), file_name.text());
    }
    const unsigned failures = registry ? registry->get_failure_count() : 0;
    for (unsigned i = 0; i < failures; ++i) {
        host::utf8_buffer file_name, reason;
        if (registry->get_failure(i, &file_name, &reason))
            add_row(dialog, count + i, reason.text(), file_name.text());
    }
    send_list(dialog, LVM_SETCOLUMNWIDTH, 0, autosize_width);
    send_list(dialog, LVM_SETCOLUMNWIDTH, 1, autosize_use_header_width);
    update_buttons(dialog);
}

void init_page(HWND dialog) {
    u8::set_dlg_item_text(dialog, idc_plugin_path, plugin_path().get());

    HWND list = GetDlgItem(dialog, idc_plugin_list);
    const LRESULT styles = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 styles | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);

    insert_column(dialog, 0, "Name");
    insert_column(dialog, 1, "FileName");
    fill_plugin_list(dialog);
    CheckDlgButton(dialog, idc_direct_read, direct_read().get() ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, idc_isolation, isolation().get() ? BST_CHECKED : BST_UNCHECKED);
}

// What a plug-in offers beyond Play, in the page's words: "tags, direct reading, UTF-16
// paths", or "Play only".
std::string offers_text(const inputWinamp::offers& offers) {
    std::string text;
    auto add = [&text](bool has, const char* word) {
        if (!has) return;
        if (!text.empty()) text += ", ";
        text += word;
    };
    add(offers.tags, "tags");
    add(offers.direct_read, "direct reading");
    add(offers.unicode, "UTF-16 paths");
    return text.empty() ? "Play only" : text;
}

void show_plugin_info(HWND dialog, unsigned index) {
    inputWinamp* registry = inputWinamp::get_instance();
    if (!registry) return;
    // A module that did not load has nothing to show; no text of the row before stays.
    if (index >= registry->get_count()) {
        for (int id : {idc_description, idc_extensions, idc_seek, idc_output, idc_offers})
            u8::set_dlg_item_text(dialog, id, "");
        return;
    }
    host::utf8_buffer text;
    if (registry->get_description(index, &text))
        u8::set_dlg_item_text(dialog, idc_description, text.text());
    text.truncate(0);
    if (registry->get_extensions(index, &text))
        u8::set_dlg_item_text(dialog, idc_extensions, text.text());
    u8::set_dlg_item_text(dialog, idc_seek,
                          registry->is_seekable(index) ? "Support" : "Non support");
    u8::set_dlg_item_text(dialog, idc_output,
                          registry->uses_output_plug(index) ? "Support" : "Non support");
    inputWinamp::offers offers;
    u8::set_dlg_item_text(dialog, idc_offers,
                          registry->get_offers(index, &offers) ? offers_text(offers).c_str() : "");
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
        default:
            break;
    }
}

LRESULT on_notify(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
    if (header && header->idFrom == static_cast<UINT_PTR>(idc_plugin_list)) {
        if (header->code == LVN_ITEMACTIVATE) {
            const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
            run_plugin_dialog(dialog, static_cast<unsigned>(activate->iItem), false);
            return 0;
        }
        if (header->code == LVN_ITEMCHANGED) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
            if (change->uNewState == (LVIS_SELECTED | LVIS_FOCUSED))
                show_plugin_info(dialog, static_cast<unsigned>(change->iItem));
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
                if (HIWORD(wparam) == BN_CLICKED) on_command(dialog, LOWORD(wparam));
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
