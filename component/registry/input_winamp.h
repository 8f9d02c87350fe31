// The single registry of Winamp input plug-ins: the list of the folder's plug-ins in the
// order that decides which claims an extension, each a row of its model and its place (in
// this process or in plug-in hosts, plugin_place.h), the choice of one plug-in for an item,
// the lifetime of the plug-ins and the policy for plug-ins that crash. It knows nothing of
// the channel's wire. Any host thread may call it; the locks, the counts and their order are
// described in input_winamp.cpp.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "decoder_session.h"
#include "host_sdk.h"
#include "plugin_model.h"
#include "plugin_place.h"

namespace wa {

class winamp_input_plug;
class winamp_player;
class registry_ref;
class playback_hold;
struct plugin_claim;
struct plugin_row;

// The plug-in chosen for one item, once (inputWinamp::choose): the item's path form, its
// information and its decode all take this one answer, so that a reload between them cannot
// switch plug-ins under the item. What keeps the plug-in meanwhile depends on where it runs
// and what the item is opened for (see choose). Move-only; dropped on the thread that chose.
class item_choice {
public:
    item_choice();
    item_choice(item_choice&&) noexcept;
    item_choice& operator=(item_choice&&) noexcept;
    item_choice(const item_choice&) = delete;
    item_choice& operator=(const item_choice&) = delete;
    ~item_choice();

    explicit operator bool() const { return row_ != nullptr; }
    // The chosen plug-in as it was when chosen.
    const plugin_model& model() const;

private:
    friend class inputWinamp;
    void release();

    std::shared_ptr<const plugin_row> row_;
    class inputWinamp* registry_ = nullptr;    // referenced while the choice holds anything
    bool counted_ = false;                     // a counted call, ended with the choice
    std::shared_ptr<playback_hold> playback_;  // for a decode: the open playback
};

// The object and its plug-ins live by separate counts. References keep the object: the
// single instance, each decoder, the start hook, each open playback and each call into a
// plug-in hold one. Open playbacks and calls into plug-ins keep the plug-ins: a shut-down
// unloads them once the last has ended, on the thread that ends it. After shut-down the
// object answers as for an empty folder until its last reference goes.
class inputWinamp {
public:
    // The single registry, built on first call; null once shut down (after the end hook)
    // or when it could not be built. The pointer is borrowed: a caller that keeps it past
    // the end hook takes a reference with instance_ref instead.
    static inputWinamp* get_instance();
    // The same registry with a reference of the caller's; empty when get_instance is null.
    static registry_ref instance_ref();
    // The end hook: marks the single registry shut down (get_instance yields null from now
    // on), shuts it down and drops the single instance's reference. A second call, or one
    // when no registry was ever built, changes nothing more.
    static void destroy_instance();
    // Tests only: after destroy_instance, lets the next get_instance build a new registry.
    static void allow_new_instance_for_testing();

    void add_ref();
    // Deletes the object with the last reference.
    void release_ref();

    bool start();
    // load and unload do nothing from inside a call into a plug-in on this thread; load
    // does nothing after shut-down.
    bool load();
    bool unload();
    // Unregisters the window class and unloads the plug-ins, once: at once, or, while a
    // playback is open or a call into a plug-in runs, on the thread that ends the last of
    // them. From the call on nothing new is opened and lookups answer as for an empty folder.
    bool shutdown();
    // Scans the folder anew. False, doing nothing, while a playback runs in this process
    // ("Plugin is using."; playbacks in plug-in hosts keep their processes and do not
    // refuse), while a plug-in's Config or About dialog is open (its plug-in must stay
    // loaded under it), from inside a call into a plug-in on this thread, or after shut-down.
    // Calls into plug-ins in flight on other threads make it wait, never refuse.
    bool reload();

