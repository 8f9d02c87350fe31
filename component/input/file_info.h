// Title, length and codec of an item from the plug-in that claims it, and the write-back of
// a missing length into the host's media database once playback has started. Both run on
// the thread that opens the item and keep nothing between calls but the database service.
#pragma once

#include "decoder_session.h"
#include "host_sdk.h"

namespace wa {

class inputWinamp;
class item_choice;

// Asks the plug-in chosen for the item for title and length, and for
// its tags when it has tag functions, and writes, in this order: "codec" (the upper-cased
// extension of info's own location, of a URL's name without query and fragment) and the
// technical fields among the tags, the length in seconds, "title", then the other tags
// under the host's names. A tagged title stands in for GetFileInfo's, a tagged length only
// for a length GetFileInfo did not give. A title that is local_path's file name, with or
// without its extension, becomes the same part of the item's own name. False, with nothing
// written, when the chosen plug-in answered nothing (or there is none).
bool read_file_info(inputWinamp* registry, const item_choice& choice, const char* local_path,
                    host::item_info* info);
// The same for the plug-in claiming local_path's extension, chosen here.
bool read_file_info(inputWinamp* registry, const char* local_path, host::item_info* info);

// Refreshes info from the media database and, when its length is still unknown (not above
// 0, and a number), stores the length the session's plug-in reports. Does nothing when the
// host has no media database. Any number of sessions may call it at once.
void fix_length(decoder_session& session, host::item_info* info);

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
