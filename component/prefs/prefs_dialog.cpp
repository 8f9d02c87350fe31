// The preferences page: its dialog procedure and the filling of its controls from the
// registry and the settings. It runs on the host thread that owns the page and takes no lock
// of its own. Each list item keeps its row's index in the registry (valid until the next
// reload), since Up and Down move items; the modules that did not load follow the loaded
// plug-ins, so they never shift those indices, and while one of them is selected Config and
// About are disabled.
//
// The user's choices of plug-ins (the items' boxes, their order, direct reading per plug-in,
// the extensions kept for the player) are stored as they are made and take effect at the
// next reload; until then the list shows the plug-ins as they were loaded.
//
// A plug-in's Config or About returns once its dialog has ended. Meanwhile the page's own
// buttons are disabled and their commands refused: with the plug-in in a process of its
// own, this thread answers the messages sent to it while it waits, so a command can come
// in then (plugin_dialog_guard.h closes such a dialog with the page).
#include "prefs_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "host_services.h"
#include "input_winamp.h"
#include "page_words.h"
#include "plugin_dialog_guard.h"
#include "plugin_list_view.h"
#include "setting.h"
#include "user_lists.h"
#include "utf8_api.h"
#include "utf8_buffer.h"

namespace wa {
namespace {

using namespace plugin_list;

// The page's own buttons: disabled while a plug-in's dialog runs from the page.
constexpr int page_buttons[] = {idc_browse, idc_config, idc_about, idc_reload};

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

bool item_kind(HWND dialog, int item, row_kind* kind, std::string* file_name) {
    return item >= 0 && item < item_count(dialog) &&
           describe_row(row_of_item(dialog, item), kind, file_name);
}

// The row's direct-reading box: shown for a loaded plug-in that reads directly, checked
// unless the user turned it off for it; rows without one show none.
void show_row_direct_read(HWND dialog, int item, unsigned index) {
    inputWinamp* registry = inputWinamp::get_instance();
    inputWinamp::offers offers;
    host::utf8_buffer file_name;
    box_image image = no_box;
    if (registry && index < registry->get_count() && registry->get_offers(index, &offers) &&
        offers.direct_read && registry->get_file_name(index, &file_name))
        image = listed(direct_read_off().get(), file_name.text()) ? box_off : box_on;
    show_row_box(dialog, item, image);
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
    fit_columns(dialog);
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

    init_columns(dialog, "Name", "FileName", "Direct reading");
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

// The plug-in's Config (about false) or About; the registry returns once its dialog has
// ended, by when the page may be gone.
void run_plugin_dialog(HWND dialog, unsigned index, bool about) {
    inputWinamp* registry = inputWinamp::get_instance();
    if (!registry || running_on(dialog)) return;
    host::utf8_buffer file_name;
    registry->get_file_name(index, &file_name);
    running_dialog run{dialog, file_name.text(), about ? "About" : "Config"};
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
        delete_all_items(dialog);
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

// Up (step -1) or Down (+1): the selected row trades places with its neighbour when both
// take part in the order; the selection follows it.
void move_selected(HWND dialog, int step) {
    const int item = selected_item(dialog);
    const int other = item + step;
    if (!item_movable(dialog, item) || !item_movable(dialog, other)) return;
    swap_items(dialog, item, other);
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
    if (page_writing()) return;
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
                box_changes() && !page_writing() &&
                !(item_kind(dialog, change->iItem, &kind, &file_name) && can_toggle(kind));
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, refused);
            return refused;
        }
        if (header->code == LVN_ITEMCHANGED) {
            if (box_changes() && !page_writing()) store_plugin_choice(dialog, change->iItem);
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
