// The minimal host's media database: records keyed by (path, subsong), with entries that
// query and update them, saved to a UTF-8 text file. The file is written to a side file
// and moved over the old one, so a failed save never leaves half a database behind.
#include <cstdlib>
#include <new>

#include "minihost_internal.h"
#include "utf8_api.h"

namespace mh {

namespace {

// Each entry holds one reference on the database, taken in the constructor and given back on the
// last release, so the database outlives its entries. The entry itself starts with one reference,
// which belongs to whoever asked for it.
class db_entry final : public host::media_db_entry {
public:
    db_entry(media_db* db, media_db::key k) : db_(db), key_(std::move(k)) { db_->add_ref(); }

    int release() override {
        // The result of the decrement is kept in a local: it decides which caller does the
        // cleanup, and it can still be returned after the entry has deleted itself.
        long left = --refs_;
        if (left == 0) {
            db_->release();
            delete this;
        }
        return static_cast<int>(left);
    }
    bool query(host::item_info* info, int) override {
        try {
            return db_->query(key_, info);
        } catch (...) {
            return false;
        }
    }
    bool update(host::item_info* info, int) override {
        try {
            db_->update(key_, info);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    media_db* db_;
    media_db::key key_;
    std::atomic<long> refs_{1};
};

// Leaves the section on every way out of a scope, including a throw from a container. A critical
// section may be entered again by the thread that holds it, so a caller between lock() and
// unlock() can still use the other methods.
struct section_guard {
    explicit section_guard(CRITICAL_SECTION* s) : s_(s) { EnterCriticalSection(s_); }
    ~section_guard() { LeaveCriticalSection(s_); }
    section_guard(const section_guard&) = delete;
    section_guard& operator=(const section_guard&) = delete;
    CRITICAL_SECTION* s_;
};

// ---- File format: a header line, then per record an "item" line followed by its fields.
// Fields are tab-separated; tab, newline, carriage return and backslash are escaped.

const char db_header[] = "mh-media-db 1";

// Writes the separating tab first, so a line is its keyword followed by any number of these calls.
// Escaping keeps raw tabs and newlines out of the values: the text a, tab, b is written as a,
// backslash, t, b, and split_line turns it back.
void put_field(std::string* out, const std::string& text) {
    out->push_back('\t');
    for (char c : text) {
        switch (c) {
            case '\\':
                *out += "\\\\";
                break;
            case '\t':
                *out += "\\t";
                break;
            case '\n':
                *out += "\\n";
                break;
            case '\r':
                *out += "\\r";
                break;
            default:
                out->push_back(c);
        }
    }
}

// The map's order fixes the order of the items, so equal records give equal text. An item with
// path a.mp3, subsong 0 and length 2.5 becomes the line "item", "a.mp3", "0", "2.5" with tabs
// between, and its meta and tech lines follow it directly, since parse attaches them to the latest
// item.
std::string serialise(const std::map<media_db::key, media_db::record>& records) {
    std::string out = db_header;
    out += '\n';
    for (const auto& kv : records) {
        out += "item";
        put_field(&out, kv.first.first);
        put_field(&out, std::to_string(kv.first.second));
        put_field(&out, detail::format_double(kv.second.length));
        out += '\n';
        for (const auto& f : kv.second.meta) {
            out += "meta";
            put_field(&out, f.first);
            put_field(&out, f.second);
            out += '\n';
        }
        for (const auto& f : kv.second.tech) {
            out += "tech";
            put_field(&out, f.first);
            put_field(&out, f.second);
            out += '\n';
        }
    }
    return out;
}

// Splits one line into unescaped fields; false on a bad escape.
bool split_line(const std::string& line, std::vector<std::string>* fields) {
    // Starting with one empty field keeps back() valid from the first character; a line with n
    // tabs therefore gives n + 1 fields, some perhaps empty.
    fields->assign(1, std::string());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            fields->emplace_back();
        } else if (c == '\\') {
            // Steps on to the escaped character; a backslash at the end of the line has none and
            // makes the line malformed.
            if (++i == line.size()) return false;
            switch (line[i]) {
                case '\\':
                    fields->back() += '\\';
                    break;
                case 't':
                    fields->back() += '\t';
                    break;
                case 'n':
                    fields->back() += '\n';
                    break;
                case 'r':
                    fields->back() += '\r';
                    break;
                default:
                    return false;
            }
        } else {
            fields->back() += c;
        }
    }
    return true;
}

// Fills the map line by line and stops at the first bad one, so on false the map may hold part of
// the file; load passes a temporary map for that reason. Empty text fails too, because the header
// was never seen.
bool parse(const std::string& text, std::map<media_db::key, media_db::record>* records) {
    size_t pos = 0;
    bool header = false;
    media_db::record* current = nullptr;
    std::vector<std::string> f;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!header) {
            if (line != db_header) return false;
            header = true;
            continue;
        }
        if (line.empty()) continue;
        if (!split_line(line, &f)) return false;
        // The sizes count the keyword: an item has path, subsong and length after it, a field line
        // a name and a value. A field line before the first item, an unknown keyword or a wrong
        // count makes the whole file malformed.
        if (f[0] == "item" && f.size() == 4) {
            char* stop = nullptr;
            long number = std::strtol(f[2].c_str(), &stop, 10);
            // The number must use up the whole field: "12" passes, while "12x" leaves stop at the
            // x and fails. The empty check is needed because strtol would stop at once at the
            // terminator and look successful.
            if (f[2].empty() || *stop) return false;
            double length = std::strtod(f[3].c_str(), &stop);
            if (f[3].empty() || *stop) return false;
            // Map elements stay in place as others are added, so this pointer remains good for the
            // lines that follow. A key seen twice has its record reset on the next line, so the
            // last item in the file wins.
            current = &(*records)[{f[1], static_cast<int>(number)}];
            *current = media_db::record();
            current->length = length;
        } else if ((f[0] == "meta" || f[0] == "tech") && f.size() == 3 && current) {
            (f[0] == "meta" ? current->meta : current->tech).emplace_back(f[1], f[2]);
        } else {
            return false;
        }
    }
    return header;
}

