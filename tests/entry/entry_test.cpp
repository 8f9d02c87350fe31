// Drives the built component DLL as the host does: through its one export, the fields of
// the service nodes and the vtable slots called by index, with the minimal host as host.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_sdk.h"
#include "minihost.h"
#include "plugin_files.h"
#include "plugin_hooks.h"
#include "setting_blocks.h"
#include "test_plugin_api.h"
#include "utf8_api.h"
#include "utf8_buffer.h"

namespace {

// Calls virtual slot `slot` of a host-ABI object (thiscall, slots in declaration order).
template <class R, class... A>
R call_slot(void* object, unsigned slot, A... args) {
    using fn = R(__thiscall*)(void*, A...);
    // The first pointer-sized word of the object is its vtable pointer. The argument types are
    // deduced from the call, so callers cast each argument to the exact type the slot takes; a
    // cast to a base pointer also makes any address adjustment, which the reinterpret_cast below
    // cannot do.
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<fn>(vtable[slot])(object, args...);
}

// What the host reads directly from a node: next and the class GUID after the vtable.
struct node_fields {
    // Filled by read_node with copies, so changing these fields does not change the list.
    void* next;
    GUID cls;
};
node_fields read_node(void* node) {
    node_fields f;
    // With 4-byte pointers next is at offset 4 and the GUID at offset 8. Copying the bytes needs
    // no C++ type for the node.
    std::memcpy(&f.next, static_cast<char*>(node) + sizeof(void*), sizeof(f.next));
    std::memcpy(&f.cls, static_cast<char*>(node) + 2 * sizeof(void*), sizeof(f.cls));
    return f;
}

template <class Fn>
Fn export_of(HMODULE module, const char* name) {
    // GetProcAddress gives null for an unknown name and the casts keep it null, so callers check
    // the result before calling it.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using temp_folder = tp::scratch_dir;

// The stored configuration block naming a plug-in folder, with direct reading on and the
// plug-ins in this process, where the tests read their logs (isolated: in plug-in hosts, as
// by default).
std::vector<std::uint8_t> block_for(const std::string& folder, bool isolated = false) {
    return testsupport::folder_block(folder, isolated);
}

// The enumerator's value is the vtable index, counted from 0: root_save_settings is 2 and
// root_set_services_ready is 6. Inserting or reordering a name makes the later ones call a
// different slot.
enum : unsigned {
    root_interface_version,
    root_first_service,
    root_save_settings,
    root_load_settings,
    root_reset_settings,
    root_set_module_paths,
    root_set_services_ready,
};
// These three slots open every service object, which is why the enums below start at 3.
enum : unsigned { svc_release, svc_add_ref, svc_query_class };
enum : unsigned { page_create = 3, page_get_name, page_parent_name };
enum : unsigned { hooks_startup = 3, hooks_shutdown, hooks_sixth };
enum : unsigned { about_file_name = 3, about_display_name, about_version, about_text };
// Slot 4 is not called here, so input_accepts_file needs its explicit 5.
enum : unsigned { input_open = 3, input_accepts_file = 5 };

// Loads a fresh copy of the component for each test and hands it the minimal host.
class ComponentEntry : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, hence its null check. The
    // steps depend on each other: module, export, then the root that all helpers call through.
    void SetUp() override {
        module_ = LoadLibraryW(L"input_winamp.dll");
        ASSERT_NE(module_, nullptr);
        auto get = export_of<host::get_interface_fn>(module_, host::get_interface_export);
        ASSERT_NE(get, nullptr) << "export missing or decorated";
        root_ = get(&host_, module_);
        ASSERT_NE(root_, nullptr);
    }
    // Runs before the fixture's members are destroyed, so host_ is still there while the module
    // unloads.
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }

    // Follows next from the node the root returns until it is null, keeping the list order, which
    // one test compares.
    std::vector<void*> nodes() {
        std::vector<void*> list;
        for (void* n = call_slot<void*>(root_, root_first_service); n; n = read_node(n).next)
            list.push_back(n);
        return list;
    }
    // Returns the first node with this class. It returns a value, so it cannot use a fatal ASSERT
    // and records a failure with null instead.
    void* node_of(const GUID& cls) {
        for (void* n : nodes())
            if (IsEqualGUID(read_node(n).cls, cls)) return n;
        ADD_FAILURE() << "no node for the class";
        return nullptr;
    }
    // Slot 0 of a node hands out the service object, while slot 0 of that object is svc_release,
    // so a node and its object must not be confused.
    void* create(const GUID& cls) { return call_slot<void*>(node_of(cls), 0); }

