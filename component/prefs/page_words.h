// The words of the preferences page, defined once: the page writes them from the registry's
// values and the host program's page reader reads them back into values, so neither side can
// change a word alone. Header-only and free of Win32: the host program includes it without
// linking the component.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "plugin_model.h"

namespace wa {
namespace page_words {

// The Seek and Output fields.
inline constexpr char support[] = "Support";
inline constexpr char no_support[] = "Non support";

// The Offers field: what a plug-in has beyond Play, in this order, or play_only for none.
inline constexpr char tags[] = "tags";
inline constexpr char direct_reading[] = "direct reading";
inline constexpr char unicode_paths[] = "UTF-16 paths";
inline constexpr char separator[] = ", ";
inline constexpr char play_only[] = "Play only";

// The Name column of a row that is not a plug-in in use: "disabled", "disabled: crashed N
// times" or "not loaded: ...".
inline constexpr char disabled[] = "disabled";
inline constexpr char crashed_before[] = "disabled: crashed ";
inline constexpr char crashed_after[] = " times";
inline constexpr char not_loaded[] = "not loaded: ";

}  // namespace page_words

inline const char* support_text(bool supported) {
    return supported ? page_words::support : page_words::no_support;
}

// False, *supported untouched, for a text that is neither word.
inline bool read_support(const std::string& text, bool* supported) {
    if (text != page_words::support && text != page_words::no_support) return false;
    *supported = text == page_words::support;
    return true;
}

// The Offers field of a plug-in: "tags, direct reading, UTF-16 paths", or "Play only".
inline std::string offers_text(const plugin_offers& offers) {
    std::string text;
    auto add = [&text](bool has, const char* word) {
        if (!has) return;
        if (!text.empty()) text += page_words::separator;
        text += word;
    };
    add(offers.tags, page_words::tags);
    add(offers.direct_read, page_words::direct_reading);
    add(offers.unicode, page_words::unicode_paths);
    return text.empty() ? page_words::play_only : text;
}

// The flags the Offers field shows (tags, direct_read, unicode); the others stay as they
// are. False, *out untouched, for a text offers_text does not write: an unknown word, one
// twice or out of order, an empty field (a page without it).
inline bool read_offers(const std::string& text, plugin_offers* out) {
    plugin_offers read = *out;
    read.tags = read.direct_read = read.unicode = false;
    if (text != page_words::play_only) {
        const std::size_t step = sizeof(page_words::separator) - 1;
        for (std::size_t start = 0;;) {
            const std::size_t end = text.find(page_words::separator, start);
            const std::string word = text.substr(start, end - start);
            if (word == page_words::tags)
                read.tags = true;
            else if (word == page_words::direct_reading)
                read.direct_read = true;
            else if (word == page_words::unicode_paths)
                read.unicode = true;
            else
                return false;
            if (end == std::string::npos) break;
            start = end + step;
        }
    }
    // Writing it back is what rejects repeats and another order.
    if (offers_text(read) != text) return false;
    *out = read;
    return true;
}

// The Name column of a row: a loaded plug-in's description, else its state's words. A
// reason the registry gave without the "not loaded: " prefix gets it, so the row still
// reads back as not loaded.
inline std::string state_text(const plugin_state& state, const std::string& description) {
    switch (state.what) {
        case plugin_state::kind::loaded:
            return description;
        case plugin_state::kind::disabled:
            return page_words::disabled;
        case plugin_state::kind::crashed:
            return page_words::crashed_before + std::to_string(state.crashes) +
                   page_words::crashed_after;
        case plugin_state::kind::not_loaded:
            break;
    }
    const std::string prefix = page_words::not_loaded;
    return state.reason.compare(0, prefix.size(), prefix) == 0 ? state.reason
                                                               : prefix + state.reason;
}

// The state a Name column shows. A text that is no state's words is a loaded plug-in's
// description; so is one that only resembles them ("disabled: crashed often").
inline plugin_state read_state(const std::string& text) {
    plugin_state state;
    const std::string not_loaded = page_words::not_loaded;
    const std::string before = page_words::crashed_before, after = page_words::crashed_after;
    if (text == page_words::disabled) {
        state.what = plugin_state::kind::disabled;
    } else if (text.compare(0, not_loaded.size(), not_loaded) == 0) {
        state.what = plugin_state::kind::not_loaded;
        state.reason = text;
    } else if (text.size() > before.size() + after.size() &&
               text.compare(0, before.size(), before) == 0 &&
               text.compare(text.size() - after.size(), after.size(), after) == 0) {
        const std::string count =
            text.substr(before.size(), text.size() - before.size() - after.size());
        // Ten digits hold any unsigned count without overflowing the sum; writing the count
        // back rejects leading zeros.
        if (count.size() > 10 || count.find_first_not_of("0123456789") != std::string::npos)
            return state;
        unsigned long long crashes = 0;
        for (char digit : count) crashes = crashes * 10 + static_cast<unsigned>(digit - '0');
        if (crashes > std::numeric_limits<unsigned>::max()) return state;
        const plugin_state crashed{plugin_state::kind::crashed, static_cast<unsigned>(crashes), ""};
        if (state_text(crashed, "") == text) state = crashed;
    }
    return state;
}

}  // namespace wa
