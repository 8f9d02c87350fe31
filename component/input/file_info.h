// Title, length and codec of an item from the plug-in that claims it, and the write-back of
// a missing length into the host's media database once playback has started. Both run on
// the thread that opens the item and keep nothing between calls but the database service.
#pragma once

#include "host_sdk.h"

namespace wa {

class inputWinamp;
class winamp_player;

// Bytes of the title buffer a plug-in writes into. Plug-ins are written for a 2048-byte
// buffer and some write its last byte whatever the title's length.
constexpr unsigned title_buffer_size = 2048;

// Asks the first plug-in claiming local_path's extension for title and length and writes,
// in this order, "codec" (the upper-cased extension of info's own location), the length in
// seconds and "title". False, with nothing written, when no plug-in claims the extension.
bool read_file_info(inputWinamp* registry, const char* local_path, host::item_info* info);

// Refreshes info from the media database and, when its length is still unknown (not above
// 0, and a number), stores the length the playing plug-in reports. Does nothing when the
// host has no media database.
void fix_length(winamp_player* player, host::item_info* info);

// Adds a metadata field whose name and value are ANSI text.
void add_ansi_meta(host::item_info* info, const char* name, const char* value);

// Gives back the media database reference held since the first fix_length; the next
// fix_length takes it afresh. For the host's shut-down and for tests that change hosts.
void release_media_db();

// The component's own item_location: an owned UTF-8 path and a subsong number.
class location_copy final : public host::item_location {
public:
    explicit location_copy(const host::item_location* from);
    location_copy(const location_copy&) = delete;
    location_copy& operator=(const location_copy&) = delete;
    ~location_copy();

    const char* get_path() const override;
    void set_path(const char* path) override;
    int get_number() const override;
    void set_number(int number) override;
    void destroy(unsigned flags) override;

private:
    char* path_ = nullptr;  // null means ""
    int number_ = 0;
};

}  // namespace wa
