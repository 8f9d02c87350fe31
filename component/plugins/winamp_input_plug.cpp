// The wrapper around one plug-in's In_Module. Paths go to the plug-in in the ANSI code
// page, or in UTF-16 to a Unicode plug-in, and texts come back from it through UTF-16;
// nothing here writes to the console.
#include "winamp_input_plug.h"

#include <cstring>
#include <new>
#include <string>

#include "extension_list.h"
#include "guarded_buffer.h"
#include "text_convert.h"
#include "trivial_entries.h"
#include "utf8_api.h"

namespace wa {
namespace {

// Cuts a title to title_chars UTF-16 units, never inside a surrogate pair; the units it had
// when it was longer, else 0.
int cut_title(std::wstring* title) {
    if (title->size() <= static_cast<std::size_t>(title_chars)) return 0;
    const int had = static_cast<int>(title->size());
    std::size_t keep = title_chars;
    if (IS_HIGH_SURROGATE((*title)[keep - 1])) --keep;
    title->resize(keep);
    return had;
}

}  // namespace

// A token given with its length is one too long for the token buffer; it is compared where
// it stands, bounded by the ';', with the comparison lstrcmpiA itself uses (on Win32 a
// ptrdiff_t is an int).
bool ansi_token_equals(const char* token, std::ptrdiff_t length, const char* key) {
    if (length < 0) return lstrcmpiA(token, key) == 0;
    return CompareStringA(GetThreadLocale(), NORM_IGNORECASE, token, static_cast<int>(length), key,
                          -1) == CSTR_EQUAL;
}

winamp_input_plug::winamp_input_plug(HMODULE module, const char* file_name)
    : module_(module), file_name_(file_name ? file_name : "") {}

winamp_input_plug::~winamp_input_plug() {
    unload(true);
}

bool winamp_input_plug::load(HWND main_window) {
    if (!module_) return false;
    auto get_module = reinterpret_cast<winampGetInModule2_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, "winampGetInModule2")));
    if (!get_module) {
        not_loaded_ = load_failure_cause::no_entry_point;
        return false;
    }
    record_ = get_module();
    if (!record_) {
        not_loaded_ = load_failure_cause::no_record;
        return false;
    }
    // Read only now: some plug-ins decide it inside winampGetInModule2.
    unicode_ = (record_->version & IN_UNICODE) == IN_UNICODE;
    tags_.find(module_);

    record_->hMainWindow = main_window;
    record_->hDllInstance = module_;
    record_->SAVSAInit = as_entry<decltype(record_->SAVSAInit)>(nop_callback);
    record_->SAVSADeInit = as_entry<decltype(record_->SAVSADeInit)>(nop_callback);
    record_->SAAddPCMData = as_entry<decltype(record_->SAAddPCMData)>(nop_callback);
    record_->SAGetMode = as_entry<decltype(record_->SAGetMode)>(zero_callback);
    record_->SAAdd = as_entry<decltype(record_->SAAdd)>(nop_callback);
    record_->VSAAddPCMData = as_entry<decltype(record_->VSAAddPCMData)>(nop_callback);
    record_->VSAGetMode = as_entry<decltype(record_->VSAGetMode)>(zero_callback);
    record_->VSAAdd = as_entry<decltype(record_->VSAAdd)>(nop_callback);
    record_->VSASetInfo = as_entry<decltype(record_->VSASetInfo)>(nop_callback);
    record_->dsp_isactive = as_entry<decltype(record_->dsp_isactive)>(zero_callback);
    record_->dsp_dosamples = dsp_passthrough;
    // EQSet (offset 140) belongs to the plug-in and stays as it is.
    record_->SetInfo = as_entry<decltype(record_->SetInfo)>(nop_callback);

    if (record_->Init) record_->Init();
    initialised_ = true;
    reader_.bind(module_);
    return true;
}

bool winamp_input_plug::unload(bool free_module) {
    if (record_) {
        if (initialised_) {
            if (playing_) stop();
            if (record_->Quit) record_->Quit();
        }
        // initialised_ stays set; with the record gone a second unload calls nothing.
        record_ = nullptr;
        tags_.forget();
    }
    reader_.unbind();
    if (module_ && free_module) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
    return true;
}

bool winamp_input_plug::has_extension(const char* key) const {
    if (!record_) return false;
    return list_has_extension(record_->FileExtensions, key ? key : "", ansi_token_equals);
}

