// The extension key of a path: written inside its 32-byte buffer, terminated there, and
// equal to the text after the last dot of the last path element, cut at '?', as a plain
// walk written here finds it. The scanned folder's text keeps the setting and adds one
// backslash at most.
#include "path_extension.h"

#include <string>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::exact_copy path(data, size);
    std::unique_ptr<char[]> key(new char[wa::extension_buffer_size]);
    std::memset(key.get(), '#', wa::extension_buffer_size);
    wa::path_extension(path.c_str(), key.get());
    FUZZ_CHECK(std::memchr(key.get(), 0, wa::extension_buffer_size) != nullptr);

    const std::string text = path.c_str();
    const std::size_t separator = text.find_last_of("/:\\|");
    const std::string name = separator == std::string::npos ? text : text.substr(separator + 1);
    const std::size_t dot = name.rfind('.');
    std::string expected;
    if (dot != std::string::npos) {
        const std::string after = name.substr(dot + 1);
        const std::string extension = after.substr(0, after.find('?'));
        if (extension.size() < wa::extension_buffer_size) expected = extension;
    }
    FUZZ_CHECK(key.get() == expected);

    const std::string folder = wa::plugin_folder(path.c_str());
    FUZZ_CHECK(folder.compare(0, text.size(), text) == 0 && folder.size() - text.size() <= 1);
    FUZZ_CHECK(folder.back() == '\\');
    FUZZ_CHECK(wa::plugin_search_pattern(path.c_str()) == folder + "in_*.dll");
    return 0;
}