    // Lets the component write its settings into memory, so a test can compare them byte for byte
    // with a block from block_for.
    std::vector<std::uint8_t> saved() {
        mh::memory_writer writer;
        call_slot<void>(root_, root_save_settings, static_cast<host::config_writer*>(&writer));
        return writer.bytes;
    }
    void load(const std::vector<std::uint8_t>& block) {
        call_slot<void>(root_, root_load_settings, static_cast<const void*>(block.data()),
                        static_cast<unsigned>(block.size()));
    }

    mh::host_api host_;
    HMODULE module_ = nullptr;
    void* root_ = nullptr;
};

TEST_F(ComponentEntry, ListsTheFourServicesFromTheHeadWithTheirClasses) {
    EXPECT_EQ(call_slot<unsigned>(root_, root_interface_version), 35u);
    const std::vector<void*> list = nodes();
    ASSERT_EQ(list.size(), 4u);
    const GUID expected[] = {host::component_about_class, host::input_service_class,
                             host::startup_hooks_class, host::config_page_class};
    // The size was asserted as 4, so the index stays in range. Position matters: a list with the
    // same classes in another order fails.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(IsEqualGUID(read_node(list[i]).cls, expected[i]));
    }
}

TEST_F(ComponentEntry, RootStoresThePluginFolderThroughTheStoredBlock) {
    // Nothing has been loaded yet, so this pins the defaults: no folder, and plug-ins isolated.
    const std::vector<std::uint8_t> empty = block_for("", true);
    EXPECT_EQ(saved(), empty);

    // Differs from the defaults in both folder and isolation, so a load that did nothing would
    // show. The two bytes C3 A9 check that a non-ASCII folder survives the round trip.
    const std::vector<std::uint8_t> block = block_for("C:\\plug\xC3\xA9ins");
    load(block);
    EXPECT_EQ(saved(), block);

    // Neither reset nor the ready flag touches the setting.
    call_slot<void>(root_, root_reset_settings);
    call_slot<void>(root_, root_set_services_ready, true);
    call_slot<void>(root_, root_set_services_ready, false);
    EXPECT_EQ(saved(), block);
}

TEST_F(ComponentEntry, SingleObjectServicesAreStaticAndOfferNoClass) {
    const GUID classes[] = {host::config_page_class, host::startup_hooks_class,
                            host::component_about_class};
    // Asking twice gives the same pointer, and both add_ref and release answer 1: the count does
    // not move, so a release does not end the object. Even a query for the object's own class
    // gives null.
    for (const GUID& cls : classes) {
        void* first = create(cls);
        void* second = create(cls);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        EXPECT_EQ(call_slot<int>(first, svc_add_ref), 1);
        EXPECT_EQ(call_slot<int>(first, svc_release), 1);
        for (const GUID& asked : {cls, host::input_service_class, host::console_class})
            EXPECT_EQ(call_slot<void*>(first, svc_query_class, &asked), nullptr);
    }
}

TEST_F(ComponentEntry, InputFactoryMakesANewDecoderEachTime) {
    void* first = create(host::input_service_class);
    void* second = create(host::input_service_class);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both decoders are alive at this point, so different addresses prove separate objects. Each
    // then needs its own release.
    EXPECT_NE(first, second);
    call_slot<int>(first, svc_release);
    call_slot<int>(second, svc_release);
}

