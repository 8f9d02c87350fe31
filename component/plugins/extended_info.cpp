// Tags through the plug-in's extended file information functions. One buffer serves all
// the fields of a file; it is cleared before and terminated after every call, so neither
// a refused field nor a plug-in that fills the buffer to its end leaves anything behind.
#include "extended_info.h"

#include <cstring>
#include <memory>

#include "text_convert.h"
#include "utf8_api.h"

namespace wa {
namespace {

// Characters of room the plug-in is told of; the buffer holds one more for our terminator.
constexpr int value_room = 4096;

template <typename Fn>
Fn export_of(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

void extended_info::find(HMODULE module) {
    forget();
    if (!module) return;
    wide_ = export_of<winampGetExtendedFileInfoW_fn>(module, "winampGetExtendedFileInfoW");
    if (!wide_)
        ansi_ = export_of<winampGetExtendedFileInfo_fn>(module, "winampGetExtendedFileInfo");
}

// There is no way back from a plug-in that crashes inside one of these calls: GCC has no
// structured exception handling to catch the fault, and nothing could be trusted after it
// anyway, since the plug-in's own locks would stay taken. As in Winamp, such a crash ends
// the process.
void extended_info::read(const char* utf8_path, const char* const* fields, std::size_t count,
                         std::vector<tag_answer>* out) const {
    if (!utf8_path) utf8_path = "";
    if (wide_) {
        const std::wstring path = u8::widen(utf8_path);
        std::unique_ptr<wchar_t[]> value(new wchar_t[value_room + 1]);
        for (std::size_t i = 0; i < count; ++i) {
            std::memset(value.get(), 0, (value_room + 1) * sizeof(wchar_t));
            const int answered = wide_(path.c_str(), fields[i], value.get(), value_room);
            value[value_room] = L'\0';
            if (answered && value[0]) out->push_back({fields[i], u8::narrow(value.get())});
        }
    } else if (ansi_) {
        const std::string path = utf8_to_ansi(utf8_path);
        std::unique_ptr<char[]> value(new char[value_room + 1]);
        for (std::size_t i = 0; i < count; ++i) {
            std::memset(value.get(), 0, value_room + 1);
            const int answered = ansi_(path.c_str(), fields[i], value.get(), value_room);
            value[value_room] = '\0';
            if (answered && value[0]) out->push_back({fields[i], ansi_to_utf8(value.get())});
        }
    }
}

}  // namespace wa
