// The component's handle on one loaded Winamp input plug-in: the only code that calls
// into the plug-in or writes its In_Module. Owned by the registry. No lock of its own:
// callers keep calls apart (see each operation's thread).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "extended_info.h"
#include "extended_read.h"
#include "host_sdk.h"
#include "load_failure.h"
#include "seek_habit.h"
#include "utf8_buffer.h"
#include "winamp_records.h"

namespace wa {

// The Win32 case-insensitive ANSI comparison of an extension token with the whole key, the
// key used unconverted: how every plug-in's extensions are matched (extension_list.h).
bool ansi_token_equals(const char* token, std::ptrdiff_t length, const char* key);

// A call into the plug-in for the player's window thread, prepared by the wrapper on the
// player's thread. It carries everything the call needs, so that the thread making it
// touches neither the wrapper nor the player once the plug-in returns: a call held in the
// plug-in past every bound may return after both are gone. The caller keeps the plug-in's
// module loaded while it runs.
class plugin_call {
public:
    // Makes the call: Play's result for a play (0: the file was accepted), else 0.
    int invoke() const;

private:
    friend class winamp_input_plug;
    enum class kind { none, play, stop, seek };
    kind kind_ = kind::none;
    decltype(In_Module::Play) play_ = nullptr;
    decltype(In_Module::Stop) stop_ = nullptr;
    decltype(In_Module::SetOutputTime) set_output_time_ = nullptr;
    bool wide_ = false;  // a Unicode plug-in's Play, given wide_path_
    std::string ansi_path_;
    std::wstring wide_path_;
    int milliseconds_ = 0;
};

// The characters of a title the host gets at most, as plug-ins are written for a buffer of
// that size; the buffer they get is far larger (title_buffer_bytes), ending at a guard page.
inline constexpr int title_chars = 2048;
inline constexpr std::size_t title_buffer_bytes = 64 * 1024;

class winamp_input_plug {
public:
    // Takes ownership of module; file_name is the module's name without folder.
    winamp_input_plug(HMODULE module, const char* file_name);
    winamp_input_plug(const winamp_input_plug&) = delete;
    winamp_input_plug& operator=(const winamp_input_plug&) = delete;
    ~winamp_input_plug();

    // Registry thread, under its lock or at start-up/shut-down.
    bool load(HWND main_window);
    bool unload(bool free_module);
    // After a failed load: no winampGetInModule2, or it gave no record.
    load_failure_cause why_not_loaded() const { return not_loaded_; }

    // Any host thread.
    bool has_extension(const char* key) const;
    // GetFileInfo's title, in UTF-8, and its length, which is passed to the plug-in as the
    // caller has it. A plug-in that writes no title gives "". A title past title_chars
    // characters is cut to them, and *cut_from (when given) says how long it was; 0 when it
    // was not cut.
    bool get_file_info(const char* utf8_path, std::string* title, int* length_ms,
                       int* cut_from = nullptr);
    // The plug-in's non-empty answers for the fields, in order; none without tag functions.
    bool read_tags(const char* utf8_path, const char* const* fields, std::size_t count,
                   std::vector<tag_answer>* out);
    bool has_tags() const { return record_ && tags_.available(); }
    // A Unicode plug-in takes its paths in UTF-16 (read from the record at every load).
    bool is_unicode() const { return record_ && unicode_; }

    // On the calling thread: the plug-in's Stop with the wrapper's bookkeeping (the
    // destroying thread's final stop, the unload's).
    bool stop();
    void set_main_window(HWND window);

    // Play, Stop and SetOutputTime for the window thread: prepared on the player's thread
    // (false, preparing nothing, when there is no record), made there, and for a play
    // confirmed here once Play accepted the file in time. prepare_stop counts the plug-in as
    // stopped at once, so that a Stop that never returns is asked only once; the caller
    // clears the main window after it.
    bool prepare_play(const char* utf8_path, plugin_call* call) const;
    void play_started();
    bool prepare_stop(plugin_call* call);
    bool prepare_seek(int milliseconds, plugin_call* call) const;
    // After the window thread was ended by force inside the plug-in: forgets the playback
    // without calling Stop (what held that thread would hold the caller too, and a later
    // unload too) and clears hMainWindow. Called on the thread destroying the player.
    void abandon_playback();

    // Player's thread.
    bool get_length(int* milliseconds) const;
    seek_habit habit() const { return habit_; }
    void set_habit(const seek_habit& habit) { habit_ = habit; }
    void set_output(Out_Module* out);
    bool uses_output_plug() const;

    // Preferences page's thread.
    bool is_seekable() const;
    void config(HWND parent);
    void about(HWND parent);
    bool get_description(host::utf8_string* out) const;
    bool get_file_name(host::utf8_string* out) const;
    bool get_extensions(host::utf8_string* out) const;

    // The plug-in's extended-read exports when they make a usable set, else null. Bound
    // by load, forgotten by unload; any host thread, while the plug-in stays loaded.
    extended_read* extended_reader() { return reader_.available() ? &reader_ : nullptr; }
    bool reads_directly() const { return reader_.available(); }

    // For tests and diagnostics.
    In_Module* record() const { return record_; }
    HMODULE module() const { return module_; }
    bool playing() const { return playing_; }

private:
    In_Module* record_ = nullptr;
    HMODULE module_;
    bool initialised_ = false;
    bool unicode_ = false;
    extended_info tags_;
    load_failure_cause not_loaded_ = load_failure_cause::no_entry_point;
    // Written on the window thread; read on the player's and the unloading thread, also
    // after a request to the window thread timed out.
    std::atomic<bool> playing_{false};
    host::utf8_buffer file_name_;
    seek_habit habit_;  // player's thread
    extended_read reader_;
};

}  // namespace wa