TEST_F(ComponentEntry, AboutAndPageGiveTheirTexts) {
    void* about = create(host::component_about_class);
    const struct {
        unsigned slot;
        const char* text;
    } cases[] = {{about_display_name, "Wrapper for Winamp input plugin"},
                 {about_version, "0.0.5"},
                 {about_text, "Wrapper for Winamp input plugin\n"}};
    for (const auto& c : cases) {
        // Starting with other text shows that the slot replaces the content; one that appended or
        // did nothing would fail.
        host::utf8_buffer out("old text");
        call_slot<void>(about, c.slot, static_cast<host::utf8_string*>(&out));
        EXPECT_STREQ(out.text(), c.text) << "slot " << c.slot;
    }

    void* page = create(host::config_page_class);
    EXPECT_STREQ(call_slot<const char*>(page, page_get_name), "Wrapper for Winamp input");
    EXPECT_STREQ(call_slot<const char*>(page, page_parent_name), "Input");
}

// The file name the host reports is the about record's file name and every console
// line's source; before the host reports it, both are "".
struct file_name_case {
    const char* name;
    // Null skips the root_set_module_paths call, and the test then expects "".
    const char* reported;  // null: the host never reports one
};
// Googletest finds this overload by argument type and prints the short name instead of the
// struct's raw bytes.
void PrintTo(const file_name_case& c, std::ostream* os) {
    *os << c.name;
}

// ComponentEntry already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ComponentFileName : public ComponentEntry,
                          public ::testing::WithParamInterface<file_name_case> {};

TEST_P(ComponentFileName, IsTheSourceOfConsoleLines) {
    const char* reported = GetParam().reported;
    // The name is reported before the scan, because the line the scan writes must already carry it
    // as its source.
    if (reported) call_slot<void>(root_, root_set_module_paths, "C:\\host\\components", reported);
    const std::string expected = reported ? reported : "";

    host::utf8_buffer name("old text");
    call_slot<void>(create(host::component_about_class), about_file_name,
                    static_cast<host::utf8_string*>(&name));
    EXPECT_EQ(name.text(), expected);

    // A module that cannot be loaded makes the scan write a line.
    temp_folder folder(L"source");
    // The name looks like a plug-in but the content is plain text, so Windows refuses to load it
    // with error 193, the number in the message expected below.
    folder.write("in_broken.dll", "not a module");
    load(block_for(folder.utf8()));
    void* hooks = create(host::startup_hooks_class);
    call_slot<void>(hooks, hooks_startup);
    call_slot<void>(hooks, hooks_shutdown);

    const char message[] =
        "inputWinamp::load - new winamp_input_plug fail: in_broken.dll: "
        "not loaded: not a 32-bit Windows DLL (error 193)";
    // Fatal, because without such a line the loop below would compare nothing and still pass.
    ASSERT_EQ(host_.count_lines(message, 1), 1u);
    for (const mh::console_line& line : host_.console_lines()) {
        if (line.message == message) {
            EXPECT_EQ(line.source, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reported, ComponentFileName,
                         ::testing::Values(file_name_case{"Never", nullptr},
                                           file_name_case{"Ascii", "input_winamp.dll"},
                                           file_name_case{"NonAscii", "input_w\xC3\xA4mp.dll"}),
                         [](const ::testing::TestParamInfo<file_name_case>& info) {
                             // Googletest allows only ASCII letters, digits and underscores in
                             // these suffixes, so the label is used and not the reported name,
                             // which has dots and may be non-ASCII.
                             return info.param.name;
                         });

TEST_F(ComponentEntry, HooksBuildTheRegistryOnceAndEndItOnce) {
    temp_folder folder(L"hooks");
    folder.copy_plugin(L"in_testwav.dll");
    // Not isolated, so the registry loads the plug-in into this process. LoadLibraryW below then
    // returns that same module, and its log shows the registry's own calls.
    load(block_for(folder.utf8()));

    void* hooks = create(host::startup_hooks_class);
    call_slot<void>(hooks, hooks_startup);
    // Our own reference keeps the plug-in's log readable after the registry frees it.
    HMODULE plugin = LoadLibraryW(folder.file(L"in_testwav.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    auto log = export_of<test_plugin_log_fn>(plugin, TEST_PLUGIN_LOG_EXPORT);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log()->init_calls, 1);

    call_slot<void>(hooks, hooks_startup);
    // Neither a repeated start nor this slot may initialise the plug-in again: the count stays at
    // 1.
    call_slot<void>(hooks, hooks_sixth);
    EXPECT_EQ(log()->init_calls, 1) << "a second start scanned again";

    call_slot<void>(hooks, hooks_shutdown);
    EXPECT_EQ(log()->quit_calls, 1);
    // The second end finds nothing left to end, so the quit count stays at 1.
    call_slot<void>(hooks, hooks_shutdown);
    EXPECT_EQ(log()->quit_calls, 1);
    FreeLibrary(plugin);
}

TEST_F(ComponentEntry, PageIsAHiddenChildDialogFromTheModule) {
    void* hooks = create(host::startup_hooks_class);
    call_slot<void>(hooks, hooks_startup);
    void* page = create(host::config_page_class);
    // The cast is needed because a bare nullptr would be deduced as nullptr_t and not as HWND.
    EXPECT_EQ(call_slot<HWND>(page, page_create, static_cast<HWND>(nullptr)), nullptr)
        << "a child page needs a parent";

    // STATIC is a system window class, so the test has nothing to register. The parent lacks
    // WS_VISIBLE too, so the dialog's own style bit is read below, since IsWindowVisible would
    // also depend on the parent.
    HWND parent = CreateWindowExW(0, L"STATIC", L"preferences", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    HWND dialog = call_slot<HWND>(page, page_create, parent);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetParent(dialog), parent);
    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & WS_VISIBLE);
    // The instance shows that the dialog was created for the component DLL and not for the test
    // program.
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE)), module_);

    // Zeroed buffers make a missing control show up as an empty string, a plain mismatch. The same
    // holds for the class name below.
    wchar_t text[32] = {};
    GetDlgItemTextW(dialog, 1009, text, 32);
    EXPECT_STREQ(text, L"Reload");
    wchar_t cls[32] = {};
    GetClassNameW(GetDlgItem(dialog, 1001), cls, 32);
    EXPECT_STREQ(cls, L"SysListView32");
    // Destroying the parent destroys the child dialog with it. This has to come before TearDown
    // unloads the module the dialog belongs to.
    DestroyWindow(parent);
    call_slot<void>(hooks, hooks_shutdown);
}

// Window classes are looked up per module, so the component's handle is passed. The tests use the
// class as an outside sign of the registry: present while a decoder still plays, gone once the
// registry has ended. GetClassInfoExA needs cbSize set first.
bool wrapper_class_registered(HMODULE component) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(component, "Winamp wrapper", &wc) != FALSE;
}