    // The loaded plug-ins, in the order that decides which claims an extension, then the
    // modules of the folder that did not load (in scan order), each with its file name and
    // state. get_count counts the first; by-index calls take a loaded plug-in's index.
    unsigned get_count();
    unsigned get_failure_count();
    // A not-loaded row's file name and the page's words for it ("disabled", "not loaded:
    // ...").
    bool get_failure(unsigned index, host::utf8_string* file_name, host::utf8_string* reason);
    // The state of row index, loaded plug-ins first (0 .. get_count), then the others; false
    // past the last.
    bool get_state(unsigned index, plugin_state* out);
    // The dialog runs without blocking other threads' lookups.
    bool config(HWND parent, unsigned index);
    bool about(HWND parent, unsigned index);
    bool get_description(unsigned index, host::utf8_string* out);
    bool get_file_name(unsigned index, host::utf8_string* out);
    bool get_extensions(unsigned index, host::utf8_string* out);
    bool is_seekable(unsigned index);
    bool uses_output_plug(unsigned index);
    using offers = plugin_offers;
    bool get_offers(unsigned index, offers* out);

    // False for an extension the user keeps for the player (excluded_extensions), whichever
    // plug-in claims it.
    bool has_extension(const char* extension);
    // Whether the path's extension is one the user keeps for the player: such an item is
    // neither opened nor described, and no plug-in is called for it.
    bool excludes(const char* utf8_path);

    // The plug-in claiming the path's extension, for one item: empty when the extension is
    // excluded or unclaimed, or after shut-down. Nothing is held while the caller stages the
    // item but what keeps the row: with decode, an open playback begun under the lock that
    // found the plug-in (in this process a reload is then refused; in plug-in hosts the
    // immutable row outlives a reload and nothing refuses); for information only, a counted
    // call that makes a reload wait until the choice is dropped.
    item_choice choose(const char* utf8_path, bool decode);
    // GetFileInfo of the chosen plug-in and, when it has tag functions, its answers for the
    // fields. False, out untouched, when it answered nothing, the item or the plug-in is
    // refused for its crashes, or a reload removed the plug-in. item: the item as the host
    // names it, for crash counts and console lines.
    bool describe(const item_choice& choice, const char* utf8_path, const char* const* fields,
                  std::size_t count, file_description* out, const std::string& item);
    // A decode of the item by the chosen plug-in (a choice made for decode): through its
    // direct-reading functions when the setting and the user's lists allow it and the
    // plug-in gives a usable format, else through Play. known_seconds: the item's length as
    // the host has it (0 when unknown). Null when refused (as for describe), Play refused
    // the item, or another Play playback runs in this process.
    std::unique_ptr<decoder_session> open_session(item_choice& choice, const char* utf8_local_path,
                                                  const std::string& item, double known_seconds);

    // The same by path, choosing first (tests, figures).
    bool takes_wide_paths(const char* utf8_path);
    bool get_file_info(const char* utf8_path, const char* const* fields, std::size_t count,
                       file_description* out, const char* item = nullptr);
    std::unique_ptr<decoder_session> open_session(const char* utf8_local_path, const char* item,
                                                  double known_seconds);

    // The player of a plug-in in this process (started, whatever its start reported), or
    // null when in use, unclaimed, in plug-in hosts or shut down. The player is an open
    // playback until it is released. item: the item as the host names it, for the lines
    // that name the plug-in (null: the path).
    winamp_player* open(const char* utf8_local_path, const char* item = nullptr);
    // Deletes the player (when given), clears the in-use mark and ends the player's
    // playback, which may end the plug-ins (a waiting shut-down) and the object.
    bool release(winamp_player* player);
    // The plug-in in this process that open would play the path with, and an open playback
    // that keeps it loaded while the claim holds it, for a decoder that drives the plug-in
    // on its own thread. Takes no in-use mark. Empty when no plug-in of this process claims
    // the path or once shut down.
    plugin_claim claim(const char* utf8_local_path);

    // Crashes of plug-in host processes, counted by plug-in and by item. An item that
    // crashed its plug-in twice is refused for the rest of the run; a plug-in that crashed
    // more than five times within a minute is disabled until the next reload.
    void count_crash(const std::string& plugin_file, const std::string& item);
    bool crash_refused(const std::string& plugin_file, const std::string& item);
    // The crashes that disabled the plug-in at index, 0 when it is not disabled.
    unsigned crash_disabled(unsigned index);
    // Plug-in host processes: ends every idle one but the spare (tests, the soak, a host that
    // wants memory back); how long an unused one lives (0: a minute).
    void drain_processes();
    void set_process_idle_limit(unsigned milliseconds);
    // Processes pooled idle and whether the spare is up (tests and figures).
    unsigned idle_processes();
    bool spare_process();
    // Playback processes the pool started, and spares it handed out, since it was made.
    struct process_counts {
        unsigned started = 0;
        unsigned spares_taken = 0;
    };
    process_counts pooled_processes();

