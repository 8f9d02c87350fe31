// Item paths as staging sees them: the classification's offsets stay inside the path and
// point where it says, a path with a scheme other than file is never local, the name an
// item is known by comes from a URL's last path segment alone, percent-decoding only ever
// shortens and brings in no control byte, and the name made from any path (or any text) is
// one plain file name in a folder: no separator or ':', not "." or "..", nothing Windows
// would cut off, no device name, at most 120 bytes, and valid UTF-8 whenever its source was.
#include "staging_names.h"

#include <string>

#include "file_names.h"
#include "fuzz_check.h"
#include "strict_utf8.h"

namespace {

constexpr std::size_t longest_name = 120;

bool ascii_only_text(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool forbidden_in_name(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

void check_safe_name(const std::string& source, bool ascii_only) {
    const std::string name = wa::safe_file_name(source, ascii_only);
    FUZZ_CHECK(!name.empty() && name.size() <= longest_name);
    FUZZ_CHECK(name != "." && name != "..");
    for (unsigned char c : name) FUZZ_CHECK(!forbidden_in_name(c));
    // Windows drops trailing dots and spaces, so such a name would not be the one meant.
    FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
    FUZZ_CHECK(!host::windows_device_name(name));
    if (fuzz::well_formed_utf8(source.data(), source.size()))
        FUZZ_CHECK(fuzz::well_formed_utf8(name.data(), name.size()));
    if (ascii_only) FUZZ_CHECK(ascii_only_text(name));

    // A name that is already safe is kept as it is.
    bool safe = !source.empty() && source.size() <= longest_name && ascii_only_text(source) &&
                source.back() != '.' && source.back() != ' ' && !host::windows_device_name(source);
    for (unsigned char c : source) safe = safe && !forbidden_in_name(c);
    if (safe) FUZZ_CHECK(name == source);

    const std::string extension = wa::name_extension(name);
    FUZZ_CHECK(extension.find('.') == std::string::npos);
    if (!extension.empty())
        FUZZ_CHECK(name.size() > extension.size() &&
                   name.compare(name.size() - extension.size() - 1, std::string::npos,
                                "." + extension) == 0);
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A scheme, written out as RFC 3986 gives it: a letter, then letters, digits, '+', '-' or
// '.'; two characters at least, so that a drive letter is none; then "://".
std::size_t scheme_of(const char* path) {
    if (!letter(path[0])) return 0;
    std::size_t n = 1;
    while (letter(path[n]) || (path[n] >= '0' && path[n] <= '9') || path[n] == '+' ||
           path[n] == '-' || path[n] == '.')
        ++n;
    return n >= 2 && path[n] == ':' && path[n + 1] == '/' && path[n + 2] == '/' ? n : 0;
}

bool control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

std::size_t controls_in(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += control(c);
    return n;
}

void check_decoding(const std::string& text) {
    const std::string decoded = wa::percent_decode(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    // No control byte comes out of an escape.
    FUZZ_CHECK(controls_in(decoded) <= controls_in(text));
    if (text.find('%') == std::string::npos) FUZZ_CHECK(decoded == text);
    // Every byte escaped comes back, a control byte as '_'.
    static const char hex[] = "0123456789abcdef";
    std::string escaped, expected;
    for (unsigned char c : text) {
        escaped += '%';
        escaped += hex[c >> 4];
        escaped += hex[c & 15];
        expected += control(c) ? '_' : static_cast<char>(c);
    }
    FUZZ_CHECK(wa::percent_decode(escaped) == expected);
    // The shared strict test, against the table of well-formed sequences.
    const bool well_formed = fuzz::well_formed_utf8(text.data(), text.size());
    std::size_t characters = 0;
    FUZZ_CHECK(host::strict_utf8(text.data(), text.size(), &characters) == well_formed);
    if (well_formed) FUZZ_CHECK(characters == fuzz::utf8_characters(text.data(), text.size()));
    FUZZ_CHECK(wa::valid_utf8(text) == well_formed);
}

void check_item_name(const char* path, const wa::path_class& c) {
    const std::string name = wa::item_name(path);
    const std::size_t length = std::strlen(path);
    if (wa::is_url(c)) {
        // The last segment of the path before any query or fragment, decoded or as it is.
        const char* rest = path + c.scheme_length + 3;
        const std::string before_query(rest, std::strcspn(rest, "?#"));
        const std::string segment =
            before_query.substr(before_query.find_last_of("/\\") == std::string::npos
                                    ? 0
                                    : before_query.find_last_of("/\\") + 1);
        FUZZ_CHECK(name == segment || name == wa::percent_decode(segment));
        FUZZ_CHECK(wa::valid_utf8(name) || name == segment);
        FUZZ_CHECK(wa::type_path(path) == name);
    } else {
        FUZZ_CHECK(name.find('?') == std::string::npos);
        FUZZ_CHECK(std::string(path + c.name_start).compare(0, name.size(), name) == 0);
        FUZZ_CHECK(wa::type_path(path) == path);
    }
    if (fuzz::well_formed_utf8(path, length))
        FUZZ_CHECK(fuzz::well_formed_utf8(name.data(), name.size()));
    check_safe_name(name, false);
    check_safe_name(name, true);
}

void check_classification(const char* path) {
    const std::size_t length = std::strlen(path);
    const wa::path_class c = wa::classify_path(path);
    FUZZ_CHECK(c.prefix_length <= length && c.name_start <= length);
    FUZZ_CHECK(c.prefix_length == 0 || (c.prefix_length >= 2 && path[c.prefix_length - 2] == '/' &&
                                        path[c.prefix_length - 1] == '/'));
    FUZZ_CHECK(c.name_start == 0 || c.name_start == c.prefix_length ||
               std::strchr("/\\|", path[c.name_start - 1]) != nullptr);

    const bool bar = std::strchr(path, '|') != nullptr;
    const bool backslash = std::strchr(path, '\\') != nullptr;
    const std::size_t scheme = scheme_of(path);
    const bool foreign =
        scheme && !(scheme == 4 && (path[0] | 0x20) == 'f' && (path[1] | 0x20) == 'i' &&
                    (path[2] | 0x20) == 'l' && (path[3] | 0x20) == 'e');
    FUZZ_CHECK(c.scheme_length == scheme && c.foreign_scheme == foreign);
    FUZZ_CHECK(c.kind != wa::piped || bar);
    FUZZ_CHECK(c.kind != wa::local || (backslash && !foreign));
    const std::string name(path + c.name_start);
    if (fuzz::well_formed_utf8(path, length)) {
        // No byte below 0x80 sits inside a sequence, so every separator was seen.
        FUZZ_CHECK(c.kind == (bar ? wa::piped : backslash && !foreign ? wa::local : wa::plain));
        FUZZ_CHECK(name.find_first_of("\\|") == std::string::npos);
    }
    check_safe_name(name, false);
    check_safe_name(name, true);
    check_item_name(path, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::exact_copy path(data, size);
    check_classification(path.c_str());
    // Names from elsewhere may hold any byte, a zero byte too.
    const std::string raw(path.c_str(), size);
    check_safe_name(raw, false);
    check_safe_name(raw, true);
    check_decoding(raw);
    return 0;
}
