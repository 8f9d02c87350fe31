// The plugins, info and decode commands. The component is reached only through its
// services; the decode command never leaves a partial WAV under the output's name.
#include "commands.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "console_text.h"
#include "decode_loop.h"
#include "exit_codes.h"
#include "info_json.h"
#include "item_extensions.h"
#include "page_reader.h"
#include "page_words.h"
#include "progress_display.h"
#include "wav_output.h"
#include "win_util.h"

namespace app {
namespace {

std::atomic<bool> stop_requested{false};

// A Seek or Output field as yes or no; a word the page does not write is shown as it is.
std::string yes_no(const std::string& page_word) {
    bool supported = false;
    if (wa::read_support(page_word, &supported)) return supported ? "yes" : "no";
    return page_word.empty() ? "?" : page_word;
}

// The page's Offers field as three lines, or one saying it is not known.
void say_offers(const std::string& text) {
    if (text.empty()) {
        say("extras: unknown (the page shows no offers)");
        return;
    }
    wa::plugin_offers offers;
    if (!wa::read_offers(text, &offers)) {
        say("extras: unknown (the page shows \"" + text + "\")");
        return;
    }
    auto offered = [](bool has) { return has ? "yes" : "no"; };
    say(std::string("tags: ") + offered(offers.tags));
    say(std::string("direct reading: ") + offered(offers.direct_read));
    say(std::string("unicode: ") + offered(offers.unicode));
}

// Asks the decoder to claim and open the item; says why not on failure, with the reason
// the http:// file system gave up when it did. The component refuses an excluded extension
// as it refuses one no plug-in claims; the stored list tells them apart.
int open_item(decoder_ref& decoder, component_host& component, const mh::host_api& api,
              const item_ref& item, mh::item_info* info, unsigned flags) {
    if (!decoder) {
        complain("the component's input service could not be created");
        return exit_component;
    }
    const std::string ext = item_extension(item.path);
    if (!decoder->accepts_file(item.path.c_str(), ext.c_str())) {
        if (excluded_extension(component.handed_names("excluded_extensions"), ext))
            complain("the extension ." + ext +
                     " is left to the player (--exclude or the page): " + item.path);
        else
            complain(ext.empty()
                         ? "the item has no extension, so no plug-in can claim it: " + item.path
                         : "no loaded plug-in claims the extension '" + ext + "' of " + item.path +
                               " (choose the plug-in folder with --plugins DIR)");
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

// The plug-in that plays path, as the page names it, read once: its row, or none (error
// says why, when the page could not be read).
struct used_plugin {
    bool found = false;
    plugin_row row;
    std::string error;

    used_plugin(component_host& component, const std::string& path) {
        plugin_page_contents page;
        if (!read_plugin_page(component.page(), &page, &error)) return;
        const plugin_row* r = plugin_for_extension(page, item_extension(path));
        if (r) row = *r;
        found = r != nullptr;
    }
    // "Name (in_x.dll)" for the summary.
    std::string text() const {
        if (found) return row.name + " (" + row.file_name + ")";
        return error.empty() ? "unknown" : "unknown (" + error + ")";
    }
    // The file name the component's lines name it by; empty when none was found.
    std::string file_name() const { return found ? row.file_name : std::string(); }
};

// The component always writes a title, even an empty one, and a codec of its own: a plug-in
// that answered nothing leaves an empty title, no length and no other field.
bool has_information(const mh::item_info& info) {
    if (info.get_length() > 0) return true;
    for (const auto& field : info.meta_fields())
        if (field.first != "title" || !field.second.empty()) return true;
    return false;
}

// For each extension more than one plug-in in use claims, in the order they first appear,
// the one the component gives its items to.
void say_winners(const plugin_page_contents& page, const std::vector<std::string>& excluded_list) {
    struct claim {
        std::string extension;
        std::vector<std::string> files;
    };
    std::vector<claim> claims;
    for (const plugin_row& row : page.plugins) {
        if (!in_use(row)) continue;
        for (size_t start = 0; start <= row.extensions.size();) {
            size_t end = row.extensions.find_first_of("/;", start);
            if (end == std::string::npos) end = row.extensions.size();
            const std::string ext = row.extensions.substr(start, end - start);
            start = end + 1;
            if (ext.empty()) continue;
            auto it = std::find_if(claims.begin(), claims.end(), [&](const claim& c) {
                return extension_listed(c.extension, ext);
            });
            if (it == claims.end()) {
                claims.push_back({ext, {row.file_name}});
            } else if (std::find(it->files.begin(), it->files.end(), row.file_name) ==
                       it->files.end()) {
                it->files.push_back(row.file_name);
            }
        }
    }
    bool first = true;
    for (const claim& c : claims) {
        if (c.files.size() < 2) continue;
        if (first) say("");
        first = false;
        std::string others;
        for (size_t i = 1; i < c.files.size(); ++i) others += (i > 1 ? ", " : "") + c.files[i];
        if (excluded_extension(excluded_list, c.extension))
            say("extension " + c.extension + ": left to the player (claimed by " + c.files[0] +
                ", " + others + ")");
        else
            say("extension " + c.extension + ": " + c.files[0] + " (over " + others + ")");
    }
}

// One item's fields: a block of lines, after an empty line when another block came before
// it (*blocks counts them), or one JSON line.
int info_of(component_host& component, const mh::host_api& api, const options& opts,
            const item_ref& item, unsigned* blocks) {
    decoder_ref decoder(component.new_input());
    mh::item_info info(item.path.c_str());
    int rc = open_item(decoder, component, api, item, &info, host::input_service::open_info);
    if (rc != exit_ok) return rc;
    if (!has_information(info)) {
        complain("no information from the plug-in: " + item.path);
        return exit_no_info;
    }
    const std::string plugin = used_plugin(component, item.path).text();
    if (opts.json) {
        say(info_json(item.path, plugin, info));
        return exit_ok;
    }
    if ((*blocks)++ > 0) say("");
    say("item: " + item.path);
    for (const auto& field : info.meta_fields()) say(field_line(field.first, field.second));
    say("length: " +
        (info.get_length() > 0 ? seconds_text(info.get_length()) : std::string("unknown")));
    for (const auto& field : info.tech_fields()) say(field_line(field.first, field.second));
    say("plug-in: " + plugin);
    return exit_ok;
}

}  // namespace

item_ref item_named(const std::string& given) {
    item_ref item;
    item.local = given.find("://") == std::string::npos;
    // A local item is named by its absolute Windows path, as the player names files.
    item.path = item.local ? narrow(full_path(widen(given))) : given;
    item.missing = item.local && !is_file(widen(item.path));
    return item;
}

int say_missing(const item_ref& item) {
    complain("no such file: " + item.path);
    return exit_item;
}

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
    say("isolation: " + (page.isolation.empty() ? std::string("unknown (the page has no such box)")
                                                : page.isolation));
    size_t disabled = 0;
    for (const failed_row& row : page.not_loaded)
        if (row.state.what == wa::plugin_state::kind::disabled) ++disabled;
    say("plug-ins: " + std::to_string(page.plugins.size()) + " loaded, " +
        std::to_string(page.not_loaded.size()) + " not loaded" +
        (disabled ? " (" + std::to_string(disabled) + " disabled)" : std::string()));
    // The page lists the loaded plug-ins in the order the component matches them.
    for (const plugin_row& row : page.plugins) {
        say("");
        say("name: " + row.name);
        say("state: " + (in_use(row) ? std::string("loaded") : row.list_name));
        if (row.list_name != row.name && in_use(row)) say("listed as: " + row.list_name);
        say("file: " + row.file_name);
        say("extensions: " + row.extensions);
        say("seek: " + yes_no(row.seek));
        say("output: " + yes_no(row.output));
        say_offers(row.offers);
    }
    for (const failed_row& row : page.not_loaded) {
        say("");
        say("file: " + row.file_name);
        say("state: " + row.reason);
    }
    say_winners(page, component.handed_names("excluded_extensions"));
    return exit_ok;
}

int run_info(component_host& component, const mh::host_api& api, const options& opts,
             const std::vector<item_ref>& items) {
    int first_failure = exit_ok;
    unsigned blocks = 0;
    for (const item_ref& item : items) {
        const int rc =
            item.missing ? say_missing(item) : info_of(component, api, opts, item, &blocks);
        if (first_failure == exit_ok) first_failure = rc;
    }
    return first_failure;
}

int run_decode(component_host& component, mh::host_api& api, const options& opts,
               const item_ref& item) {
    const std::wstring target = full_path(widen(opts.output));
    if (is_directory(target)) {
        complain("the output " + narrow(target) + " is a folder");
        return exit_output;
    }
    if (is_device_path(widen(opts.output), target)) {
        complain("the output " + opts.output + " is a device, not a file");
        return exit_output;
    }
    // Decoding an item over itself would replace the only copy of it with what was read.
    if (item.local && same_file(widen(item.path), target)) {
        complain("the output " + narrow(target) + " is the item itself");
        return exit_output;
    }
    const wav_kind kind = opts.float_output ? wav_kind::float32
                          : opts.bits == 24 ? wav_kind::pcm24
                          : opts.bits == 32 ? wav_kind::pcm32
                                            : wav_kind::pcm16;
    wav_output out(target, kind);
    std::string error;
    // The temporary file first: a folder that cannot be written fails before any decoding.
    if (!out.create(&error)) {
        complain(error);
        return exit_output;
    }

    decoder_ref decoder(component.new_input());
    mh::item_info info(item.path.c_str());
    // Lines from here on count against the decode: one that reads ahead may fail before the
    // loop begins.
    const size_t console_mark = api.console_lines().size();
    int rc = open_item(decoder, component, api, item, &info,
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

    progress_display progress(!opts.quiet && stderr_is_terminal(),
                              length > 0 ? length - opts.start_seconds : 0.0);
    decode_hooks hooks;
    hooks.stop = &stop_requested;
    hooks.console = &api;
    hooks.console_mark = console_mark;
    hooks.progress = [&](std::uint64_t frames, unsigned rate) {
        progress.update(opts.start_seconds + static_cast<double>(frames) / rate);
    };
    const decode_result r = decode_to_wav(decoder.get(), out, hooks);
    progress.done();
    if (r.code != exit_ok) {
        complain(r.error);
        return r.code;
    }

    say("wrote: " + narrow(target));
    say("item: " + item.path);
    const used_plugin plugin(component, item.path);
    say("plug-in: " + plugin.text());
    say("title: " + title_of(info));
    say("codec: " + codec_of(info));
    say("format: " + std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) +
        (r.channels == 1 ? " channel, " : " channels, ") + kind_text(kind));
    if (opts.has_start) {
        const std::vector<mh::console_line> lines = api.console_lines();
        const std::vector<mh::console_line> since(
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(console_mark, lines.size())),
            lines.end());
        say("start: " + seconds_text(opts.start_seconds) + start_note(since, plugin.file_name()));
    }
    say("length: " + seconds_text(static_cast<double>(r.frames) / r.rate) + " (" +
        std::to_string(r.frames) + " frames)");
    say("peak: " + peak_text(r.peak));
    return exit_ok;
}

}  // namespace app
