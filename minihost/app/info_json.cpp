/*
 * Turns one item's path, plug-in and info into a single line of JSON, with the fields in the order
 * they are added.
 */
#include "info_json.h"

#include <nlohmann/json.hpp>

namespace app {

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
                // A repeated name turns its value into an array: "a", then ["a","b"], then
                // ["a","b","c"].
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
    // Invalid UTF-8 is written as replacement characters; the default handler would throw.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace app
