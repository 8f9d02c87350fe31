// The plugins, info and decode commands. The component is reached only through its
// services; the decode command never leaves a partial WAV under the output's name.
#include "commands.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "exit_codes.h"
#include "page_reader.h"
#include "plugin_probe.h"
#include "wav_format.h"
#include "win_util.h"

namespace app {
namespace {

std::atomic<bool> stop_requested{false};

// Progress is worth drawing only when the wait is long enough to wonder about.
constexpr double progress_min_seconds = 10.0;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}

std::string yes_no(const std::string& page_word) {
    if (page_word == "Support") return "yes";
    if (page_word == "Non support") return "no";
    return page_word.empty() ? "?" : page_word;
}

// Whether Windows opens the output as a device rather than a file: a path it resolves into
// the device namespace, or a file name whose part before the first dot (trailing spaces
// dropped) is a reserved device name, in any folder and with any extension ("NUL",
// "C:\out\COM1.wav"). Audio written there is gone, so it must not count as written.
bool is_device(const std::wstring& given, const std::wstring& full) {
    if (full.compare(0, 4, L"\\\\.\\") == 0) return true;
    const size_t sep = given.find_last_of(L"\\/:");
    std::wstring base = given.substr(sep == std::wstring::npos ? 0 : sep + 1);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const wchar_t* d : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (base == d) return true;
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0))
        return false;
    // The superscripts 1, 2 and 3 count as digits here too.
    const wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

// Asks the decoder to claim and open the item; says why not on failure, with the reason
// the http:// file system gave up when it did.
int open_item(decoder_ref& decoder, const mh::host_api& api, const item_ref& item,
              mh::item_info* info, unsigned flags) {
    if (!decoder) {
        complain("the component's input service could not be created");
        return exit_component;
    }
    const std::string ext = item_extension(item.path);
    if (!decoder->accepts_file(item.path.c_str(), ext.c_str())) {
        complain(ext.empty() ? "the item has no extension, so no plug-in can claim it: " + item.path
                             : "no loaded plug-in claims the extension '" + ext + "' of " +
                                   item.path + " (choose the plug-in folder with --plugins DIR)");
        return exit_item;
    }
    if (!decoder->open(nullptr, info, flags)) {
        const std::string why = item.local ? std::string() : api.http_last_failure();
        complain("the component could not open " + item.path + (why.empty() ? "" : ": " + why));
        return exit_item;
    }
    return exit_ok;
}

std::string title_of(const mh::item_info& info) {
    const char* t = info.get_meta_field("title", 0);
    return t ? t : "";
}

std::string codec_of(const mh::item_info& info) {
    const char* c = info.get_tech_field("codec");
    return c ? c : "";
}

std::string plugin_used(component_host& component, const std::string& path) {
    plugin_page_contents page;
    std::string error;
    if (!read_plugin_page(component.page(), &page, &error)) return "unknown (" + error + ")";
    const plugin_row* row = plugin_for_extension(page, item_extension(path));
    return row ? row->name + " (" + row->file_name + ")" : "unknown";
}

// The output file under construction. Samples go to a temporary file beside the target;
// only commit renames it into place, so a failed decode never leaves a WAV that looks
// complete. The destructor deletes an uncommitted temporary file.
class wav_output {
public:
    wav_output(std::wstring target, wav_kind kind)
        : target_(std::move(target)), temp_(temporary_name_for(target_)), kind_(kind) {}
    ~wav_output() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        if (!committed_) DeleteFileW(temp_.c_str());
    }
    wav_output(const wav_output&) = delete;
    wav_output& operator=(const wav_output&) = delete;

    bool create(std::string* error) {
        file_ = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) {
            *error = "cannot create " + narrow(temp_) + ": " + error_text();
            return false;
        }
        // Room for the header, written for real once the sizes are known.
        return put(wav_header(kind_, 0, 0, 0), error);
    }

    bool write_samples(const double* samples, size_t count, std::string* error) {
        const size_t before = pending_.size();
        append_samples(kind_, samples, count, &pending_);
        if (data_bytes_ + (pending_.size() - before) > max_data_bytes(kind_)) {
            *error = "the output is larger than a WAV file can describe (4 GiB)";
            return false;
        }
        data_bytes_ += pending_.size() - before;
        return pending_.size() < write_size || flush(error);
    }

    bool commit(unsigned rate, unsigned channels, std::string* error) {
        if (!flush(error)) return false;
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN)) {
            *error = "cannot write " + narrow(temp_) + ": " + error_text();
            return false;
        }
        if (!put(wav_header(kind_, rate, channels, static_cast<std::uint32_t>(data_bytes_)), error))
            return false;
        const BOOL closed = CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        if (!closed || !rename_over(temp_, target_)) {
            *error = "cannot put the output in place as " + narrow(target_) + ": " + error_text();
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    // Blocks from the component are a few kilobytes; writing each on its own costs more
    // under Wine than the decoding does.
    static constexpr size_t write_size = 1 << 20;

    bool flush(std::string* error) {
        if (pending_.empty()) return true;
        const bool ok = put(pending_, error);
        pending_.clear();
        return ok;
    }

    bool put(const std::vector<std::uint8_t>& bytes, std::string* error) {
        DWORD put = 0;
        if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
            put != bytes.size()) {
            *error = "cannot write " + narrow(temp_) + ": " + error_text();
            return false;
        }
        return true;
    }

    std::wstring target_, temp_;
    wav_kind kind_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint64_t data_bytes_ = 0;
    std::vector<std::uint8_t> pending_;  // samples not yet written
    bool committed_ = false;
};

