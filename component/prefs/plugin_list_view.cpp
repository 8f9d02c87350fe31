// The list view's messages, sent in their ANSI forms (the texts come and go as ANSI), on the
// thread that owns the page.
#include "plugin_list_view.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "prefs_dialog.h"
#include "text_convert.h"
#include "utf8_api.h"

namespace wa::plugin_list {
namespace {

// LVSCW_AUTOSIZE as the list view reads it: a width in the low 16 bits of lParam.
constexpr LPARAM autosize_width = 0xFFFF;
// Starting width in pixels given to each inserted column; fit_columns replaces it.
constexpr int name_column_width = 100;
constexpr int direct_column_width = 90;  // pixels: its header and a box
// Floor for the first column when the other two leave it too little room.
constexpr int min_name_width = 80;

// A count, not a flag, because scopes nest: add_row and write_item hold one while set_item_checked
// opens another, and the end of the inner one must not end the outer.
thread_local int page_writes = 0;

LRESULT send_list(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    return u8::send_dlg_item_message(dialog, idc_plugin_list, message, wparam, lparam);
}

// The per-row box's images, drawn as the system draws check boxes.
HIMAGELIST make_box_images() {
    // ImageList_Add numbers images in the order they are added, and show_row_box passes a
    // box_image value as the index. So the enum has to start at 0 without gaps, and the loop has
    // to run in its order.
    const int size = GetSystemMetrics(SM_CXSMICON);
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR24, 3, 0);
    if (!images) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    for (int image = no_box; image <= box_on; ++image) {
        // Made compatible with the screen, not with dc: a new memory DC holds a monochrome bitmap,
        // and a bitmap matching it would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, size, size};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        // no_box stays plain window background, so a row with that image shows nothing. With
        // 16-pixel icons the other two get a box from 2 to 14.
        if (image != no_box) {
            RECT box{2, 2, size - 2, size - 2};
            DrawFrameControl(dc, &box, DFC_BUTTON,
                             DFCS_BUTTONCHECK | (image == box_on ? DFCS_CHECKED : 0));
        }
        // The bitmap has to leave the DC before the image list reads it. ImageList_Add copies it,
        // so it can be deleted at once.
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

// What swap_items moves between two positions. The image in direct_column is not part of it and
// stays at its position.
struct item_content {
    std::string name, file_name;  // ANSI, as listed
    LPARAM row = 0;
    bool checked = false;
};

std::string item_text(HWND dialog, int item, int sub_item) {
    // Zero-filled, so the result is an empty string if the list writes nothing. There is room for
    // 1023 characters and the terminator.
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

// Takes its content by value because LVITEMA wants writable text. The row number belongs to the
// item as a whole, so it goes with column 0; the second message sets only the text of column 1.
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

}  // namespace

page_write_scope::page_write_scope() {
    ++page_writes;
}

page_write_scope::~page_write_scope() {
    --page_writes;
}

// True while a page_write_scope lives on this thread. The list sends its change notifications
// before the message that caused them returns, so a handler run by such a write sees true here.
bool page_writing() {
    return page_writes != 0;
}

void init_columns(HWND dialog, const char* name, const char* file_name, const char* direct) {
    HWND list = GetDlgItem(dialog, idc_plugin_list);
    // The set message with a zero mask replaces all extended styles, so those already present are
    // read and kept. LVS_EX_SUBITEMIMAGES is what lets direct_column show an image.
    const LRESULT styles = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 styles | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES |
                     LVS_EX_SUBITEMIMAGES);
    // Owned by the list, which destroys it with itself.
    if (HIMAGELIST images = make_box_images())
        SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));

    insert_column(dialog, 0, name);
    insert_column(dialog, 1, file_name);
    insert_column(dialog, direct_column, direct);
}

// Column 1 is fitted to its texts first, since its resulting width decides what is left for column
// 0. With a client width of 400 and column 1 at 120, column 0 gets 400 - 120 - 90 = 190; with a
// client width of 260 only 50 would remain, so it gets 80 and the columns run past the edge.
void fit_columns(HWND dialog) {
    send_list(dialog, LVM_SETCOLUMNWIDTH, 1, autosize_width);
    send_list(dialog, LVM_SETCOLUMNWIDTH, direct_column, direct_column_width);
    RECT client{};
    GetClientRect(GetDlgItem(dialog, idc_plugin_list), &client);
    const int rest = client.right - static_cast<int>(send_list(dialog, LVM_GETCOLUMNWIDTH, 1, 0)) -
                     direct_column_width;
    send_list(dialog, LVM_SETCOLUMNWIDTH, 0, rest > min_name_width ? rest : min_name_width);
}

void delete_all_items(HWND dialog) {
    send_list(dialog, LVM_DELETEALLITEMS, 0, 0);
}

int item_count(HWND dialog) {
    return static_cast<int>(send_list(dialog, LVM_GETITEMCOUNT, 0, 0));
}

// The search starts before the first item; -1 means nothing is selected, which row_of_item
// accepts.
int selected_item(HWND dialog) {
    return static_cast<int>(
        send_list(dialog, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The row number add_row stored, which travels with the item: after swap_items(dialog, 0, 1) on a
// fresh list, item 0 answers 1. ~0u stands for no item.
unsigned row_of_item(HWND dialog, int item) {
    if (item < 0) return ~0u;
    LVITEMA lv{};
    lv.mask = LVIF_PARAM;
    lv.iItem = item;
    if (!send_list(dialog, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&lv))) return ~0u;
    return static_cast<unsigned>(lv.lParam);
}

// The check box is a state image counted from 1: 1 is unchecked, 2 is checked.
bool item_checked(HWND dialog, int item) {
    const LRESULT state =
        send_list(dialog, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK);
    return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

void set_item_checked(HWND dialog, int item, bool checked) {
    page_write_scope writing;
    LVITEMA lv{};
    // Limits the change to the box, leaving selection and focus as they are.
    lv.stateMask = LVIS_STATEIMAGEMASK;
    lv.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    send_list(dialog, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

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
    // The list answers with the position it really used, or -1 on failure; the steps below need
    // that position, not row.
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

void show_row_box(HWND dialog, int item, box_image image) {
    page_write_scope writing;
    LVITEMA lv{};
    lv.mask = LVIF_IMAGE;
    lv.iItem = item;
    lv.iSubItem = direct_column;
    lv.iImage = image;
    send_list(dialog, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&lv));
}

// Both items are read before either is overwritten. Selection and focus then follow the moved row
// to other, which is scrolled fully into view. These last messages are sent outside write_item's
// scope, so unless the caller holds one, page_writing() is false for the selection change.
void swap_items(HWND dialog, int item, int other) {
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
}

}  // namespace wa::plugin_list