// The title buffer is zeroed and read only up to its first terminator inside it: a
// plug-in may fill it to the end. Paths are freed as soon as the plug-in returns; a
// plug-in that keeps one copies it.
bool winamp_input_plug::get_file_info(const char* utf8_path, std::string* title, int* length_ms,
                                      int* cut_from) {
    if (cut_from) *cut_from = 0;
    if (!record_) return false;
    title->clear();
    if (!record_->GetFileInfo) return true;
    guarded_buffer buffer(title_buffer_bytes);
    if (!buffer) throw std::bad_alloc();
    std::wstring text;
    if (unicode_) {
        auto get_info = reinterpret_cast<in_getfileinfo_wide_fn>(record_->GetFileInfo);
        auto* chars = reinterpret_cast<wchar_t*>(buffer.data());
        const std::size_t room = title_buffer_bytes / sizeof(wchar_t);
        const std::wstring path = utf8_path ? u8::widen(utf8_path) : std::wstring();
        get_info(utf8_path ? path.c_str() : nullptr, chars, length_ms);
        text.assign(chars, wcsnlen(chars, room));
    } else {
        const std::string path = utf8_path ? utf8_to_ansi(utf8_path) : std::string();
        record_->GetFileInfo(utf8_path ? path.c_str() : nullptr, buffer.data(), length_ms);
        const std::string ansi(buffer.data(), strnlen(buffer.data(), title_buffer_bytes));
        text = ansi_to_wide(ansi.c_str());
    }
    const int had = cut_title(&text);
    if (cut_from) *cut_from = had;
    *title = u8::narrow(text.c_str());
    return true;
}

bool winamp_input_plug::read_tags(const char* utf8_path, const char* const* fields,
                                  std::size_t count, std::vector<tag_answer>* out) {
    if (!record_) return false;
    tags_.read(utf8_path, fields, count, out);
    return true;
}

bool winamp_input_plug::stop() {
    if (!record_) return false;
    // Cleared before the call: a Stop that never returns (its window thread is then ended
    // by force) has been asked once, and a later unload must not call it again.
    if (initialised_ && playing_.exchange(false)) {
        if (record_->Stop) record_->Stop();
    }
    record_->hMainWindow = nullptr;
    return true;
}

int plugin_call::invoke() const {
    switch (kind_) {
        case kind::play:
            if (!play_) return -1;
            if (wide_) return reinterpret_cast<in_play_wide_fn>(play_)(wide_path_.c_str());
            return play_(ansi_path_.c_str());
        case kind::stop:
            if (stop_) stop_();
            return 0;
        case kind::seek:
            if (set_output_time_) set_output_time_(milliseconds_);
            return 0;
        default:
            return 0;
    }
}

bool winamp_input_plug::prepare_play(const char* utf8_path, plugin_call* call) const {
    if (!record_) return false;
    call->kind_ = plugin_call::kind::play;
    call->play_ = record_->Play;
    call->wide_ = unicode_;
    if (unicode_) {
        call->wide_path_ = u8::widen(utf8_path ? utf8_path : "");
    } else {
        call->ansi_path_ = utf8_to_ansi(utf8_path);
    }
    return true;
}

void winamp_input_plug::play_started() {
    playing_ = true;
}

bool winamp_input_plug::prepare_stop(plugin_call* call) {
    if (!record_) return false;
    call->kind_ = plugin_call::kind::stop;
    call->stop_ = initialised_ && playing_.exchange(false) ? record_->Stop : nullptr;
    return true;
}

bool winamp_input_plug::prepare_seek(int milliseconds, plugin_call* call) const {
    if (!record_) return false;
    call->kind_ = plugin_call::kind::seek;
    call->set_output_time_ = record_->SetOutputTime;
    call->milliseconds_ = milliseconds;
    return true;
}

void winamp_input_plug::set_main_window(HWND window) {
    if (record_) record_->hMainWindow = window;
}

void winamp_input_plug::abandon_playback() {
    playing_ = false;
    if (record_) record_->hMainWindow = nullptr;
}

bool winamp_input_plug::get_length(int* milliseconds) const {
    if (!record_ || !playing_ || !record_->GetLength) return false;
    *milliseconds = record_->GetLength();
    return true;
}

void winamp_input_plug::set_output(Out_Module* out) {
    if (record_) record_->outMod = out;
}

bool winamp_input_plug::uses_output_plug() const {
    return record_ && record_->UsesOutputPlug != 0;
}

bool winamp_input_plug::is_seekable() const {
    return record_ && record_->is_seekable != 0;
}

void winamp_input_plug::config(HWND parent) {
    if (record_ && record_->Config) record_->Config(parent);
}

void winamp_input_plug::about(HWND parent) {
    if (record_ && record_->About) record_->About(parent);
}

bool winamp_input_plug::get_description(host::utf8_string* out) const {
    if (!record_) return false;
    std::string utf8 = ansi_to_utf8(record_->description);
    out->assign(utf8.c_str(), static_cast<unsigned>(utf8.size()));
    return true;
}

bool winamp_input_plug::get_file_name(host::utf8_string* out) const {
    if (!record_) return false;
    out->assign(file_name_.text(), file_name_.length());
    return true;
}

bool winamp_input_plug::get_extensions(host::utf8_string* out) const {
    if (!record_) return false;
    out->truncate(0);
    for_each_extension_group(record_->FileExtensions, [&](const char* group) {
        if (out->length() != 0) out->append("/", 1);
        out->append(group, host::utf8_string::npos);
        return false;
    });
    return true;
}

}  // namespace wa
