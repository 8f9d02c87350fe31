// The preferences page's dialog procedure. It runs on the host thread that owns the page
// and takes no lock of its own; plug-ins are addressed by list position, which is their
// index in the registry until the next reload. The modules that did not load follow the
// loaded plug-ins, so they never shift those positions; while one of them is selected,
// Config and About are disabled. The list view is filled with its ANSI messages, so
// descriptions and file names appear there in their ANSI form.
#include "prefs_dialog.h"

#include <commctrl.h>

#include <string>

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

// Config and About stay usable unless the selected row is a module that did not load.
void update_buttons(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned selected = selected_index(dialog);
    const bool usable = selected == ~0u || (registry && selected < registry->get_count());
    EnableWindow(GetDlgItem(dialog, idc_config), usable);
    EnableWindow(GetDlgItem(dialog, idc_about), usable);
}

void fill_plugin_list(HWND dialog) {
    inputWinamp* registry = inputWinamp::get_instance();
    const unsigned count = registry ? registry->get_count() : 0;
    for (unsigned i = 0; i < count; ++i) {
        host::utf8_buffer name, file_name;
        registry->get_description(i, &name);
        registry->get_file_name(i, &file_name);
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

void show_plugin_info(HWND dialog, unsigned index) {
    inputWinamp* registry = inputWinamp::get_instance();
    if (!registry) return;
    // A module that did not load has nothing to show; no text of the row before stays.
    if (index >= registry->get_count()) {
        for (int id : {idc_description, idc_extensions, idc_seek, idc_output})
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
    inputWinamp* registry = nullptr;
    switch (id) {
        case idc_browse:
            choose_folder(dialog);
            break;
        case idc_config:
            if ((registry = inputWinamp::get_instance()))
                registry->config(dialog, selected_index(dialog));
            break;
        case idc_about:
            if ((registry = inputWinamp::get_instance()))
                registry->about(dialog, selected_index(dialog));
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
            if (inputWinamp* registry = inputWinamp::get_instance())
                registry->config(dialog, static_cast<unsigned>(activate->iItem));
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