class progress_display {
public:
    progress_display(bool enabled, double total_seconds)
        : enabled_(enabled && total_seconds >= progress_min_seconds), total_(total_seconds) {}
    ~progress_display() { done(); }

    void update(double seconds) {
        if (!enabled_) return;
        const ULONGLONG now = GetTickCount64();
        if (drawn_ && now - last_ < 200) return;  // a few redraws a second are enough
        last_ = now;
        drawn_ = true;
        char tail[48];
        std::snprintf(tail, sizeof(tail), "  %.0f / %.0f s   ", seconds, total_);
        to_stderr("\r" + progress_bar(seconds / total_, 40) + tail);
    }
    void done() {
        if (drawn_) to_stderr("\n");
        drawn_ = false;
    }

private:
    bool enabled_;
    double total_;
    bool drawn_ = false;
    ULONGLONG last_ = 0;
};

size_t error_lines_since(const mh::host_api& api, size_t first) {
    const std::vector<mh::console_line> lines = api.console_lines();
    size_t errors = 0;
    for (size_t i = first; i < lines.size(); ++i)
        if (lines[i].severity == 1) ++errors;
    return errors;
}

// The component always writes a title, even an empty one, and a codec of its own: a plug-in
// that answered nothing leaves an empty title, no length and no other field.
bool has_information(const mh::item_info& info) {
    if (info.get_length() > 0) return true;
    for (const auto& field : info.meta_fields())
        if (field.first != "title" || !field.second.empty()) return true;
    return false;
}

