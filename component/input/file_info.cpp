// File information from a plug-in into the host's item_info, and the media database
// write-back of a length the database lacks.
#include "file_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "file_names.h"
#include "input_winamp.h"
#include "module_state.h"
#include "path_extension.h"
#include "staging_names.h"
#include "tag_values.h"
#include "utf8_api.h"
#include "utf8_buffer.h"
#include "win_handles.h"

namespace wa {
namespace {

// Taken from the host on first use and held; the lock guards the pointer, as several items
// may play (and fix their lengths) at once.
host::media_db* g_media_db = nullptr;
SRWLOCK g_media_db_lock = SRWLOCK_INIT;

host::media_db* media_database() {
    srw_exclusive hold(g_media_db_lock);
    if (!g_media_db) {
        host::host_api* api = host_api_instance();
        g_media_db =
            api ? static_cast<host::media_db*>(api->create_service(&host::media_db_class, 0))
                : nullptr;
    }
    return g_media_db;
}

struct entry_ref {
    host::media_db_entry* e;
    ~entry_ref() {
        if (e) e->release();
    }
};

// The fields asked of a plug-in's tag functions, in this order.
// clang-format off
const char* const tag_fields[] = {
    "title", "artist", "album", "albumartist", "track", "disc", "year", "genre", "comment",
    "composer", "publisher", "bitrate", "formatinformation", "length"};
// clang-format on

enum class field_kind { meta, tech, split };

// How each plug-in field reaches the host; a split field "3/12" gives its two names.
struct field_rule {
    const char* field;
    field_kind kind;
    const char* name;
    const char* total_name;
};

const field_rule field_rules[] = {
    {"artist", field_kind::meta, "artist", nullptr},
    {"album", field_kind::meta, "album", nullptr},
    {"albumartist", field_kind::meta, "album artist", nullptr},
    {"track", field_kind::split, "tracknumber", "totaltracks"},
    {"disc", field_kind::split, "discnumber", "totaldiscs"},
    {"year", field_kind::meta, "date", nullptr},
    {"genre", field_kind::meta, "genre", nullptr},
    {"comment", field_kind::meta, "comment", nullptr},
    {"composer", field_kind::meta, "composer", nullptr},
    {"publisher", field_kind::meta, "publisher", nullptr},
    {"bitrate", field_kind::tech, "bitrate", nullptr},
    {"formatinformation", field_kind::tech, "formatinformation", nullptr},
};

const field_rule* rule_for(const char* field) {
    for (const field_rule& r : field_rules)
        if (std::strcmp(r.field, field) == 0) return &r;
    return nullptr;
}

// "3/12" gives tracknumber 3 and totaltracks 12; either side may be missing.
void add_split(host::item_info* info, const field_rule& rule, const std::string& value) {
    const split_count parts = split_tag_count(value);
    if (!parts.number.empty()) info->add_meta_field(rule.name, parts.number.c_str());
    if (!parts.total.empty()) info->add_meta_field(rule.total_name, parts.total.c_str());
}

std::string upper_case(const std::string& s) {
    host::utf8_buffer out;
    u8::append_upper(&out, s.c_str(), host::utf8_string::npos);
    return out.text();
}

// Many plug-ins title an untagged item by the file name they were handed, which for a
// staged copy, a short 8.3 name or a device-name copy is not the name the user knows. A
// title equal to that name (with or without its extension, in any case) becomes the same
// part of the item's own name; any other title, an empty one, and every title of an item
// handed over under its own name, stays.
std::string real_title(const std::string& title, const std::string& handed,
                       const std::string& real) {
    if (title.empty() || real.empty() || handed == real) return title;
    const std::string key = upper_case(title);
    if (key == upper_case(handed)) return real;
    const std::string handed_stem = name_stem(handed), real_stem = name_stem(real);
    if (!handed_stem.empty() && !real_stem.empty() && key == upper_case(handed_stem))
        return real_stem;
    return title;
}

const std::string* answer_for(const file_description& d, const char* field) {
    for (const tag_answer& a : d.tags)
        if (std::strcmp(a.field, field) == 0) return &a.value;
    return nullptr;
}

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

bool read_file_info(inputWinamp* registry, const char* local_path, host::item_info* info) {
    if (!registry) return false;
    return read_file_info(registry, registry->choose(local_path, false), local_path, info);
}

bool read_file_info(inputWinamp* registry, const item_choice& choice, const char* local_path,
                    host::item_info* info) {
    if (!registry || !info) return false;
    file_description d;
    host::item_location* location = info->get_location();
    const char* item_path = location ? location->get_path() : "";
    const std::string item = item_path && *item_path ? item_path : local_path;
    if (!registry->describe(choice, local_path, tag_fields, std::size(tag_fields), &d, item))
        return false;

    char extension[extension_buffer_size];
    path_extension(type_path(item_path).c_str(), extension);
    host::utf8_buffer codec;
    u8::append_upper(&codec, extension, host::utf8_string::npos);
    info->set_tech_field("codec", codec.text());
    for (const tag_answer& a : d.tags) {
        const field_rule* rule = rule_for(a.field);
        if (rule && rule->kind == field_kind::tech)
            info->set_tech_field(rule->name, a.value.c_str());
    }

    int length_ms = d.length_ms;
    const std::string* tagged_length = answer_for(d, "length");
    if (length_ms <= 0 && tagged_length) {
        if (const int ms = tagged_length_ms(*tagged_length)) length_ms = ms;
    }
    info->set_length(length_ms * 0.001);

    const std::string* tagged_title = answer_for(d, "title");
    const std::string handed = host::path_file_name(std::string(local_path ? local_path : ""));
    const std::string title =
        real_title(tagged_title ? *tagged_title : d.title, handed, item_name(item_path));
    info->add_meta_field("title", title.c_str());
    for (const tag_answer& a : d.tags) {
        const field_rule* rule = rule_for(a.field);
        if (!rule) continue;
        if (rule->kind == field_kind::meta) info->add_meta_field(rule->name, a.value.c_str());
        if (rule->kind == field_kind::split) add_split(info, *rule, a.value);
    }
    return true;
}

void fix_length(decoder_session& session, host::item_info* info) {
    if (!info) return;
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
    session.get_length(&seconds);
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
    host::media_db* db = nullptr;
    {
        srw_exclusive hold(g_media_db_lock);
        db = g_media_db;
        g_media_db = nullptr;
    }
    if (db) db->release();
}

}  // namespace wa