// Hosts release decoders late, after the end hook; with or without the start hook having run.
class LateRelease : public ComponentEntry, public ::testing::WithParamInterface<bool> {};

TEST_P(LateRelease, KeepsThePlayingPluginUntilTheDecoderGoesThenEndsItOnThatThread) {
    temp_folder folder(L"late");
    folder.copy_plugin(L"in_testwav.dll");
    // Thirty seconds of silence, so that the item is still playing when the end hook runs.
    const std::string item = folder.write("long.tone", "signal=silence\nseconds=30\n");
    load(block_for(folder.utf8()));
    void* hooks = create(host::startup_hooks_class);
    // Without the start hook, opening the item below has to bring up the plug-ins by itself.
    if (GetParam()) call_slot<void>(hooks, hooks_startup);

    void* decoder = create(host::input_service_class);
    ASSERT_NE(decoder, nullptr);
    mh::item_info info(item.c_str());
    // The template arguments are written out so that nullptr becomes void* and &info converts to
    // the host's base type. The extra parentheses keep their commas from splitting the macro's
    // arguments.
    ASSERT_TRUE((call_slot<bool, void*, host::item_info*, unsigned>(decoder, input_open, nullptr,
                                                                    &info, 2u)));
    const std::wstring plugin_path = folder.file(L"in_testwav.dll");
    // GetModuleHandleW adds no reference, unlike the LoadLibraryW in the other tests. The plug-in
    // can therefore really unload, which the null check after the release depends on.
    HMODULE plugin = GetModuleHandleW(plugin_path.c_str());
    ASSERT_NE(plugin, nullptr);
    // The counters belong to the test program and stay readable after the plug-in has unloaded,
    // when a log inside it would be gone.
    tp::stop_quit_hooks::install(plugin);

    // The decoder still has its item open, so this end must be put off: no stop, no quit, and the
    // window class stays registered.
    call_slot<void>(hooks, hooks_shutdown);
    // Fatal: past this point a registry that ended at once would be used after it was freed.
    ASSERT_EQ(GetModuleHandleW(plugin_path.c_str()), plugin) << "unloaded under its player";
    EXPECT_EQ(tp::stop_quit_hooks::stops, 0);
    EXPECT_EQ(tp::stop_quit_hooks::quits, 0);
    EXPECT_TRUE(wrapper_class_registered(module_));

    // After the end neither the old decoder nor a new one claims or opens anything.
    EXPECT_FALSE((call_slot<bool, const char*, const char*>(decoder, input_accepts_file,
                                                            item.c_str(), "tone")));
    // The factory still hands out decoders after the end; they just refuse every file. Its release
    // returns 0, so the new decoder held a single reference and does not keep the registry alive.
    void* late = create(host::input_service_class);
    ASSERT_NE(late, nullptr);
    mh::item_info late_info(item.c_str());
    EXPECT_FALSE((
        call_slot<bool, const char*, const char*>(late, input_accepts_file, item.c_str(), "tone")));
    EXPECT_FALSE((call_slot<bool, void*, host::item_info*, unsigned>(late, input_open, nullptr,
                                                                     &late_info, 3u)));
    EXPECT_EQ(call_slot<int>(late, svc_release), 0);

    // The last decoder goes on a different thread from the one that ran the end hook. The
    // postponed end must happen inside this release, so stop and quit are each counted once and
    // quit reports this thread's id.
    const DWORD releaser = tp::on_other_thread([&] { call_slot<int>(decoder, svc_release); });
    ASSERT_NE(releaser, 0u) << "the release did not come back";
    EXPECT_EQ(tp::stop_quit_hooks::stops, 1);
    EXPECT_EQ(tp::stop_quit_hooks::quits, 1);
    EXPECT_EQ(tp::stop_quit_hooks::quit_thread, releaser);
    // The registry held the last reference to the plug-in, so ending it unloads the module.
    EXPECT_EQ(GetModuleHandleW(plugin_path.c_str()), nullptr);
    EXPECT_FALSE(wrapper_class_registered(module_));

    // A late second end hook must not quit the plug-in again.
    call_slot<void>(hooks, hooks_shutdown);
    EXPECT_EQ(tp::stop_quit_hooks::quits, 1);
}

