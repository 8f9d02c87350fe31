// File information from a plug-in into the host's item_info, and the media database
// write-back of a length the database lacks.
#include "file_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "input_winamp.h"
#include "module_state.h"
#include "path_extension.h"
#include "text_convert.h"
#include "utf8_api.h"
#include "utf8_buffer.h"
#include "winamp_player.h"

namespace wa {
namespace {

// Taken from the host on first use and held. It needs no lock: fix_length runs only in an
// open that holds the registry's single player, so two calls never overlap.
host::media_db* g_media_db = nullptr;

host::media_db* media_database() {
    if (!g_media_db) {
        host::host_api* api = host_api_instance();
        if (!api) return nullptr;
        g_media_db = static_cast<host::media_db*>(api->create_service(&host::media_db_class, 0));
    }
    return g_media_db;
}

struct entry_ref {
    host::media_db_entry* e;
    ~entry_ref() {
        if (e) e->release();
    }
};

}  // namespace

location_copy::location_copy(const host::item_location* from) {
    if (!from) return;
    set_path(from->get_path());
    set_number(from->get_number());
}

location_copy::~location_copy() {
    std::free(path_);
}

const char* location_copy::get_path() const {
    return path_ ? path_ : "";
}

// The new text is copied before the old is freed: it may be the old text itself.
void location_copy::set_path(const char* path) {
    char* copy = nullptr;
    if (path && *path) {
        const std::size_t n = std::strlen(path) + 1;
        copy = static_cast<char*>(std::malloc(n));
        if (copy) std::memcpy(copy, path, n);
    }
    std::free(path_);
    path_ = copy;
}

int location_copy::get_number() const {
    return number_;
}
void location_copy::set_number(int number) {
    number_ = number;
}

// Bit 0 frees the object; without it only the path goes, so a later destruction is harmless.
void location_copy::destroy(unsigned flags) {
    if (flags & 1) {
        delete this;
        return;
    }
    set_path(nullptr);
}

void add_ansi_meta(host::item_info* info, const char* name, const char* value) {
    info->add_meta_field(ansi_to_utf8(name).c_str(), ansi_to_utf8(value).c_str());
}

bool read_file_info(inputWinamp* registry, const char* local_path, host::item_info* info) {
    if (!registry || !info) return false;
    // Zeroed, and read only up to its first NUL inside the buffer: a plug-in may fill it.
    std::unique_ptr<char[]> title(new char[title_buffer_size]());
    int length_ms = 0;
    if (!registry->get_file_info(local_path, title.get(), &length_ms)) return false;

    char extension[extension_buffer_size];
    host::item_location* location = info->get_location();
    path_extension(location ? location->get_path() : "", extension);
    host::utf8_buffer codec;
    u8::append_upper(&codec, extension, host::utf8_string::npos);
    info->set_tech_field("codec", codec.text());

    info->set_length(length_ms * 0.001);

    const std::string text(title.get(), strnlen(title.get(), title_buffer_size));
    add_ansi_meta(info, "title", text.c_str());
    return true;
}

void fix_length(winamp_player* player, host::item_info* info) {
    if (!player || !info) return;
    host::media_db* db = media_database();
    if (!db) return;
    {
        location_copy copy(info->get_location());
        entry_ref entry{db->entry_for(&copy)};
        if (entry.e) entry.e->query(info, 0);
    }
    const double known = info->get_length();
    if (known > 0 || std::isnan(known)) return;
    double seconds = 0.0;
    player->get_length(&seconds);
    if (seconds == known) return;

    db->lock();
    info->set_length(seconds);
    {
        entry_ref entry{db->entry_for(info->get_location())};
        if (entry.e) entry.e->update(info, 0);
    }
    db->unlock();
}

void release_media_db() {
    if (g_media_db) g_media_db->release();
    g_media_db = nullptr;
}

}  // namespace wa
