#include "item_extensions.h"

#include "strict_utf8.h"
#include "url_text.h"

namespace app {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool same_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string item_extension(const std::string& path) {
    std::string p = path;
    const bool url = p.find("://") != std::string::npos;
    if (url) p = p.substr(0, p.find_first_of("?#"));
    const size_t sep = p.find_last_of("/\\|");
    std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
    // The component names a URL's copy, and so its extension, by the decoded path: decoded
    // when that gives UTF-8 (a control byte as '_'), as it stands otherwise.
    if (url) {
        const std::string decoded = host::percent_decode(name);
        if (host::valid_utf8(decoded)) name = decoded;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(dot + 1);
}

bool extension_listed(const std::string& listing, const std::string& extension) {
    if (extension.empty()) return false;
    size_t begin = 0;
    while (begin <= listing.size()) {
        size_t end = listing.find_first_of("/;", begin);
        if (end == std::string::npos) end = listing.size();
        if (same_ignoring_ascii_case(listing.substr(begin, end - begin), extension)) return true;
        begin = end + 1;
    }
    return false;
}

bool excluded_extension(const std::vector<std::string>& extensions, const std::string& ext) {
    for (std::string e : extensions) {
        if (!e.empty() && e[0] == '.') e.erase(0, 1);
        // One name, so the listing's separators cannot split it.
        if (e.find_first_of("/;") == std::string::npos && extension_listed(e, ext)) return true;
    }
    return false;
}

}  // namespace app
