// The page's list of plug-ins as a list view: its columns, the per-row direct-reading box,
// and its items, each keeping its registry row's index as item data and its texts in their
// ANSI form. Plumbing only: what a row shows and what a change of it means are the page's.
#pragma once

#include <windows.h>

namespace wa::plugin_list {

// The column of the per-row direct-reading box, and the images the box shows.
inline constexpr int direct_column = 2;
enum box_image : int { no_box = 0, box_off = 1, box_on = 2 };

// Held while the page itself fills or rearranges the list or writes a field: the
// notifications that brings are not the user's choices.
class page_write_scope {
public:
    page_write_scope();
    ~page_write_scope();
    page_write_scope(const page_write_scope&) = delete;
    page_write_scope& operator=(const page_write_scope&) = delete;
};
// Whether this thread's page is writing (a scope is held).
bool page_writing();

// The list's styles, its box images and its three columns, titled as given.
void init_columns(HWND dialog, const char* name, const char* file_name, const char* direct);
// The file names and the boxes keep their room; the names take what is left, so that every
// column shows without scrolling.
void fit_columns(HWND dialog);
void delete_all_items(HWND dialog);

int item_count(HWND dialog);
// The first selected item, -1 with none.
int selected_item(HWND dialog);
// The registry index an item keeps, or ~0u for no item, which every by-index call rejects.
unsigned row_of_item(HWND dialog, int item);
bool item_checked(HWND dialog, int item);
void set_item_checked(HWND dialog, int item, bool checked);
// Appends a row: name and file name, UTF-8, shown in their ANSI form, with its registry
// index and its box.
void add_row(HWND dialog, unsigned row, const char* name, const char* file_name, bool checked);
void show_row_box(HWND dialog, int item, box_image image);
// The two items trade texts, indices and boxes; the selection goes from item to other,
// which is scrolled into view.
void swap_items(HWND dialog, int item, int other);

}  // namespace wa::plugin_list