    // A Play playback runs in this process.
    bool in_use() const;

    // Held around every call the registry makes into a plug-in, outermost in the function
    // that makes it, before any array lock. It keeps the object and the plug-ins while the
    // call runs (a shut-down waits for every call to return, a reload waits for the calls
    // of other threads), and marks the calling thread, so that what a plug-in delivers to
    // that thread by pumping messages runs safely: a reload from there is refused, and
    // nested calls go on past a reload waiting on another thread.
    class plugin_call {
    public:
        explicit plugin_call(inputWinamp& registry);
        ~plugin_call();
        plugin_call(const plugin_call&) = delete;
        plugin_call& operator=(const plugin_call&) = delete;

    private:
        inputWinamp& registry_;
    };

private:
    friend class playback_hold;
    friend class item_choice;
    struct impl;
    class array_hold;

    inputWinamp();
    ~inputWinamp();
    bool show_dialog(HWND parent, unsigned index, bool about);
    // The loaded row at index, kept by the caller; null past the count or after shut-down.
    std::shared_ptr<const plugin_row> row_at(unsigned index);
    // begin_playback is refused (false) once shut down; end_playback may run the waiting
    // shut-down, then drops the reference the playback held.
    bool begin_playback();
    void end_playback();
    void begin_call();
    void end_call();
    void finish_shutdown();

    impl* impl_;
};

// One reference to the registry object; empty means none. Move-only.
class registry_ref {
public:
    registry_ref() = default;
    // Takes a reference of its own on registry (none when null).
    explicit registry_ref(inputWinamp* registry) : registry_(registry) {
        if (registry_) registry_->add_ref();
    }
    registry_ref(registry_ref&& other) noexcept : registry_(other.registry_) {
        other.registry_ = nullptr;
    }
    registry_ref& operator=(registry_ref&& other) noexcept {
        if (this != &other) {
            reset();
            registry_ = other.registry_;
            other.registry_ = nullptr;
        }
        return *this;
    }
    registry_ref(const registry_ref&) = delete;
    registry_ref& operator=(const registry_ref&) = delete;
    ~registry_ref() { reset(); }

    inputWinamp* get() const { return registry_; }
    inputWinamp* operator->() const { return registry_; }
    explicit operator bool() const { return registry_ != nullptr; }
    void reset() {
        inputWinamp* registry = registry_;
        registry_ = nullptr;
        if (registry) registry->release_ref();
    }

private:
    inputWinamp* registry_ = nullptr;
};
static_assert(sizeof(registry_ref) == sizeof(inputWinamp*));

// One open playback besides the player, such as a decoding session: while any playback is
// open a reload in this process is refused and a shut-down waits, and the last to end runs
// a waiting shut-down on its own thread. Any number may be open at once. Empty when the
// registry is shut down; otherwise it holds a reference to the registry until it ends.
// Move-only.
class playback_hold {
public:
    playback_hold() = default;
    explicit playback_hold(inputWinamp* registry);
    playback_hold(playback_hold&& other) noexcept : registry_(other.registry_) {
        other.registry_ = nullptr;
    }
    playback_hold& operator=(playback_hold&& other) noexcept {
        if (this != &other) {
            end();
            registry_ = other.registry_;
            other.registry_ = nullptr;
        }
        return *this;
    }
    playback_hold(const playback_hold&) = delete;
    playback_hold& operator=(const playback_hold&) = delete;
    ~playback_hold() { end(); }

    explicit operator bool() const { return registry_ != nullptr; }
    void end();

private:
    inputWinamp* registry_ = nullptr;
};

// A plug-in with the open playback that keeps it loaded; plugin is null when empty.
struct plugin_claim {
    winamp_input_plug* plugin = nullptr;
    playback_hold hold;
};

}  // namespace wa