bool write_whole_file(const std::string& file, const std::string& data) {
    // CREATE_ALWAYS empties a side file left over from an earlier save.
    HANDLE h = u8::create_file(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as failure. The size comparison also catches text of 4 GiB or more,
    // whose length the cast to DWORD would cut.
    bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
              written == data.size();
    // CloseHandle comes first in the expression so that the handle is closed even when the write
    // failed.
    ok = CloseHandle(h) && ok;
    return ok;
}

// Appends to the string, and on a read error leaves in it what was already read, so the result
// must be checked before the data is used.
bool read_whole_file(const char* file, std::string* data) {
    HANDLE h = u8::create_file(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        data->append(chunk, got);
    }
    CloseHandle(h);
    return ok;
}

// Fields of `base` whose names `over` does not hold, then every field of `over`.
item_info::fields merged(const item_info::fields& base, const item_info::fields& over) {
    item_info::fields out;
    for (const auto& f : base) {
        bool replaced = false;
        for (const auto& o : over)
            replaced = replaced || detail::ascii_iequal(f.first.c_str(), o.first.c_str());
        if (!replaced) out.push_back(f);
    }
    // Repeated names within over all survive. Base title=A, genre=X with over title=B, title=C
    // gives genre=X, title=B, title=C.
    out.insert(out.end(), over.begin(), over.end());
    return out;
}

}  // namespace

media_db::media_db() : owned_service(host::media_db_class) {
    InitializeCriticalSection(&section_);
}

media_db::~media_db() {
    DeleteCriticalSection(&section_);
}

// Lets a caller hold several operations together; each call needs a matching unlock() on the same
// thread.
void media_db::lock() {
    EnterCriticalSection(&section_);
}

void media_db::unlock() {
    LeaveCriticalSection(&section_);
}

host::media_db_entry* media_db::entry_for(const host::item_location* loc) {
    if (!loc) return nullptr;
    try {
        const char* path = loc->get_path();
        // The key copies the path, so the entry does not depend on the location afterwards. No
        // record is needed yet: query on such an entry returns false until something is stored.
        // The caller must release the entry.
        return new db_entry(this, key(path ? path : "", loc->get_number()));
    } catch (...) {
        return nullptr;
    }
}