INSTANTIATE_TEST_SUITE_P(StartHook, LateRelease, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Turns the flag into a readable suffix, such as
                             // StartHook/LateRelease with Ran or NeverRan.
                             return info.param ? "Ran" : "NeverRan";
                         });

// The page and the decoder service build the registry on their own when the host never
// ran the start hook; the end hook still ends it, once.
class EndWithoutStart : public ComponentEntry, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndWithoutStart, EndsTheRegistryThatWasBuiltOnce) {
    temp_folder folder(L"nostart");
    folder.copy_plugin(L"in_testwav.dll");
    load(block_for(folder.utf8()));
    HWND parent = CreateWindowExW(0, L"STATIC", L"preferences", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // Compared as std::string because the parameter is a const char*, where == would compare
    // addresses.
    if (std::string(GetParam()) == "Page") {
        EXPECT_NE(call_slot<HWND>(create(host::config_page_class), page_create, parent), nullptr);
    } else {
        void* decoder = create(host::input_service_class);
        // No a.tone exists in the folder, so the claim rests on the name and extension alone.
        // Answering it needs the plug-ins, which makes this call build the registry.
        EXPECT_TRUE((call_slot<bool, const char*, const char*>(decoder, input_accepts_file,
                                                               "a.tone", "tone")));
        // Released before the end hook, so no decoder postpones the end as in LateRelease.
        call_slot<int>(decoder, svc_release);
    }
    // Our own reference keeps the plug-in's log readable after the registry frees it.
    HMODULE plugin = LoadLibraryW(folder.file(L"in_testwav.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    test_plugin_log* log = tp::log_of(plugin);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->init_calls, 1);

    void* hooks = create(host::startup_hooks_class);
    // In the Page case the dialog is still open here. Unlike a playing decoder it does not hold
    // back the end: the plug-in quits and the window class goes at once.
    call_slot<void>(hooks, hooks_shutdown);
    EXPECT_EQ(log->quit_calls, 1);
    EXPECT_FALSE(wrapper_class_registered(module_));
    call_slot<void>(hooks, hooks_shutdown);
    EXPECT_EQ(log->quit_calls, 1);
    // Done while the component is still loaded, since in the Page case this also destroys the
    // dialog.
    DestroyWindow(parent);
    FreeLibrary(plugin);
}

INSTANTIATE_TEST_SUITE_P(BuiltBy, EndWithoutStart, ::testing::Values("Page", "Decoder"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The parameter is already a valid suffix, Page or Decoder.
                             return std::string(info.param);
                         });

}  // namespace

namespace {

// A component installed without its plug-in host beside it runs the plug-ins in the
// player's process, says so once, and keeps the stored choice as the user made it.
TEST(ComponentAlone, RunsThePluginsInProcessAndKeepsTheStoredChoice) {
    temp_folder installed(L"alone");
    temp_folder plugins(L"alone_plugins");
    plugins.copy_plugin(L"in_testwav.dll");
    const std::wstring dll = installed.file(L"input_winamp.dll");
    // Only the DLL is copied, so winamp_plugin_host.exe is absent from its folder. Loading by full
    // path makes the component look beside this copy and not in the build folder.
    ASSERT_TRUE(CopyFileW((tp::bin_dir() + L"input_winamp.dll").c_str(), dll.c_str(), FALSE));
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr);
    mh::host_api host;
    auto get = export_of<host::get_interface_fn>(module, host::get_interface_export);
    ASSERT_NE(get, nullptr);
    void* root = get(&host, module);
    ASSERT_NE(root, nullptr);
    // Isolation is requested here, yet it cannot be had, so the component has to fall back.
    const std::vector<std::uint8_t> block = block_for(plugins.utf8(), true);
    call_slot<void>(root, root_load_settings, static_cast<const void*>(block.data()),
                    static_cast<unsigned>(block.size()));
    void* input = nullptr;
    // This test has no fixture, so it walks the nodes itself. The node is kept and slot 0 is
    // called on it for each decoder.
    for (void* n = call_slot<void*>(root, root_first_service); n; n = read_node(n).next)
        if (IsEqualGUID(read_node(n).cls, host::input_service_class)) input = n;
    ASSERT_NE(input, nullptr);
    // Two decoders ask for the plug-ins, while the notice checked below may be written only once.
    for (int i = 0; i < 2; ++i) {
        void* decoder = call_slot<void*>(input, 0);
        EXPECT_TRUE((call_slot<bool, const char*, const char*>(decoder, input_accepts_file,
                                                               "a.tone", "tone")));
        call_slot<int>(decoder, svc_release);
    }
    // Finding the module by its path in this process proves the fallback, as an isolated plug-in
    // would be loaded elsewhere.
    EXPECT_NE(GetModuleHandleW(plugins.file(L"in_testwav.dll").c_str()), nullptr)
        << "the plug-in is loaded in this process";
    EXPECT_EQ(host.count_lines("winamp_plugin_host.exe is not beside the component: plug-ins "
                               "run in the player's process"),
              1u);
    // Saving must return the loaded block unchanged: falling back affects how plug-ins run, not
    // the setting.
    mh::memory_writer writer;
    call_slot<void>(root, root_save_settings, static_cast<host::config_writer*>(&writer));
    EXPECT_EQ(writer.bytes, block) << "the stored choice stays isolated";
    void* hooks = nullptr;
    for (void* n = call_slot<void*>(root, root_first_service); n; n = read_node(n).next)
        if (IsEqualGUID(read_node(n).cls, host::startup_hooks_class))
            hooks = call_slot<void*>(n, 0);
    ASSERT_NE(hooks, nullptr);
    // Ends the registry that the decoders built while the component's code is still loaded; there
    // was no start hook here.
    call_slot<void>(hooks, hooks_shutdown);
    FreeLibrary(module);
    // Windows does not delete a DLL that is still mapped, so this follows FreeLibrary.
    DeleteFileW(dll.c_str());
}

}  // namespace
