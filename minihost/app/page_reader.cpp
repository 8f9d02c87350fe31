/*
 * Reads the component's preferences page by creating it under a window that is not shown, then
 * selecting each list row in turn and copying the text the page puts in its controls. The result
 * is split into loaded plug-ins and modules that did not load, both in list order. That order
 * matters afterwards, because the lookup by extension returns the first usable row that lists it.
 */
#include "page_reader.h"

// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "item_extensions.h"
#include "page_words.h"
#include "win_util.h"

namespace app {
namespace {

// Control ids of the component's page.
constexpr int id_path = 1000;
constexpr int id_list = 1001;
// IsWindowEnabled answers false for a missing control, so if this id stops matching the page,
// every row is read as not loaded.
constexpr int id_config = 1003;
constexpr int id_description = 1005;
constexpr int id_extensions = 1006;
constexpr int id_seek = 1007;
constexpr int id_output = 1008;
constexpr int id_isolation = 1011;
constexpr int id_offers = 1012;

const wchar_t parent_class[] = L"corvidhall_host_page_parent";

// The class is registered once and remembered in a static, since registering the same name twice
// fails. A failed registration leaves the static at zero, so the next call tries again.
HWND make_hidden_parent() {
    static ATOM registered = 0;
    HINSTANCE self = GetModuleHandleW(nullptr);
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = self;
        wc.lpszClassName = parent_class;
        registered = RegisterClassW(&wc);
        if (!registered) return nullptr;
    }
    return CreateWindowExW(0, parent_class, L"", WS_OVERLAPPED, 0, 0, 640, 600, nullptr, nullptr,
                           self, nullptr);
}

std::string field_text(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) return std::string();
    int n = GetWindowTextLengthW(control);
    // One extra character makes room for the terminator. The reported length can exceed the real
    // one, so the text is cut to what was actually copied.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(control, &text[0], n + 1);
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return narrow(text);
}

std::string list_text(HWND list, int item, int sub_item) {
    // The buffer size limits a cell to 1023 characters plus the terminator; longer text is cut.
    std::wstring text(1024, L'\0');
    LVITEMW lv{};
    lv.iSubItem = sub_item;
    lv.pszText = &text[0];
    lv.cchTextMax = static_cast<int>(text.size());
    LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                             reinterpret_cast<LPARAM>(&lv));
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return narrow(text);
}

}  // namespace

// On failure `error` is set and `out` keeps its previous contents, since nothing is written to it
// until the list has been found.
bool read_plugin_page(host::config_page* page, plugin_page_contents* out, std::string* error) {
    if (!page) {
        *error = "the component offers no preferences page";
        return false;
    }
    HWND parent = make_hidden_parent();
    if (!parent) {
        *error = "cannot create a window for the preferences page: " + error_text();
        return false;
    }
    HWND dialog = page->create(parent);
    HWND list = dialog ? GetDlgItem(dialog, id_list) : nullptr;
    if (!list) {
        // Destroying the parent destroys a child page too; `dialog` is only compared with null
        // afterwards.
        DestroyWindow(parent);
        *error = dialog ? "the preferences page has no plug-in list"
                        : "the component could not create its preferences page";
        return false;
    }
    out->folder = field_text(dialog, id_path);
    out->isolation = !GetDlgItem(dialog, id_isolation)                         ? ""
                     : IsDlgButtonChecked(dialog, id_isolation) == BST_CHECKED ? "on"
                                                                               : "off";
    out->plugins.clear();
    out->not_loaded.clear();
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // Selecting and focusing the item is what makes the page fill its fields.
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        // SendMessageW returns only after the list has handled the change, so the fields can be
        // read straight away.
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&state));
        // A module that did not load is told by its disabled Config button.
        if (!IsWindowEnabled(GetDlgItem(dialog, id_config))) {
            // For a module that did not load, the first column supplies the reason instead of the
            // plug-in's name.
            failed_row row{list_text(list, i, 1), list_text(list, i, 0), {}};
            row.state = wa::read_state(row.reason);
            out->not_loaded.push_back(std::move(row));
            continue;
        }
        plugin_row row;
        row.list_name = list_text(list, i, 0);
        row.file_name = list_text(list, i, 1);
        row.name = field_text(dialog, id_description);
        row.extensions = field_text(dialog, id_extensions);
        row.seek = field_text(dialog, id_seek);
        row.output = field_text(dialog, id_output);
        row.offers = field_text(dialog, id_offers);
        row.state = wa::read_state(row.list_name);
        out->plugins.push_back(std::move(row));
    }
    DestroyWindow(parent);  // takes the page with it
    return true;
}

// A crashed plug-in keeps its row in the list but must not be picked for an item.
bool in_use(const plugin_row& row) {
    return row.state.what != wa::plugin_state::kind::crashed;
}

// The pointer refers into `page.plugins`, so it is valid only while that vector is unchanged. An
// empty extension matches nothing and gives null.
const plugin_row* plugin_for_extension(const plugin_page_contents& page,
                                       const std::string& extension) {
    for (const plugin_row& row : page.plugins)
        if (in_use(row) && extension_listed(row.extensions, extension)) return &row;
    return nullptr;
}

}  // namespace app