// The record's fields replace the same-named ones of the host's own item_info; fields the
// record lacks stay, so a record holding only a length never wipes a fresh title. Any
// other item_info gets what its interface can take without duplicating metadata: length
// and technical fields.
bool media_db::query(const key& k, host::item_info* info) {
    if (!info) return false;
    section_guard guard(&section_);
    auto it = records_.find(k);
    if (it == records_.end()) return false;
    const record& r = it->second;
    if (auto* own = dynamic_cast<mh::item_info*>(info)) {
        // Both merged lists are complete before replace_fields runs, so a throw while merging
        // leaves the item untouched. The length is replaced in every case.
        own->replace_fields(merged(own->meta_fields(), r.meta), merged(own->tech_fields(), r.tech),
                            r.length);
    } else {
        for (const auto& f : r.tech) info->set_tech_field(f.first.c_str(), f.second.c_str());
        info->set_length(r.length);
    }
    return true;
}

void media_db::update(const key& k, host::item_info* info) {
    if (!info) return;
    section_guard guard(&section_);
    // Creates an empty record when the key is new.
    record& r = records_[k];
    // Here the stored lists are overwritten, not merged, so a field the item no longer has
    // disappears from the record. For any other item_info only the length is taken and stored
    // fields stay.
    if (auto* own = dynamic_cast<mh::item_info*>(info)) {
        r.meta = own->meta_fields();
        r.tech = own->tech_fields();
    }
    r.length = info->get_length();
    ++updates_;
}

bool media_db::lookup_length(const key& k, double* seconds) {
    section_guard guard(&section_);
    auto it = records_.find(k);
    if (it == records_.end()) return false;
    // A null pointer is allowed and turns the call into a test for the record's presence.
    if (seconds) *seconds = it->second.length;
    return true;
}

// Creates the record if needed and leaves its fields alone. Unlike update, it does not raise the
// update count.
void media_db::store_length(const key& k, double seconds) {
    section_guard guard(&section_);
    records_[k].length = seconds;
}

unsigned media_db::update_count() {
    section_guard guard(&section_);
    return updates_;
}

bool media_db::save(const char* utf8_file) {
    if (!utf8_file || !*utf8_file) return false;
    try {
        std::string data;
        {
            // The lock covers only the building of the text, so other threads do not wait for the
            // disk.
            section_guard guard(&section_);
            data = serialise(records_);
        }
        // The side file lies beside the target, and so on the same volume, because MoveFileExW
        // without the copy flag cannot move a file to another one.
        std::string side = std::string(utf8_file) + ".new";
        if (!write_whole_file(side, data)) {
            u8::delete_file(side.c_str());
            return false;
        }
        if (!MoveFileExW(u8::widen(side.c_str()).c_str(), u8::widen(utf8_file).c_str(),
                         MOVEFILE_REPLACE_EXISTING)) {
            u8::delete_file(side.c_str());
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Replaces the records with the file's; a missing or malformed file changes nothing.
bool media_db::load(const char* utf8_file) {
    if (!utf8_file) return false;
    try {
        std::string data;
        if (!read_whole_file(utf8_file, &data)) return false;
        std::map<key, record> loaded;
        if (!parse(data, &loaded)) return false;
        // The lock is taken only for the swap, after reading and parsing have succeeded. The old
        // records end up in loaded, which was declared before the guard and is therefore freed
        // after the lock is released.
        section_guard guard(&section_);
        records_.swap(loaded);
        return true;
    } catch (...) {
        return false;
    }
}

bool db_lookup_length(media_db* db, const char* path, int number, double* seconds) {
    // The null tests must come first: building the key makes a string from path, which may not be
    // null.
    return db && path && db->lookup_length({path, number}, seconds);
}

void db_store_length(media_db* db, const char* path, int number, double seconds) {
    if (db && path) db->store_length({path, number}, seconds);
}

unsigned db_update_count(media_db* db) {
    return db ? db->update_count() : 0;
}

bool db_save(media_db* db, const char* utf8_file) {
    return db && db->save(utf8_file);
}

bool db_load(media_db* db, const char* utf8_file) {
    return db && db->load(utf8_file);
}

}  // namespace mh