// {"item", "plugin", "length" (seconds, null when unknown), "meta", "tech"}; a field name
// given more than once holds an array of its values. Text that is not valid UTF-8 has the
// bad bytes replaced rather than failing the whole object.
std::string info_json(const std::string& path, const std::string& plugin,
                      const mh::item_info& info) {
    using json = nlohmann::ordered_json;
    auto fields = [](const mh::item_info::fields& from) {
        json object = json::object();
        for (const auto& field : from) {
            auto it = object.find(field.first);
            if (it == object.end()) {
                object[field.first] = field.second;
            } else {
                if (!it->is_array()) *it = json::array({*it});
                it->push_back(field.second);
            }
        }
        return object;
    };
    json out = json::object();
    out["item"] = path;
    out["plugin"] = plugin;
    out["length"] = info.get_length() > 0 ? json(info.get_length()) : json(nullptr);
    out["meta"] = fields(info.meta_fields());
    out["tech"] = fields(info.tech_fields());
    return out.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void request_stop() {
    stop_requested.store(true);
}

int run_plugins(component_host& component) {
    plugin_page_contents page;
    std::string error;
    if (!read_plugin_page(component.page(), &page, &error)) {
        complain(error);
        return exit_component;
    }
    if (component.about()) {
        host::utf8_buffer name, version;
        component.about()->display_name(&name);
        component.about()->version_text(&version);
        say(std::string("component: ") + name.text() + " " + version.text() + " (" +
            narrow(component.dll_path()) + ")");
    }
    say("plug-in folder: " + (page.folder.empty() ? std::string("(not set)") : page.folder));
    say("plug-ins: " + std::to_string(page.plugins.size()) + " loaded, " +
        std::to_string(page.not_loaded.size()) + " not loaded");
    auto offers = [](bool yes) { return std::string(yes ? "yes" : "no"); };
    for (const plugin_row& row : page.plugins) {
        say("");
        say("name: " + row.name);
        if (row.list_name != row.name) say("listed as: " + row.list_name);
        say("file: " + row.file_name);
        say("extensions: " + row.extensions);
        say("seek: " + yes_no(row.seek));
        say("output: " + yes_no(row.output));
        const plugin_extras extras = probe_plugin(page.folder, row.file_name);
        if (!extras.found) {
            say("extras: unknown (the module is not loaded in this process)");
            continue;
        }
        say("tags: " + offers(extras.tags));
        say("direct reading: " + offers(extras.direct_read));
        say("unicode: " + offers(extras.unicode));
    }
    for (const failed_row& row : page.not_loaded) {
        say("");
        say("file: " + row.file_name);
        say(row.reason);
    }
    return exit_ok;
}

int run_info(component_host& component, const mh::host_api& api, const options& opts,
             const item_ref& item) {
    decoder_ref decoder(component.new_input());
    mh::item_info info(item.path.c_str());
    int rc = open_item(decoder, api, item, &info, host::input_service::open_info);
    if (rc != exit_ok) return rc;
    if (!has_information(info)) {
        complain("no information from the plug-in");
        return exit_no_info;
    }
    const std::string plugin = plugin_used(component, item.path);
    if (opts.json) {
        say(info_json(item.path, plugin, info));
        return exit_ok;
    }
    say("item: " + item.path);
    for (const auto& field : info.meta_fields()) say(field.first + ": " + field.second);
    say("length: " +
        (info.get_length() > 0 ? seconds_text(info.get_length()) : std::string("unknown")));
    for (const auto& field : info.tech_fields()) say(field.first + ": " + field.second);
    say("plug-in: " + plugin);
    return exit_ok;
}

int run_decode(component_host& component, mh::host_api& api, const options& opts,
               const item_ref& item) {
    const std::wstring target = full_path(widen(opts.output));
    if (is_directory(target)) {
        complain("the output " + narrow(target) + " is a folder");
        return exit_output;
    }
    if (is_device(widen(opts.output), target)) {
        complain("the output " + opts.output + " is a device, not a file");
        return exit_output;
    }
    // Decoding an item over itself would replace the only copy of it with what was read.
    if (item.local && same_file(widen(item.path), target)) {
        complain("the output " + narrow(target) + " is the item itself");
        return exit_output;
    }
    const wav_kind kind = opts.float_output ? wav_kind::float32 : wav_kind::pcm16;
    wav_output out(target, kind);
    std::string error;
    // The temporary file first: a folder that cannot be written fails before any decoding.
    if (!out.create(&error)) {
        complain(error);
        return exit_output;
    }

    decoder_ref decoder(component.new_input());
    mh::item_info info(item.path.c_str());
    int rc = open_item(decoder, api, item, &info,
                       host::input_service::open_info | host::input_service::open_decode);
    if (rc != exit_ok) return rc;
    const double length = info.get_length();
    if (opts.has_start) {
        if (length > 0 && opts.start_seconds >= length) {
            complain("--start " + seconds_text(opts.start_seconds) +
                     " is not before the end of the item (" + seconds_text(length) + ")");
            return exit_usage;
        }
        if (!decoder->can_seek()) {
            complain("the plug-in cannot seek, so --start cannot be honoured");
            return exit_item;
        }
        if (!decoder->seek(opts.start_seconds)) {
            complain("the component could not seek to " + seconds_text(opts.start_seconds));
            return exit_item;
        }
    }

    // A failed hand-off also ends the stream with 0; the component says so on the console.
    const size_t console_mark = api.console_lines().size();
    progress_display progress(!opts.quiet && stderr_is_terminal(),
                              length > 0 ? length - opts.start_seconds : 0.0);
    mh::sample_block block;
    unsigned rate = 0, channels = 0;
    std::uint64_t frames = 0;
    double peak = 0.0;
    for (;;) {
        if (stop_requested.load()) {
            progress.done();
            complain("interrupted; nothing was written");
            return exit_decode;
        }
        const int n = decoder->decode_chunk(&block);
        if (n <= 0) break;
        if (block.channels() == 0 || block.sample_rate() == 0) {
            progress.done();
            complain("the component delivered a block without a format; nothing was written");
            return exit_decode;
        }
        if (rate == 0) {
            rate = block.sample_rate();
            channels = block.channels();
        } else if (block.sample_rate() != rate || block.channels() != channels) {
            progress.done();
            complain("the stream changed format part-way (" + std::to_string(rate) + " Hz, " +
                     std::to_string(channels) + " ch to " + std::to_string(block.sample_rate()) +
                     " Hz, " + std::to_string(block.channels()) +
                     " ch), which one WAV file cannot hold; nothing was written");
            return exit_decode;
        }
        const size_t count = static_cast<size_t>(block.sample_count()) * channels;
        const double* samples = block.sample_buffer();
        for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
        if (!out.write_samples(samples, count, &error)) {
            progress.done();
            complain(error + "; nothing was written");
            return exit_output;
        }
        frames += block.sample_count();
        progress.update(opts.start_seconds + static_cast<double>(frames) / rate);
    }
    progress.done();
    if (error_lines_since(api, console_mark) > 0) {
        complain(
            "decoding failed part-way (see the component's message above); nothing was "
            "written");
        return exit_decode;
    }
    if (rate == 0) {
        complain("the item gave no audio; nothing was written");
        return exit_decode;
    }
    if (!out.commit(rate, channels, &error)) {
        complain(error);
        return exit_output;
    }

    say("wrote: " + narrow(target));
    say("item: " + item.path);
    say("plug-in: " + plugin_used(component, item.path));
    say("title: " + title_of(info));
    say("codec: " + codec_of(info));
    say("format: " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
        (channels == 1 ? " channel, " : " channels, ") +
        (kind == wav_kind::pcm16 ? "16-bit PCM" : "32-bit float"));
    if (opts.has_start) say("start: " + seconds_text(opts.start_seconds));
    say("length: " + seconds_text(static_cast<double>(frames) / rate) + " (" +
        std::to_string(frames) + " frames)");
    say("peak: " + peak_text(peak));
    return exit_ok;
}

}  // namespace app
