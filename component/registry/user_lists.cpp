/*
 * Turns the user's stored lists into decisions about plug-in modules and extensions. One
 * comparison underlies membership, removal and sorting of module names, so a name that differs
 * only in case counts as the same everywhere. Planning a scan reads the folder first, then the
 * stored lists, orders what was found and finally splits it; extensions are matched separately.
 */
#include "user_lists.h"

#include <windows.h>

#include <algorithm>

#include "setting.h"
#include "utf8_api.h"
#include "win_handles.h"
#include "winamp_input_plug.h"

namespace wa {

int compare_file_names(const std::string& a, const std::string& b) {
    const std::wstring wide_a = u8::widen(a.c_str()), wide_b = u8::widen(b.c_str());
    // The call yields 1, 2 or 3 for less, equal or greater, so taking off CSTR_EQUAL (2) leaves
    // -1, 0 or 1.
    return CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                                static_cast<int>(wide_b.size()), TRUE) -
           CSTR_EQUAL;
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& n : list)
        if (compare_file_names(n, name) == 0) return true;
    return false;
}

std::vector<std::string> with_name(std::vector<std::string> list, const std::string& name,
                                   bool include) {
    // Erasing before adding keeps the name from appearing twice; a name already listed moves to
    // the end.
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&name](const std::string& n) { return compare_file_names(n, name) == 0; }),
        list.end());
    if (include) list.push_back(name);
    return list;
}

scan_plan plan_scan(const std::string& pattern) {
    scan_plan plan;
    std::vector<std::string> found;
    {
        unique_find search(u8::find_first_file(pattern.c_str()));
        if (!search) return plan;
        do {
            found.emplace_back(search->get_name());
        } while (search->next() == 1);
    }
    const std::vector<std::string> disabled = disabled_plugins().get();
    const std::vector<std::string> order = plugin_order().get();
    std::vector<std::string> ordered, rest;
    // With order {b.dll, gone.dll, B.DLL} and a.dll and b.dll found, ordered gets b.dll once:
    // absent files match nothing, and listed() stops the repeat.
    for (const std::string& wanted : order)
        for (const std::string& name : found)
            if (compare_file_names(wanted, name) == 0 && !listed(ordered, name))
                ordered.push_back(name);
    for (const std::string& name : found)
        if (!listed(ordered, name)) rest.push_back(name);
    std::stable_sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
        return compare_file_names(a, b) < 0;
    });
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    // Splitting comes last, so both lists keep the load order.
    for (const std::string& name : ordered)
        (listed(disabled, name) ? plan.disabled : plan.load).push_back(name);
    return plan;
}

bool excluded_extension(const char* key) {
    if (!key || !*key) return false;
    for (const std::string& e : excluded_extensions().get()) {
        const char* ext = e.c_str();
        if (*ext == '.') ++ext;
        // An entry that is empty or just a dot matches nothing.
        if (*ext && ansi_token_equals(ext, -1, key)) return true;
    }
    return false;
}

}  // namespace wa
