// The minimal host's URL texts: the request target an http:// item is fetched by
// (minihost/request_target) and the extension the host program gives the component for an
// item (item_extension in minihost/app/item_extensions). The target is pure ASCII with no
// space or control character, escapes only what it must, and decodes to what its source
// decodes to (to the source itself when that holds no '%'). An item's extension holds no
// dot, and for a URL it is the extension the component keys its plug-ins by for that URL
// (wherever the name the component took holds no separator, ':' or '?' of its own).
#include <string>

#include "fuzz_check.h"
#include "item_extensions.h"
#include "path_extension.h"
#include "request_target.h"
#include "staging_names.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a server makes of a target: every "%XX" its byte, anything else as it is.
std::string plain_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && text.size() - i > 2 && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool printable_ascii(unsigned char c) {
    return c > 0x20 && c < 0x7F;
}

void check_request_target(const std::string& text) {
    const std::string target = mh::detail::percent_encoded_target(text);
    std::size_t expected_size = 0;
    for (unsigned char c : text) expected_size += printable_ascii(c) ? 1 : 3;
    FUZZ_CHECK(target.size() == expected_size);
    for (unsigned char c : target) FUZZ_CHECK(printable_ascii(c));
    FUZZ_CHECK(plain_decode(target) == plain_decode(text));
    if (text.find('%') == std::string::npos) FUZZ_CHECK(plain_decode(target) == text);
    // Nothing left to escape: a second pass changes nothing.
    FUZZ_CHECK(mh::detail::percent_encoded_target(target) == target);
}

void check_item_extension(const std::string& path) {
    const std::string extension = app::item_extension(path);
    FUZZ_CHECK(extension.find('.') == std::string::npos);
    FUZZ_CHECK(extension.size() < path.size() || extension.empty());

    // A URL as the component sees it, whose name (decoded or not, as the component took
    // it) holds no byte that the component's extension key treats on its own: a separator,
    // ':' or '?' (an escaped one, say).
    if (path.find('\0') != std::string::npos) return;
    if (!wa::is_url(wa::classify_path(path.c_str()))) return;
    const std::string name = wa::item_name(path.c_str());
    if (name.find_first_of("/\\:|?") != std::string::npos) return;
    char key[wa::extension_buffer_size];
    wa::path_extension(wa::type_path(path.c_str()).c_str(), key);
    if (extension.size() < wa::extension_buffer_size) FUZZ_CHECK(extension == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::exact_copy copy(data, size);
    const std::string text(copy.c_str(), size);
    check_request_target(text);
    check_item_extension(text);
    return 0;
}
