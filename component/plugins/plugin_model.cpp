/*
 * Copies what a loaded wrapper reports into a plain record, then answers extension questions from
 * that copy alone, without calling the plug-in.
 */
#include "plugin_model.h"

#include "extension_list.h"
#include "winamp_input_plug.h"

namespace wa {

bool plugin_model::has_extension(const char* key) const {
    // A null key is matched as the empty string, which equals an empty token such as the one after
    // the ';' in "mp3;".
    return list_has_extension(extensions.c_str(), key ? key : "", ansi_token_equals);
}

std::string plugin_model::extension_groups() const {
    std::string groups;
    for_each_extension_group(extensions.c_str(), [&](const char* group) {
        if (!groups.empty()) groups += '/';
        groups += group;
        // False keeps the walk going; true would end it after the first group.
        return false;
    });
    return groups;
}

plugin_model model_of(const winamp_input_plug& plugin) {
    plugin_model m;
    host::utf8_buffer text;
    if (plugin.get_file_name(&text)) m.file_name = text.text();
    if (plugin.get_description(&text)) m.description = text.text();
    // The list as the record holds it, up to its empty string.
    if (const In_Module* record = plugin.record(); record && record->FileExtensions) {
        for (const char* at = record->FileExtensions; *at; at += std::char_traits<char>::length(at) + 1) {
            m.extensions += at;
            m.extensions += '\0';
        }
    }
    m.extensions += '\0';
    // A null or empty list has only one zero byte here; the second keeps the double-zero ending.
    if (m.extensions.size() == 1) m.extensions += '\0';  // an empty list
    m.offers.seekable = plugin.is_seekable();
    m.offers.uses_output = plugin.uses_output_plug();
    m.offers.unicode = plugin.is_unicode();
    m.offers.tags = plugin.has_tags();
    m.offers.direct_read = plugin.reads_directly();
    return m;
}

}  // namespace wa
