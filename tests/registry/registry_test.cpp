// The plug-in registry over real folders of test plug-ins, with the minimal host's console.
// Each test copies exactly the plug-ins it needs into folders of its own.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "component_test_host.h"
#include "eventually.h"
#include "input_winamp.h"
#include "minihost.h"
#include "module_state.h"
#include "plugin_counters.h"
#include "plugin_files.h"
#include "plugin_hooks.h"
#include "pull_plugin_api.h"
#include "setting.h"
#include "stragglers.h"
#include "utf8_buffer.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "winamp_records.h"
#include "wrapper_window.h"

namespace {

using wa::inputWinamp;

// load_failure_lines compares this text with the very start of a console line, and the tests build
// the full expected line by adding ": ", the file name, ": " and the reason. The text must
// therefore match the registry's message to the letter, or refused modules would no longer be
// counted.
constexpr char load_failure[] = "inputWinamp::load - new winamp_input_plug fail";
constexpr char in_use_message[] = "Plugin is using.";
// Milliseconds a test waits for an event or a helper thread. The wait returns as soon as the
// object is signalled, so a passing run does not pay for it; a lost signal shows as a failed wait
// after ten seconds.
constexpr DWORD wait_ms = 10000;

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        wa::plugin_path().set("");
        // The registry of plug-ins loaded in this process; isolated.cpp drives the other.
        wa::isolation().set(false);
    }
    void TearDown() override {
        if (inputWinamp* registry = inputWinamp::get_instance()) registry->shutdown();
        inputWinamp::destroy_instance();
        inputWinamp::allow_new_instance_for_testing();
        wa::isolation().set(true);
    }

    // A folder holding copies of the named test plug-ins (or other files by name).
    std::wstring folder(const std::string& name, std::initializer_list<const wchar_t*> files) {
        std::wstring dir = scratch_.subdir(name);
        // The helper returns a value, so it can use EXPECT but not ASSERT, which needs a void
        // function. A failed copy is reported with the file's name and the test goes on with the
        // file absent. The FALSE lets a copy replace a file of the same name, so calling this
        // twice for one folder works.
        for (const wchar_t* f : files)
            EXPECT_TRUE(CopyFileW(tp::plugin_file(f).c_str(), (dir + L"\\" + f).c_str(), FALSE))
                << tp::narrow(f);
        return dir;
    }
    // The setting must be in place before the first get_instance, since the scan happens while the
    // registry is built. A second call in the same test hands back the existing registry without a
    // new scan; such a test has to call reload for the new setting to count.
    inputWinamp* registry_for(const std::wstring& dir) {
        wa::plugin_path().set(tp::narrow(dir).c_str());
        return inputWinamp::get_instance();
    }
    // Names come in index order, which is also the order in which plug-ins are asked who claims an
    // item, so comparing this list checks precedence and not just membership.
    std::vector<std::string> file_names(inputWinamp* registry) {
        std::vector<std::string> names;
        for (unsigned i = 0; i < registry->get_count(); ++i) {
            host::utf8_buffer name;
            EXPECT_TRUE(registry->get_file_name(i, &name));
            names.push_back(name.text());
        }
        return names;
    }
    // The log of a plug-in the registry loaded from dir.
    test_plugin_log* log_in(const std::wstring& dir, const wchar_t* file) {
        // GetModuleHandleW adds no reference, so the log is valid only while something else keeps
        // the module loaded. After a reload the module has been freed and loaded again: fetch the
        // log anew, and expect its counts to start from zero. The result is null when the module
        // is not in this process.
        HMODULE module = GetModuleHandleW((dir + L"\\" + file).c_str());
        return module ? tp::log_of(module) : nullptr;
    }
    // The scan's lines for modules LoadLibrary refused, by their fixed start; each is an
    // error.
    std::vector<std::string> load_failure_lines() const {
        std::vector<std::string> lines;
        for (const mh::console_line& line : host_->console_lines()) {
            // rfind with position 0 can match at the start of the line and nowhere else, so a line
            // that merely quotes the text further on is passed over.
            if (line.message.rfind(load_failure, 0) != 0) continue;
            EXPECT_EQ(line.severity, 1) << line.message;
            lines.push_back(line.message);
        }
        return lines;
    }
    // An item the test plug-ins can play or describe.
    std::string tone_item(const std::string& name, const std::string& extra = "") {
        // The seconds=3 line is what the tests later see as a length of 3000 ms. Text in extra is
        // added after the last newline, so tone_item("a.tone", "title=Plain\n") writes a file of
        // three lines.
        return scratch_.write(name, "signal=silence\nseconds=3\n" + extra);
    }

    testsupport::component_test_host host_;
    tp::scratch_dir scratch_;
};

// In the order the directory search gives, as the registry must keep them.
// The folder's modules in the order they load when the user ordered none: by file name,
// ascending, case-insensitive and ordinal (not the folder's listing order).
std::vector<std::string> search_order(const std::wstring& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dir + L"\\in_*.dll").c_str(), &data);
    // A folder without a match gives an empty list, the same as a folder that does not exist.
    if (h == INVALID_HANDLE_VALUE) return {};
    // FindFirstFileW has already delivered the first entry, so it is stored before asking for the
    // next. Folders are delivered as well as files, which the test with a folder named
    // in_folder.dll relies on.
    do names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    FindClose(h);
    // The comparison ignores case and goes by character code, whatever the user's language.
    // "in_pull.dll" comes before "in_pullw.dll" because at the first difference '.' has a lower
    // code than 'W'. Answering true only for less-than, and not for equal names, is what std::sort
    // requires.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::vector<std::string> narrow;
    for (const std::wstring& n : names) narrow.push_back(tp::narrow(n));
    return narrow;
}

// Of the six modules three are usable, one cannot be loaded, and two load but offer no usable
// record. The usable ones must come out as in_ansi, in_testwav, in_twin, whatever order they were
// copied in.
TEST_F(Registry, ScanKeepsUsableModulesInFileNameOrderAndReportsNonModules) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll", L"in_bad.dll", L"in_noexport.dll",
                                          L"in_nullrec.dll", L"in_twin.dll", L"in_ansi.dll"});
    // The name has the right start but the wrong extension, so it must show up neither as a
    // plug-in nor as a failure.
    scratch_.write("plugins\\in_notes.txt", "not matched by the pattern");
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);

    // The expected names are picked out of the sorted listing of the same folder, so the
    // comparison covers the order too.
    std::vector<std::string> expected;
    for (const std::string& n : search_order(dir))
        if (n == "in_testwav.dll" || n == "in_twin.dll" || n == "in_ansi.dll")
            expected.push_back(n);
    EXPECT_EQ(file_names(registry), expected);

    // The line names the file and says why, as the page does.
    EXPECT_EQ(load_failure_lines(),
              std::vector<std::string>{std::string(load_failure) +
                                       ": in_bad.dll: not loaded: not a 32-bit Windows DLL "
                                       "(error 193)"});
    // One line in all: the two modules that loaded but had no usable record are dropped without
    // writing to the console.
    EXPECT_EQ(host_->console_lines().size(), 1u);
    EXPECT_EQ(host_->console_lines()[0].source, "input_winamp.dll");
    // Modules without a usable record were given back.
    EXPECT_EQ(GetModuleHandleW((dir + L"\\in_noexport.dll").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW((dir + L"\\in_nullrec.dll").c_str()), nullptr);
    ASSERT_NE(log_in(dir, L"in_testwav.dll"), nullptr);
    EXPECT_EQ(log_in(dir, L"in_testwav.dll")->init_calls, 1);

    // The window class is there from the start and gone after shutdown.
    WNDCLASSEXA wc{};
    // GetClassInfoExA needs the structure's size filled in beforehand. The same structure serves
    // both queries, so the second answer differs only because shutdown has unregistered the class.
    wc.cbSize = sizeof wc;
    EXPECT_TRUE(GetClassInfoExA(wa::module_instance(), wa::wrapper_class_name, &wc));
    // The object stays usable after shutdown and simply counts no plug-ins; it is the modules and
    // the window class that are gone.
    EXPECT_TRUE(registry->shutdown());
    EXPECT_EQ(registry->get_count(), 0u);
    EXPECT_FALSE(GetClassInfoExA(wa::module_instance(), wa::wrapper_class_name, &wc));
    EXPECT_EQ(GetModuleHandleW((dir + L"\\in_testwav.dll").c_str()), nullptr);
}

// Every module of the folder that did not load is listed after the scan, in search order,
// with why; only those LoadLibrary refused write the console line, with the same why.
TEST_F(Registry, ModulesThatDoNotLoadAreListedWithWhy) {
    // The last column separates modules that LoadLibrary refused, which also write a console line,
    // from modules that loaded and were then turned away, which appear in the failure list alone.
    const struct {
        const char* file;
        const char* reason;
        bool console_line;
    } expected_failures[] = {
        {"in_bad.dll", "not loaded: not a 32-bit Windows DLL (error 193)", true},
        {"in_pe64.dll", "not loaded: 64-bit DLL", true},
        {"in_needsdll.dll", "not loaded: a DLL it needs is missing (error 126)", true},
        {"in_initfail.dll", "not loaded: its start-up code failed (error 1114)", true},
        {"in_noexport.dll", "not loaded: not a Winamp input plug-in", false},
        {"in_nullrec.dll", "not loaded: it returned no module", false},
        {"in_folder.dll", "not loaded: error 5", true},  // a folder: access denied
    };
    std::wstring dir =
        folder("plugins", {L"in_testwav.dll", L"in_bad.dll", L"in_pe64.dll", L"in_needsdll.dll",
                           L"in_initfail.dll", L"in_noexport.dll", L"in_nullrec.dll"});
    // The folder's name fits the search pattern, so the scan tries to load it like any module and
    // is refused with error 5.
    scratch_.subdir("plugins\\in_folder.dll");
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);

    // Walking the sorted listing on the outside and the table on the inside puts the expected rows
    // in search order, whatever the order of the table. in_testwav.dll matches no row and so adds
    // nothing.
    std::vector<std::pair<std::string, std::string>> expected;
    std::vector<std::string> expected_lines;
    for (const std::string& name : search_order(dir))
        for (const auto& f : expected_failures)
            if (name == f.file) {
                expected.emplace_back(f.file, f.reason);
                if (f.console_line)
                    expected_lines.push_back(std::string(load_failure) + ": " + f.file + ": " +
                                             f.reason);
            }
    // A table row whose file is not in the folder would quietly drop out of the expected list.
    // This check stops the test then, instead of letting it compare fewer cases.
    ASSERT_EQ(expected.size(), std::size(expected_failures));
    // Reads rows until get_failure answers false and then compares the number read with
    // get_failure_count, so the two ways of finding the end are held to the same answer each time
    // the lambda runs.
    auto failures = [registry] {
        std::vector<std::pair<std::string, std::string>> listed;
        host::utf8_buffer file, reason;
        for (unsigned i = 0; registry->get_failure(i, &file, &reason); ++i)
            listed.emplace_back(file.text(), reason.text());
        EXPECT_EQ(listed.size(), registry->get_failure_count());
        return listed;
    };
    EXPECT_EQ(failures(), expected);
    EXPECT_EQ(file_names(registry), std::vector<std::string>{"in_testwav.dll"});
    EXPECT_EQ(load_failure_lines(), expected_lines);

    // A reload lists them afresh, not twice; an unload forgets them.
    ASSERT_TRUE(registry->reload());
    EXPECT_EQ(failures(), expected);
    registry->unload();
    EXPECT_EQ(registry->get_failure_count(), 0u);
    host::utf8_buffer file, reason;
    EXPECT_FALSE(registry->get_failure(0, &file, &reason));
}

// The paths are only looked at as text; no such files exist. The match ignores case and drops what
// follows a question mark, so "a.UNI?x=1" counts as uni. The tone extension is claimed by
// in_testwav.dll, which does not ask for wide paths, and the last one is claimed by neither
// plug-in.
TEST_F(Registry, WidePathsGoToTheItemsClaimingUnicodePlugin) {
    inputWinamp* registry = registry_for(folder("plugins", {L"in_unicode.dll", L"in_testwav.dll"}));
    ASSERT_EQ(registry->get_count(), 2u);
    EXPECT_TRUE(registry->takes_wide_paths("C:\\music\\a.uni"));
    EXPECT_TRUE(registry->takes_wide_paths("http://host/a.UNI?x=1"));
    EXPECT_FALSE(registry->takes_wide_paths("C:\\music\\a.tone"));
    EXPECT_FALSE(registry->takes_wide_paths("C:\\music\\a.unclaimed"));
}

// The text in what becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
struct folder_case {
    const char* what;
    const char* name;     // UTF-8
    const wchar_t* tail;  // appended to the setting
};
// GoogleTest finds this function by the argument's type and uses it when it prints the parameter.
// Without it the struct would be shown as raw bytes, pointer values included.
void PrintTo(const folder_case& c, std::ostream* os) {
    *os << c.what;
}

class RegistryFolder : public Registry, public ::testing::WithParamInterface<folder_case> {};

TEST_P(RegistryFolder, IsScanned) {
    // The tail goes into the setting only, not into the folder that is created. With the tail "\\"
    // the plug-in sits in plugins while the setting ends in a backslash, and the scan must find it
    // just the same.
    std::wstring dir = folder(GetParam().name, {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir + GetParam().tail);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(file_names(registry), std::vector<std::string>{"in_testwav.dll"});
    EXPECT_TRUE(host_->console_lines().empty());
}

// In the third name the space after the last escape is needed: a hexadecimal escape runs on for as
// long as hexadecimal digits follow, and the space ends it.
INSTANTIATE_TEST_SUITE_P(
    Settings, RegistryFolder,
    ::testing::Values(folder_case{"plain", "plugins", L""},
                      folder_case{"trailing_backslash", "plugins", L"\\"},
                      folder_case{"outside_the_ansi_code_page", "\xe6\x97\xa5 plug-ins", L""}),
    [](const ::testing::TestParamInfo<folder_case>& info) { return std::string(info.param.what); });

// A folder that does not exist is no error: the registry is built, writes nothing to the console,
// and answers each question as an empty one does. Index 0 is already past the end here, so the
// calls by index fail too.
TEST_F(Registry, MissingFolderGivesAWorkingRegistryThatClaimsNothing) {
    inputWinamp* registry = registry_for(scratch_.path() + L"\\absent");
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->get_count(), 0u);
    EXPECT_FALSE(registry->has_extension("twav"));
    wa::file_description info;
    EXPECT_FALSE(registry->get_file_info("a.twav", nullptr, 0, &info));
    // The failed open must leave no in-use mark behind, which the next check confirms; a mark left
    // over would block later opens with no player to release.
    EXPECT_EQ(registry->open(tone_item("a.twav").c_str()), nullptr);
    EXPECT_FALSE(registry->in_use());
    host::utf8_buffer text;
    EXPECT_FALSE(registry->get_description(0, &text));
    EXPECT_FALSE(registry->config(nullptr, 0));
    EXPECT_TRUE(host_->console_lines().empty());
}

TEST_F(Registry, ByIndexCallsRejectIndexesPastTheCount) {
    std::wstring dir = folder("plugins", {L"in_noout.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_EQ(registry->get_count(), 1u);
    host::utf8_buffer text;
    EXPECT_TRUE(registry->get_description(0, &text));
    EXPECT_STREQ(text.text(), "Test decoder without output");
    EXPECT_TRUE(registry->get_extensions(0, &text));
    EXPECT_STREQ(text.text(), "noout");
    EXPECT_FALSE(registry->uses_output_plug(0));
    EXPECT_FALSE(registry->is_seekable(0));
    EXPECT_TRUE(registry->about(nullptr, 0));
    EXPECT_EQ(log_in(dir, L"in_noout.dll")->about_calls, 1);
    // With one plug-in loaded, 1 is the first index past the end and ~0u is the largest unsigned
    // value, which would wrap round to 0 if one were added to it before the range check.
    for (unsigned bad : {1u, 2u, ~0u}) {
        EXPECT_FALSE(registry->get_description(bad, &text));
        EXPECT_FALSE(registry->get_file_name(bad, &text));
        EXPECT_FALSE(registry->get_extensions(bad, &text));
        EXPECT_FALSE(registry->config(nullptr, bad));
        EXPECT_FALSE(registry->about(nullptr, bad));
    }
    // Three calls of config with a bad index were made; a count of zero shows that none of them
    // fell through to the plug-in at index 0.
    EXPECT_EQ(log_in(dir, L"in_noout.dll")->config_calls, 0);
}

TEST_F(Registry, FirstOfTwoClaimingPluginsAnswersInfoAndOpen) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll", L"in_twin.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_EQ(registry->get_count(), 2u);
    host::utf8_buffer first_name;
    ASSERT_TRUE(registry->get_file_name(0, &first_name));
    // Which plug-in comes first is read from the registry and not assumed, so this test depends on
    // precedence being consistent and not on the sorting rule.
    const std::wstring first = tp::widen(first_name.text());
    const std::wstring second = first == L"in_twin.dll" ? L"in_testwav.dll" : L"in_twin.dll";

    EXPECT_TRUE(registry->has_extension("TWAV"));
    const std::string item = tone_item("song.twav", "title=Tone title\n");
    wa::file_description info;
    EXPECT_TRUE(registry->get_file_info(item.c_str(), nullptr, 0, &info));
    EXPECT_EQ(info.title, "Tone title");
    EXPECT_EQ(info.length_ms, 3000);
    // One call against none shows that the registry stopped at the first plug-in claiming the
    // extension and did not ask the second as well.
    EXPECT_EQ(log_in(dir, first.c_str())->getfileinfo_calls, 1);
    EXPECT_EQ(log_in(dir, second.c_str())->getfileinfo_calls, 0);

    // Opening must settle on the same plug-in that described the item, otherwise the title shown
    // and the sound played could come from different decoders.
    wa::winamp_player* player = registry->open(item.c_str());
    ASSERT_NE(player, nullptr);
    host::utf8_buffer name;
    ASSERT_TRUE(player->plugin()->get_file_name(&name));
    EXPECT_STREQ(name.text(), first_name.text());
    EXPECT_TRUE(registry->release(player));

    // Unclaimed: false and the caller's answer untouched.
    info.title = "keep";
    info.length_ms = 9;
    EXPECT_FALSE(registry->get_file_info(tone_item("a.unknown").c_str(), nullptr, 0, &info));
    EXPECT_EQ(info.title, "keep");
    EXPECT_EQ(info.length_ms, 9);
}

// There is room for one player at a time. Each refused open writes its own line, so two refusals
// give a count of two, and the successful open after the release must leave that count as it was.
TEST_F(Registry, OpenWhileInUseIsRefusedEveryTimeWithAMessage) {
    inputWinamp* registry = registry_for(folder("plugins", {L"in_noout.dll"}));
    const std::string item = tone_item("a.noout");
    wa::winamp_player* player = registry->open(item.c_str());
    ASSERT_NE(player, nullptr);
    EXPECT_NE(player->window(), nullptr);  // started
    EXPECT_TRUE(registry->in_use());
    EXPECT_EQ(registry->open(item.c_str()), nullptr);
    EXPECT_EQ(registry->open(item.c_str()), nullptr);
    EXPECT_EQ(host_->count_lines(in_use_message, 3), 2u);

    EXPECT_TRUE(registry->release(player));
    EXPECT_FALSE(registry->in_use());
    player = registry->open(item.c_str());
    EXPECT_NE(player, nullptr);
    registry->release(player);
    EXPECT_EQ(host_->count_lines(in_use_message), 2u);
}

// Passing null still clears the in-use mark, which frees the registry for the next open even when
// the caller has no player to hand back. The player opened here is released afterwards, and that
// second release must leave the mark clear as well.
TEST_F(Registry, ReleaseWithoutAPlayerStillClearsTheMark) {
    inputWinamp* registry = registry_for(folder("plugins", {L"in_noout.dll"}));
    wa::winamp_player* player = registry->open(tone_item("a.noout").c_str());
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(registry->release(nullptr));
    EXPECT_FALSE(registry->in_use());
    registry->release(player);
    EXPECT_FALSE(registry->in_use());
}

// Each thread writes result in its own copy. The test reads the results only after both threads
// have ended, so no lock is needed.
struct open_race {
    inputWinamp* registry;
    const char* item;
    HANDLE go;
    wa::winamp_player* result;
};

unsigned __stdcall race_open(void* arg) {
    auto* r = static_cast<open_race*>(arg);
    WaitForSingleObject(r->go, wait_ms);
    r->result = r->registry->open(r->item);
    return 0;
}

TEST_F(Registry, TwoThreadsRacingToOpenGetOnePlayer) {
    inputWinamp* registry = registry_for(folder("plugins", {L"in_noout.dll"}));
    const std::string item = tone_item("a.noout");
    for (int round = 0; round < 10; ++round) {
        // The event is manual-reset, so a single SetEvent lets both threads through together. An
        // auto-reset event would release one thread and leave the other waiting.
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        open_race races[2] = {{registry, item.c_str(), go, nullptr},
                              {registry, item.c_str(), go, nullptr}};
        HANDLE threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = reinterpret_cast<HANDLE>(
                _beginthreadex(nullptr, 0, race_open, &races[i], 0, nullptr));
        SetEvent(go);
        ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, wait_ms), WAIT_OBJECT_0);
        for (HANDLE t : threads) CloseHandle(t);
        CloseHandle(go);
        // Neither thread releases what it opened, so the loser stays refused however late it
        // comes. The sum must be 1 + 0: a sum of 2 would mean two players at once, and 0 that both
        // were turned away.
        ASSERT_EQ((races[0].result != nullptr) + (races[1].result != nullptr), 1) << round;
        // The winner's player is released before the next round, since the mark it holds would
        // make both opens of that round fail.
        registry->release(races[0].result ? races[0].result : races[1].result);
        ASSERT_FALSE(registry->in_use());
    }
}

TEST_F(Registry, ReloadTakesTheNewFolderAndIsRefusedWhileInUse) {
    std::wstring first = folder("first", {L"in_testwav.dll"});
    std::wstring second = folder("second", {L"in_ansi.dll", L"in_noout.dll"});
    inputWinamp* registry = registry_for(first);
    ASSERT_EQ(registry->get_count(), 1u);

    wa::winamp_player* player = registry->open(tone_item("a.twav").c_str());
    ASSERT_NE(player, nullptr);
    // The setting is changed while a player is open. The refused reload must leave the old plug-in
    // list whole, and the new folder counts only from the reload that succeeds after the release.
    wa::plugin_path().set(tp::narrow(second).c_str());
    EXPECT_FALSE(registry->reload());
    EXPECT_EQ(file_names(registry), std::vector<std::string>{"in_testwav.dll"});
    registry->release(player);

    EXPECT_TRUE(registry->reload());
    std::vector<std::string> names = file_names(registry);
    // Sorted here because this test asks which plug-ins were loaded, not in what order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in_ansi.dll", "in_noout.dll"}));
    EXPECT_FALSE(registry->has_extension("twav"));
    EXPECT_TRUE(registry->has_extension("ansi"));
    EXPECT_EQ(GetModuleHandleW((first + L"\\in_testwav.dll").c_str()), nullptr);
    // The class stays registered through a reload.
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    EXPECT_TRUE(GetClassInfoExA(wa::module_instance(), wa::wrapper_class_name, &wc));
}

// A Stop that hangs is given up on and its window thread left to finish; the plug-in was
// asked to stop once, and the reload that unloads it later must not ask again (that Stop
// would hang the reloading thread).
TEST_F(Registry, StopThatHungIsNotCalledAgainWhenThePluginIsUnloaded) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_EQ(registry->get_count(), 1u);
    // Our own reference keeps the module, and so its log, after the registry frees it.
    HMODULE pin = LoadLibraryW((dir + L"\\in_testwav.dll").c_str());
    ASSERT_NE(pin, nullptr);
    test_plugin_log* log = tp::log_of(pin);

    const std::string item =
        scratch_.write("hang.twav", "signal=silence\nseconds=30\nhang_stop_ms=3000\n");
    wa::winamp_player* player = registry->open(item.c_str());
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->play(item.c_str()));
    wa::set_request_timeout_for_tests(300);
    EXPECT_FALSE(player->stop());
    registry->release(player);
    wa::set_request_timeout_for_tests(0);
    EXPECT_EQ(host_->count_lines("Plug-in thread still running after stop; left to finish.", 2),
              1u);

    EXPECT_TRUE(registry->reload());
    EXPECT_EQ(log->stop_calls, 1);
    EXPECT_EQ(log->quit_calls, 1);
    FreeLibrary(pin);
    // The window thread keeps the module loaded until its Stop returns; only then can the
    // scratch folder take the module's file with it.
    EXPECT_TRUE(testsupport::eventually([] { return wa::stragglers_running() == 0; }, 10000));
}

// A Config entry that stays open until the test lets it return, like a modal dialog.
HANDLE g_dialog_open = nullptr;
HANDLE g_dialog_close = nullptr;
// First reports that the call has arrived and then blocks. The wait has a limit, so a test that
// ends early does not leave this thread stuck for ever.
void __cdecl blocking_config(HWND) {
    SetEvent(g_dialog_open);
    WaitForSingleObject(g_dialog_close, wait_ms);
}

struct config_call {
    inputWinamp* registry;
    bool result;
};
unsigned __stdcall run_config(void* arg) {
    auto* c = static_cast<config_call*>(arg);
    c->result = c->registry->config(nullptr, 0);
    return 0;
}

TEST_F(Registry, OpenDialogKeepsItsPluginLoadedWithoutStallingLookups) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_EQ(registry->get_count(), 1u);
    HMODULE module = GetModuleHandleW((dir + L"\\in_testwav.dll").c_str());
    // The record handed out is the plug-in's own, the same one the registry calls through, so
    // replacing Config in it redirects the registry's config call to blocking_config.
    auto get_record = reinterpret_cast<winampGetInModule2_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "winampGetInModule2")));
    get_record()->Config = blocking_config;

    g_dialog_open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_dialog_close = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    config_call call{registry, false};
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_config, &call, 0, nullptr));
    // The checks below mean something only once the other thread is inside Config. Without this
    // wait they could run before the dialog is up and pass for the wrong reason.
    ASSERT_EQ(WaitForSingleObject(g_dialog_open, wait_ms), WAIT_OBJECT_0);

    // Other threads' lookups and opens go on while the dialog is up ...
    EXPECT_TRUE(registry->has_extension("twav"));
    host::utf8_buffer text;
    EXPECT_TRUE(registry->get_description(0, &text));
    wa::winamp_player* player = registry->open(tone_item("a.twav").c_str());
    EXPECT_NE(player, nullptr);
    registry->release(player);
    // ... but the plug-in under it is not unloaded.
    EXPECT_FALSE(registry->reload());
    EXPECT_EQ(registry->get_count(), 1u);

    SetEvent(g_dialog_close);
    // call lives on this stack and its result is written by the other thread, so the thread must
    // have ended before result is read and before the test returns.
    ASSERT_EQ(WaitForSingleObject(thread, wait_ms), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_TRUE(call.result);
    EXPECT_TRUE(registry->reload());
    CloseHandle(g_dialog_open);
    CloseHandle(g_dialog_close);
}

// Shared by the four lookup threads, the opener and the test's own thread, hence the atomic flag
// and counters. The threads only count faults, and the test judges the totals after they have
// ended. The events close with the object, so the threads must be joined before it goes.
struct race_state {
    inputWinamp* registry;
    std::string item;
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::atomic<long> lookups{0};
    // Auto-reset: one signal lets one wait through, and signals sent while the event is already
    // set merge into one. A wait that succeeds thus shows that at least one lookup round was
    // completed, not how many.
    HANDLE looked_up = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // after each round
    HANDLE open_now = CreateEventW(nullptr, FALSE, FALSE, nullptr);   // one open, please
    ~race_state() {
        CloseHandle(looked_up);
        CloseHandle(open_now);
    }
};

unsigned __stdcall race_lookups(void* arg) {
    auto* s = static_cast<race_state*>(arg);
    const std::set<std::string> names = {"in_testwav.dll", "in_twin.dll"};
    while (!s->stop.load()) {
        // Both plug-ins are in the folder before and after every reload, so each answer
        // is fixed; a lookup meeting a half-rebuilt array or a freed wrapper shows here.
        if (!s->registry->has_extension("twav")) ++s->faults;
        wa::file_description info;
        if (!s->registry->get_file_info(s->item.c_str(), nullptr, 0, &info) ||
            info.length_ms != 3000)
            ++s->faults;
        host::utf8_buffer text;
        // Index 1 must be valid at any moment because both plug-ins are present in each loaded
        // set. The name is checked against the set and not against one value, so this does not
        // depend on their order.
        if (!s->registry->get_file_name(1, &text) || !names.count(text.text())) ++s->faults;
        if (!s->registry->get_description(0, &text) || text.length() == 0) ++s->faults;
        if (s->registry->get_count() != 2) ++s->faults;
        ++s->lookups;
        SetEvent(s->looked_up);
    }
    return 0;
}

unsigned __stdcall race_opens(void* arg) {
    auto* s = static_cast<race_state*>(arg);
    // The stop flag is tested after the wait, so the last signal wakes this thread just to end it.
    // The thread also ends when no signal comes for ten seconds.
    while (WaitForSingleObject(s->open_now, wait_ms) == WAIT_OBJECT_0 && !s->stop.load()) {
        // The only opener, so every open must succeed, whatever reload does meanwhile.
        wa::winamp_player* player = s->registry->open(s->item.c_str());
        if (!player) ++s->faults;
        s->registry->release(player);
    }
    return 0;
}

TEST_F(Registry, ReloadsRacingLookupsNeverExposeAFreedWrapper) {
    inputWinamp* registry = registry_for(folder("plugins", {L"in_testwav.dll", L"in_twin.dll"}));
    ASSERT_EQ(registry->get_count(), 2u);
    race_state state;
    state.registry = registry;
    state.item = tone_item("race.twav");

    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, race_lookups, &state, 0, nullptr)));
    threads.push_back(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, race_opens, &state, 0, nullptr)));

    // Each reload is followed by some lookup rounds, so lookups and reloads keep
    // interleaving instead of one side starving the other.
    int reloads = 0;
    bool lookups_went_on = true;
    // The aim is 60 reloads that go through. Refused attempts count towards the 5000 but not
    // towards the 60, so the loop ends even when reload keeps failing, and the check on reloads
    // afterwards then reports it.
    for (int i = 0; i < 5000 && reloads < 60 && lookups_went_on; ++i) {
        // Refused while the opener holds a player; each success sends the opener again.
        if (registry->reload()) {
            ++reloads;
            SetEvent(state.open_now);
        }
        for (int round = 0; round < 4 && lookups_went_on; ++round)
            lookups_went_on = WaitForSingleObject(state.looked_up, wait_ms) == WAIT_OBJECT_0;
    }
    // The flag goes up before the signal. The other way round, the opener could wake, see the flag
    // still down, open once more and then sit out its full wait.
    state.stop = true;
    SetEvent(state.open_now);
    // The limit is longer than wait_ms, so an opener whose own wait has to run out still ends in
    // time. The threads use state on this stack and must be gone before the test returns.
    ASSERT_EQ(WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, 30000),
              WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);

    EXPECT_TRUE(lookups_went_on);
    EXPECT_EQ(reloads, 60);
    EXPECT_EQ(state.faults.load(), 0);
    EXPECT_EQ(load_failure_lines(), std::vector<std::string>{});
}

// A call into a plug-in that pumps messages inside GetFileInfo runs whatever its thread has
// waiting. pumped_call makes that a window procedure of its own thread, which runs `inside`
// while the outer get_file_info is still inside the plug-in.
struct pumped_call {
    inputWinamp* registry = nullptr;
    std::string item;
    std::function<void()> inside;
    bool inside_ran = false;
    DWORD thread = 0;
    bool answered = false;
    wa::file_description info;
};

LRESULT CALLBACK pumped_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // inside_ran is set before the callback runs, so it tells whether the message was delivered
    // during the call at all, apart from what the callback then did.
    if (message == WM_APP) {
        auto* call = reinterpret_cast<pumped_call*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (call) {
            call->inside_ran = true;
            call->inside();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The window is made on this thread, so its messages are handed out only when this thread pumps.
// That is the case inside the plug-in's GetFileInfo when the item says info_pump=1, and so
// `inside` runs nested in the registry's own call.
unsigned __stdcall run_pumped_call(void* arg) {
    auto* call = static_cast<pumped_call*>(arg);
    call->thread = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = pumped_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"registry test pump";
    RegisterClassW(&wc);  // fails harmlessly when an earlier test registered it
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    // The pointer must be stored before the message is posted, because the window procedure does
    // nothing when it finds none.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(call));
    // Posting leaves the message in the queue until something pumps. Sending it would run the
    // window procedure at once, before the plug-in had been entered.
    PostMessageW(window, WM_APP, 0, 0);
    call->answered = call->registry->get_file_info(call->item.c_str(), nullptr, 0, &call->info);
    DestroyWindow(window);
    return 0;
}

// A deadlock must fail the test, not hang the run: the stuck thread holds the registry's
// locks, so nothing after it could end either.
void run_pumped(pumped_call& call) {
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_pumped_call, &call, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // Twenty seconds is more than the ten that a single wait inside the callback may take, so a
    // slow helper thread is not mistaken for a deadlock.
    if (WaitForSingleObject(thread, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the call into the plug-in never came back: deadlock";
        // TerminateProcess writes out no buffered output, so the failure message would be lost
        // without this flush. The exit code 3 still marks the run as failed.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread);
}

struct reload_call {
    inputWinamp* registry;
    HANDLE calling = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool result = false;
    ~reload_call() { CloseHandle(calling); }
};
unsigned __stdcall run_reload(void* arg) {
    auto* r = static_cast<reload_call*>(arg);
    // Signalled before the call because reload is expected to block; a signal after it would come
    // only when the waiting is over.
    SetEvent(r->calling);
    r->result = r->registry->reload();
    return 0;
}

// Inside the plug-in's GetFileInfo the thread holds the array lock shared while another
// thread waits for it exclusively (its reload): taking it again, even shared, would wait
// behind that reload for ever, and a reload on this thread would wait for itself.
TEST_F(Registry, CallsFromInsideAPumpingPluginNeitherDeadlockNorReload) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_EQ(registry->get_count(), 1u);
    const std::string plain = tone_item("plain.tone", "title=Plain\n");

    reload_call reloader{registry};
    HANDLE reload_thread = nullptr;
    // reloaded starts as true and the others as false, each the opposite of what is expected, so a
    // callback that never ran cannot satisfy the checks.
    bool claims = false, info = false, reloaded = true, opened = false;
    std::string nested_title;
    std::vector<std::string> names;
    pumped_call call;
    call.registry = registry;
    call.item = tone_item("pumped.tone", "title=Pumped\ninfo_pump=1\n");
    // The lambda captures the test's locals by reference. That works because run_pumped does not
    // return until the thread running the callback has ended.
    call.inside = [&] {
        reload_thread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_reload, &reloader, 0, nullptr));
        WaitForSingleObject(reloader.calling, wait_ms);
        // No event says "now waiting for the lock"; this gives the reload time to get there.
        Sleep(200);
        claims = registry->has_extension("tone");
        wa::file_description nested;
        info = registry->get_file_info(plain.c_str(), nullptr, 0, &nested);
        nested_title = nested.title;
        reloaded = registry->reload();
        wa::winamp_player* player = registry->open(plain.c_str());
        opened = player != nullptr;
        // The player is released before the callback ends. Left open, it would keep the in-use
        // mark, and the reload waiting on the other thread would be refused instead of going
        // ahead.
        registry->release(player);
        names = file_names(registry);
    };
    run_pumped(call);

    EXPECT_TRUE(call.inside_ran);
    EXPECT_TRUE(call.answered);
    EXPECT_EQ(call.info.title, "Pumped");
    EXPECT_TRUE(claims);
    EXPECT_TRUE(info);
    EXPECT_EQ(nested_title, "Plain");
    EXPECT_FALSE(reloaded) << "a reload inside a plug-in call would free the plug-in under it";
    EXPECT_TRUE(opened);
    EXPECT_EQ(names, std::vector<std::string>{"in_testwav.dll"});

    // The other thread's reload goes ahead once the outer call has left the plug-in.
    ASSERT_NE(reload_thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(reload_thread, wait_ms), WAIT_OBJECT_0);
    CloseHandle(reload_thread);
    EXPECT_TRUE(reloader.result);
    EXPECT_EQ(file_names(registry), std::vector<std::string>{"in_testwav.dll"});
}

// What keeps an item's chosen plug-in in this process between its steps: for information, a
// counted call that makes a reload on another thread wait until the choice is dropped; for
// a decode, an open playback that makes a reload refuse.
TEST_F(Registry, AChoiceHoldsItsPluginBetweenTheItemsSteps) {
    inputWinamp* registry = registry_for(folder("plugins", {L"in_testwav.dll"}));
    const std::string item = tone_item("held.tone", "title=Held\n");
    {
        wa::item_choice choice = registry->choose(item.c_str(), false);
        ASSERT_TRUE(choice);
        reload_call reloader{registry};
        HANDLE thread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_reload, &reloader, 0, nullptr));
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(reloader.calling, wait_ms), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(thread, 300), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the reload went ahead under a chosen plug-in";
        wa::file_description info;
        EXPECT_TRUE(registry->describe(choice, item.c_str(), nullptr, 0, &info, item));
        EXPECT_EQ(info.title, "Held");
        choice = wa::item_choice();  // dropped: the reload goes on
        ASSERT_EQ(WaitForSingleObject(thread, wait_ms), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_TRUE(reloader.result) << "it waited, and did not refuse";
    }
    wa::item_choice decode = registry->choose(item.c_str(), true);
    ASSERT_TRUE(decode);
    EXPECT_FALSE(registry->reload());
    decode = wa::item_choice();
    EXPECT_TRUE(registry->reload());
}

using tp::stop_quit_hooks;

bool wrapper_class_registered() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(wa::module_instance(), wa::wrapper_class_name, &wc) != FALSE;
}

// A player outlives the end hook when the host releases its decoder late: its plug-in stays
// loaded under it, and the release ends the plug-ins on the releasing thread.
TEST_F(Registry, PlayerHeldAcrossTheEndHookKeepsItsPluginUntilReleased) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    const std::wstring plugin_path = dir + L"\\in_testwav.dll";
    HMODULE plugin = GetModuleHandleW(plugin_path.c_str());
    ASSERT_NE(plugin, nullptr);
    stop_quit_hooks::install(plugin);
    const std::string item = tone_item("a.tone", "seconds=30\n");
    wa::winamp_player* player = registry->open(item.c_str());
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->play(item.c_str()));

    inputWinamp::destroy_instance();
    EXPECT_EQ(inputWinamp::get_instance(), nullptr);
    EXPECT_FALSE(inputWinamp::instance_ref());
    // The player's reference keeps the object; it opens and claims nothing any more.
    EXPECT_FALSE(registry->has_extension("tone"));
    EXPECT_EQ(registry->get_count(), 0u);
    EXPECT_FALSE(registry->reload());
    EXPECT_EQ(GetModuleHandleW(plugin_path.c_str()), plugin);
    EXPECT_TRUE(wrapper_class_registered());
    // Playback is still running at this point. Had the end hook stopped it or called Quit, one of
    // these counts would be 1 already.
    EXPECT_EQ(stop_quit_hooks::stops, 0);
    EXPECT_EQ(stop_quit_hooks::quits, 0);

    // on_other_thread gives back the id of the thread that ran the release. Comparing it with the
    // ids noted by the hooks shows that Stop and Quit both ran on that thread and not on the one
    // that called destroy_instance.
    const DWORD releaser = tp::on_other_thread([&] { registry->release(player); });
    ASSERT_NE(releaser, 0u);
    EXPECT_EQ(stop_quit_hooks::stops, 1);
    EXPECT_EQ(stop_quit_hooks::stop_thread, releaser);
    EXPECT_EQ(stop_quit_hooks::quits, 1);
    EXPECT_EQ(stop_quit_hooks::quit_thread, releaser);
    EXPECT_EQ(GetModuleHandleW(plugin_path.c_str()), nullptr);
    EXPECT_FALSE(wrapper_class_registered());
}

// A playback_hold stands for a playback that is not the player. It blocks reloads and delays the
// shut-down but leaves the in-use mark alone, so one player can be opened beside two holds while a
// second player is still refused.
TEST_F(Registry, OpenPlaybacksRefuseReloadsAndTheLastToEndRunsTheShutDown) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    const std::wstring plugin_path = dir + L"\\in_testwav.dll";
    ASSERT_NE(GetModuleHandleW(plugin_path.c_str()), nullptr);
    stop_quit_hooks::install(GetModuleHandleW(plugin_path.c_str()));
    const std::string item = tone_item("a.tone");

    wa::playback_hold first(registry), second(registry);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(registry->reload());
    // Playbacks other than the player do not take the in-use mark: one player may open.
    wa::winamp_player* player = registry->open(item.c_str());
    EXPECT_NE(player, nullptr);
    EXPECT_EQ(registry->open(item.c_str()), nullptr);
    registry->release(player);
    EXPECT_FALSE(registry->reload());

    inputWinamp::destroy_instance();
    EXPECT_FALSE(wa::playback_hold(registry)) << "a playback began after shut-down";
    EXPECT_EQ(registry->open(item.c_str()), nullptr);
    // Two holds were open, so ending the first leaves one and the plug-in has to stay. Quit comes
    // with the end of the second, on the thread that ends it.
    first.end();
    EXPECT_EQ(stop_quit_hooks::quits, 0);
    EXPECT_NE(GetModuleHandleW(plugin_path.c_str()), nullptr);

    const DWORD ender = tp::on_other_thread([&] { second.end(); });
    ASSERT_NE(ender, 0u);
    EXPECT_EQ(stop_quit_hooks::quits, 1);
    EXPECT_EQ(stop_quit_hooks::quit_thread, ender);
    EXPECT_EQ(GetModuleHandleW(plugin_path.c_str()), nullptr);
    EXPECT_FALSE(wrapper_class_registered());
}

// A claim names the plug-in open would play the item with; while it is held the plug-in
// stays loaded: reloads are refused and the end hook waits for it.
TEST_F(Registry, ClaimNamesThePlayingPluginAndKeepsItLoaded) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll", L"in_pull.dll"});
    inputWinamp* registry = registry_for(dir);
    const std::wstring pull_path = dir + L"\\in_pull.dll";
    stop_quit_hooks::install(GetModuleHandleW(pull_path.c_str()));

    // An item nobody claims gives a null plugin, and the reload further down succeeding shows that
    // such a claim keeps nothing loaded.
    EXPECT_EQ(registry->claim(tone_item("none.none").c_str()).plugin, nullptr);
    {
        // The block bounds the life of this claim. Reload is refused inside it, and accepted right
        // after it because the claim ends its hold when it is destroyed.
        wa::plugin_claim tone = registry->claim(tone_item("a.tone").c_str());
        ASSERT_NE(tone.plugin, nullptr);
        EXPECT_EQ(tone.plugin->extended_reader(), nullptr);
        EXPECT_FALSE(registry->reload());
    }
    EXPECT_TRUE(registry->reload());
    // The reload has freed in_pull.dll and loaded it again, so hooks placed in the earlier copy no
    // longer apply and must be installed afresh.
    stop_quit_hooks::install(GetModuleHandleW(pull_path.c_str()));

    wa::plugin_claim pull = registry->claim(tone_item("a.pull").c_str());
    ASSERT_NE(pull.plugin, nullptr);
    host::utf8_buffer name;
    pull.plugin->get_file_name(&name);
    EXPECT_STREQ(name.text(), "in_pull.dll");
    EXPECT_NE(pull.plugin->extended_reader(), nullptr);
    EXPECT_FALSE(registry->in_use()) << "a claim takes no in-use mark";
    EXPECT_FALSE(registry->reload());

    inputWinamp::destroy_instance();
    EXPECT_EQ(registry->claim(tone_item("b.pull").c_str()).plugin, nullptr);
    EXPECT_EQ(stop_quit_hooks::quits, 0);
    EXPECT_NE(GetModuleHandleW(pull_path.c_str()), nullptr);
    // Ending the hold is what lets the delayed shut-down run, here on the calling thread. The
    // plug-in is unloaded by it, so pull.plugin must not be used from here on.
    pull.hold.end();
    EXPECT_EQ(stop_quit_hooks::quits, 1);
    EXPECT_EQ(GetModuleHandleW(pull_path.c_str()), nullptr);
}

struct end_race {
    HANDLE go;
    std::function<void()> work;
};
unsigned __stdcall run_end_race(void* arg) {
    auto* r = static_cast<end_race*>(arg);
    WaitForSingleObject(r->go, wait_ms);
    r->work();
    return 0;
}

// Host threads release their playbacks while the end hook runs: whichever comes last
// ends the plug-ins, and only once.
TEST_F(Registry, ReleasesRacingTheEndHookEndThePluginsOnce) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    const std::wstring plugin_path = dir + L"\\in_testwav.dll";
    wa::plugin_path().set(tp::narrow(dir).c_str());
    const std::string item = tone_item("a.tone");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Each round ends with the instance destroyed, after which get_instance gives null until
        // this call allows a new one.
        inputWinamp::allow_new_instance_for_testing();
        inputWinamp* registry = inputWinamp::get_instance();
        ASSERT_NE(registry, nullptr);
        // Installed in each round because the module the hooks sat in was unloaded at the end of
        // the round before, and the check below expects a fresh count of 1.
        stop_quit_hooks::install(GetModuleHandleW(plugin_path.c_str()));
        wa::winamp_player* player = registry->open(item.c_str());
        ASSERT_NE(player, nullptr);
        wa::playback_hold holds[3] = {wa::playback_hold(registry), wa::playback_hold(registry),
                                      wa::playback_hold(registry)};

        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The lambdas refer to registry, player and holds on this stack. Waiting for the four
        // threads before the round ends is what keeps these references valid.
        end_race races[4] = {{go, [&] { registry->release(player); }},
                             {go, [&] { holds[0].end(); }},
                             {go, [&] { holds[1].end(); }},
                             {go, [&] { holds[2].end(); }}};
        HANDLE threads[4];
        for (int i = 0; i < 4; ++i)
            threads[i] = reinterpret_cast<HANDLE>(
                _beginthreadex(nullptr, 0, run_end_race, &races[i], 0, nullptr));
        SetEvent(go);
        inputWinamp::destroy_instance();
        ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, wait_ms), WAIT_OBJECT_0);
        for (HANDLE t : threads) CloseHandle(t);
        CloseHandle(go);
        // A count of 0 would mean that each party left the work to another, and 2 that two of them
        // took themselves for the last.
        EXPECT_EQ(stop_quit_hooks::quits, 1);
        EXPECT_EQ(GetModuleHandleW(plugin_path.c_str()), nullptr);
    }
}

// A plug-in that pumps messages can deliver the end hook to the thread that is inside it:
// its plug-ins are ended when that call has returned, not under it.
TEST_F(Registry, EndHookFromInsideAPluginCallEndsThePluginsAfterItReturns) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    const std::wstring plugin_path = dir + L"\\in_testwav.dll";
    stop_quit_hooks::install(GetModuleHandleW(plugin_path.c_str()));
    // The starting value of -1 cannot be a real count, so a 0 in the check below proves that the
    // callback ran and found that Quit had not been called.
    long quits_inside = -1;
    bool loaded_inside = false;
    pumped_call call;
    call.registry = registry;
    call.item = tone_item("pumped.tone", "title=Pumped\ninfo_pump=1\n");
    call.inside = [&] {
        // Runs on the thread that is still inside the plug-in's GetFileInfo. Unloading now would
        // free the code this call has yet to return to, so the shut-down is put off until the call
        // is out, and then runs on this same thread.
        inputWinamp::destroy_instance();
        quits_inside = stop_quit_hooks::quits;
        loaded_inside = GetModuleHandleW(plugin_path.c_str()) != nullptr;
    };
    run_pumped(call);

    EXPECT_TRUE(call.inside_ran);
    EXPECT_TRUE(call.answered);
    EXPECT_EQ(call.info.title, "Pumped");
    EXPECT_EQ(quits_inside, 0);
    EXPECT_TRUE(loaded_inside);
    EXPECT_EQ(stop_quit_hooks::quits, 1);
    EXPECT_EQ(stop_quit_hooks::quit_thread, call.thread);
    EXPECT_EQ(GetModuleHandleW(plugin_path.c_str()), nullptr);
}

// What a plug-in's Quit does inside the exclusive hold of an unload, for the test below.
struct quit_inside {
    static inline void(__cdecl* quit)() = nullptr;
    static inline std::function<void()> work;
    static void install(HMODULE plugin) {
        auto get = reinterpret_cast<winampGetInModule2_fn>(
            reinterpret_cast<void (*)()>(GetProcAddress(plugin, "winampGetInModule2")));
        In_Module* record = get ? get() : nullptr;
        ASSERT_NE(record, nullptr);
        quit = record->Quit;
        record->Quit = [] {
            if (work) work();
            quit();
        };
    }
};

// The array lock is taken once by a thread; what a plug-in makes that thread do inside its
// Quit (run while an unload holds the lock exclusively) rides on that hold: lookups answer
// as for the rows already taken out, and a reload or a second unload nested in it does
// nothing, rather than waiting for the thread's own hold.
TEST_F(Registry, CallsFromInsideAPluginsQuitRideOnTheThreadsHold) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll", L"in_twin.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_EQ(registry->get_count(), 2u);
    quit_inside::install(GetModuleHandleW((dir + L"\\in_testwav.dll").c_str()));
    const std::string item = tone_item("inside.twav");
    unsigned count = 99;
    bool claimed = true, described = true, reloaded = true;
    quit_inside::work = [&] {
        count = registry->get_count();
        claimed = registry->has_extension("twav");
        wa::file_description info;
        described = registry->get_file_info(item.c_str(), nullptr, 0, &info);
        reloaded = registry->reload();
        registry->unload();
    };
    const DWORD unloader = tp::on_other_thread([&] { registry->unload(); });
    quit_inside::work = nullptr;
    ASSERT_NE(unloader, 0u) << "a call from inside Quit waited for the unload around it";
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(claimed);
    EXPECT_FALSE(described);
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(GetModuleHandleW((dir + L"\\in_twin.dll").c_str()), nullptr)
        << "the unload around the Quit went on to the next plug-in";
}

struct instance_race {
    HANDLE go;
    inputWinamp* result;
};
unsigned __stdcall race_instance(void* arg) {
    auto* r = static_cast<instance_race*>(arg);
    WaitForSingleObject(r->go, wait_ms);
    r->result = inputWinamp::get_instance();
    return 0;
}

TEST_F(Registry, FirstCallersRacingShareOneRegistryBuiltOnce) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    wa::plugin_path().set(tp::narrow(dir).c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    instance_race races[4];
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        // The slot is filled before its thread starts, because the thread reads go from it at
        // once.
        races[i] = {go, nullptr};
        threads[i] = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, race_instance, &races[i], 0, nullptr));
    }
    SetEvent(go);
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, wait_ms), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(go);
    ASSERT_NE(races[0].result, nullptr);
    for (const instance_race& r : races) EXPECT_EQ(r.result, races[0].result);
    EXPECT_EQ(races[0].result->get_count(), 1u);
    // Racing callers that each built a registry would have scanned the folder more than once and
    // called Init again, so a single Init shows that one caller built it while the others waited
    // for the result.
    EXPECT_EQ(log_in(dir, L"in_testwav.dll")->init_calls, 1);
}

// Destruction is final for the process: later requests give null and do not quietly build a new
// registry. Only the test switch lifts this, and the new registry then finds the plug-in again
// because the folder setting has not changed.
TEST_F(Registry, AfterDestructionRequestsYieldNone) {
    std::wstring dir = folder("plugins", {L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);
    registry->shutdown();
    inputWinamp::destroy_instance();
    EXPECT_EQ(inputWinamp::get_instance(), nullptr);
    EXPECT_EQ(inputWinamp::get_instance(), nullptr);
    inputWinamp::destroy_instance();  // a second destruction does nothing

    inputWinamp::allow_new_instance_for_testing();
    registry = inputWinamp::get_instance();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->get_count(), 1u);
}

}  // namespace

namespace {

// The registry with its plug-ins in plug-in host processes.
class IsolatedRegistry : public Registry {
protected:
    // The base sets isolation to false, so it has to run first. The switch is made before any
    // registry exists, since the first scan already depends on it.
    void SetUp() override {
        Registry::SetUp();
        wa::isolation().set(true);
    }
};

// The folder is scanned in scan processes: a module that crashes or hangs its process at its
// start gets a row saying so and the scan goes on after it; nothing is loaded here, and the
// plug-ins that loaded answer through their primaries.
TEST_F(IsolatedRegistry, AModuleThatEndsTheScanAtItsStartGetsARowAndTheScanGoesOn) {
    std::wstring dir = folder("isolated", {L"in_initcrash.dll", L"in_testwav.dll",
                                           L"in_inithang.dll", L"in_bad.dll", L"in_pull.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);

    std::vector<std::string> expected;
    for (const std::string& n : search_order(dir))
        if (n == "in_testwav.dll" || n == "in_pull.dll") expected.push_back(n);
    EXPECT_EQ(file_names(registry), expected);
    EXPECT_EQ(GetModuleHandleW((dir + L"\\in_testwav.dll").c_str()), nullptr)
        << "no plug-in is loaded in the player's process";

    // Both sides are maps keyed by file name, so this test checks which modules failed and why but
    // not the order of the rows. The hanging module costs the scan its full ten seconds.
    const std::map<std::string, std::string> reasons = {
        {"in_initcrash.dll",
         "not loaded: its start took down the plug-in host (exception 0xC0000005)"},
        {"in_inithang.dll", "not loaded: its start took down the plug-in host (no answer in 10 s)"},
        {"in_bad.dll", "not loaded: not a 32-bit Windows DLL (error 193)"}};
    std::map<std::string, std::string> rows;
    for (unsigned i = 0; i < registry->get_failure_count(); ++i) {
        host::utf8_buffer file, reason;
        ASSERT_TRUE(registry->get_failure(i, &file, &reason));
        rows[file.text()] = reason.text();
    }
    EXPECT_EQ(rows, reasons);
    // A module that ends its scan process is reported on the console with the same fixed start as
    // one that LoadLibrary refused, so all three failures have a line.
    EXPECT_EQ(load_failure_lines().size(), 3u);

    const std::string item = tone_item("looked.tone", "title=Seen\n");
    wa::file_description info;
    EXPECT_TRUE(registry->get_file_info(item.c_str(), nullptr, 0, &info));
    EXPECT_EQ(info.title, "Seen");
}

// Only primaries call Quit, at a reload and at the end; a plug-in that faults there costs
// its own process and a line, and the reload goes on.
TEST_F(IsolatedRegistry, AFaultInQuitEndsOnlyThePrimary) {
    std::wstring dir = folder("quitting", {L"in_quitcrash.dll", L"in_testwav.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(registry->get_count(), 2u);
    const std::string item = scratch_.write("q.quitcrash", "signal=ramp\nframes=100\n");
    wa::file_description info;
    EXPECT_TRUE(registry->get_file_info(item.c_str(), nullptr, 0, &info));  // starts its primary
    EXPECT_TRUE(registry->reload());
    EXPECT_EQ(host_->count_lines("in_quitcrash.dll: exception 0xC0000005 in its Quit", 1), 1u);
    // Both plug-ins are found again: a fault in Quit does not count against a module at the next
    // scan. The lookup after it shows that the registry still answers for the other one.
    EXPECT_EQ(registry->get_count(), 2u);
    EXPECT_TRUE(registry->get_file_info(tone_item("after.tone").c_str(), nullptr, 0, &info));
}

}  // namespace

namespace {

// Joins each failure to one line, such as "in_twin.dll: disabled", in the registry's own order, so
// a test can compare the whole list at once.
std::vector<std::string> failure_rows(inputWinamp* registry) {
    std::vector<std::string> rows;
    for (unsigned i = 0; i < registry->get_failure_count(); ++i) {
        host::utf8_buffer file, reason;
        if (registry->get_failure(i, &file, &reason))
            rows.push_back(std::string(file.text()) + ": " + reason.text());
    }
    return rows;
}

// The user's lists belong to the whole process like the other settings. They are emptied after
// each test, as a disabled plug-in or an order left behind would change the scans of the tests
// that follow.
class UserChoices : public Registry {
protected:
    void TearDown() override {
        for (wa::name_list_setting* list : {&wa::disabled_plugins(), &wa::plugin_order(),
                                            &wa::direct_read_off(), &wa::excluded_extensions()})
            list->set({});
        Registry::TearDown();
    }
};

// The user's order decides which of two plug-ins claiming one extension wins; a disabled
// one is never loaded; direct reading can be turned off for one plug-in alone; an excluded
// extension reaches no plug-in at all. Each takes effect at the next scan.
TEST_F(UserChoices, OrderDisablingDirectReadingAndExclusionDecideWhatPlaysWhat) {
    std::wstring dir =
        folder("choices", {L"in_twin.dll", L"in_testwav.dll", L"in_pull.dll", L"in_pullw.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(file_names(registry), (std::vector<std::string>{"in_pull.dll", "in_pullw.dll",
                                                              "in_testwav.dll", "in_twin.dll"}));
    const std::string song = tone_item("song.twav", "title=Chosen\n");
    wa::file_description info;
    ASSERT_TRUE(registry->get_file_info(song.c_str(), nullptr, 0, &info));
    EXPECT_EQ(log_in(dir, L"in_testwav.dll")->getfileinfo_calls, 1) << "the first by name wins";

    // The name is given in capitals to show that case does not matter. The plug-in named here
    // moves to the front, and a name with no file in the folder is skipped by the scan but stays
    // in the list.
    wa::plugin_order().set({"IN_TWIN.DLL", "in_missing.dll"});
    ASSERT_TRUE(registry->reload());
    EXPECT_EQ(file_names(registry).front(), "in_twin.dll");
    ASSERT_TRUE(registry->get_file_info(song.c_str(), nullptr, 0, &info));
    EXPECT_EQ(log_in(dir, L"in_twin.dll")->getfileinfo_calls, 1) << "the ordered one wins";
    EXPECT_EQ(wa::plugin_order().get().size(), 2u) << "a name not in the folder is kept";

    wa::disabled_plugins().set({"in_twin.dll"});
    ASSERT_TRUE(registry->reload());
    EXPECT_EQ(GetModuleHandleW((dir + L"\\in_twin.dll").c_str()), nullptr);
    EXPECT_EQ(failure_rows(registry), std::vector<std::string>{"in_twin.dll: disabled"});
    ASSERT_TRUE(registry->get_file_info(song.c_str(), nullptr, 0, &info));
    // The count is 1 again and not 2, because the reloads in between freed the module and its log
    // started from zero.
    EXPECT_EQ(log_in(dir, L"in_testwav.dll")->getfileinfo_calls, 1);

    // The list matches whole file names: in_pull.dll falls back to being played, while
    // in_pullw.dll, whose name starts the same way, is still read directly.
    wa::direct_read_off().set({"in_pull.dll"});
    ASSERT_TRUE(registry->reload());
    auto played = registry->open_session(tone_item("a.pull").c_str(), "a.pull", 0);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->path(), wa::decoder_session::route::play);
    played.reset();
    auto read = registry->open_session(tone_item("b.pullw").c_str(), "b.pullw", 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->path(), wa::decoder_session::route::direct);
    read.reset();

    // The checks follow without a reload, so the exclusion has to apply at once. Neither the
    // capitals nor the leading dot keep ".TWAV" from matching twav.
    wa::excluded_extensions().set({".TWAV"});
    // The counts are taken before the lookups and compared after them, so the check is that the
    // plug-in was not called in between, whatever it had counted earlier.
    const long infos = log_in(dir, L"in_testwav.dll")->getfileinfo_calls;
    const long plays = log_in(dir, L"in_testwav.dll")->play_calls;
    EXPECT_FALSE(registry->has_extension("twav"));
    EXPECT_TRUE(registry->excludes(song.c_str()));
    EXPECT_FALSE(registry->get_file_info(song.c_str(), nullptr, 0, &info));
    EXPECT_EQ(registry->open_session(song.c_str(), song.c_str(), 0), nullptr);
    EXPECT_EQ(log_in(dir, L"in_testwav.dll")->getfileinfo_calls, infos);
    EXPECT_EQ(log_in(dir, L"in_testwav.dll")->play_calls, plays);
    // The same plug-in claims both tone and twav; it stays loaded and loses nothing but the
    // excluded extension.
    EXPECT_TRUE(registry->has_extension("tone")) << "only what the user named";
}

}  // namespace

namespace {

class IsolatedChoices : public UserChoices {
protected:
    void SetUp() override {
        UserChoices::SetUp();
        wa::isolation().set(true);
    }
};

// The same choices with the plug-ins in plug-in hosts: the scan loads in the user's order
// and leaves the disabled out, and the decodes follow the lists.
TEST_F(IsolatedChoices, TheScanAndTheDecodesFollowTheLists) {
    // The lists are set before registry_for, because building the registry runs the scan that
    // reads them. in_twin.dll then leads, and the rest follow by file name without the disabled
    // in_pullw.dll.
    wa::plugin_order().set({"in_twin.dll"});
    wa::disabled_plugins().set({"in_pullw.dll"});
    wa::direct_read_off().set({"in_pull.dll"});
    std::wstring dir = folder("isolated_choices",
                              {L"in_testwav.dll", L"in_twin.dll", L"in_pull.dll", L"in_pullw.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(file_names(registry),
              (std::vector<std::string>{"in_twin.dll", "in_pull.dll", "in_testwav.dll"}));
    EXPECT_EQ(failure_rows(registry), std::vector<std::string>{"in_pullw.dll: disabled"});
    auto played = registry->open_session(tone_item("a.pull").c_str(), "a.pull", 0);
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->path(), wa::decoder_session::route::play);
    played.reset();
    EXPECT_FALSE(registry->has_extension("pullw")) << "its only plug-in is disabled";
    // Written without a dot this time, and again no reload is needed before the open is refused.
    wa::excluded_extensions().set({"pull"});
    EXPECT_EQ(registry->open_session(tone_item("b.pull").c_str(), "b.pull", 0), nullptr);
}

}  // namespace

namespace {

// A disabled plug-in is loaded by no process: its Init, counted across processes, never runs.
TEST_F(IsolatedChoices, ADisabledPluginRunsNoInitAnywhere) {
    testsupport::plugin_counters counters;
    test_plugin_counters* counts = counters.get();
    ASSERT_NE(counts, nullptr);
    wa::disabled_plugins().set({"in_pullw.dll"});
    std::wstring dir = folder("disabled_only", {L"in_pullw.dll"});
    inputWinamp* registry = registry_for(dir);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->get_count(), 0u);
    wa::file_description info;
    EXPECT_FALSE(registry->get_file_info(tone_item("x.pullw").c_str(), nullptr, 0, &info));
    EXPECT_EQ(registry->open_session(tone_item("y.pullw").c_str(), "y.pullw", 0), nullptr);
    EXPECT_EQ(counts->init_calls, 0);
    wa::disabled_plugins().set({});
    ASSERT_TRUE(registry->reload());
    EXPECT_EQ(registry->get_count(), 1u);
    EXPECT_GE(counts->init_calls, 1) << "the counters see a plug-in that does load";
}

}  // namespace

namespace {

// Gives null when the module is not loaded in this process or does not export a pull log. As with
// log_in no reference is taken, so the pointer must not be kept across a reload.
pull_call_log* pull_log_in(const std::wstring& dir, const wchar_t* file) {
    HMODULE m = GetModuleHandleW((dir + L"\\" + file).c_str());
    auto fn = m ? reinterpret_cast<test_pull_log_fn>(
                      reinterpret_cast<void*>(GetProcAddress(m, TEST_PULL_LOG_EXPORT)))
                : nullptr;
    return fn ? fn() : nullptr;
}

// Of two direct readers, and of two tag readers, claiming one extension, the user's order
// decides which reads an item and which describes it with its tags.
TEST_F(UserChoices, TheOrderDecidesDirectReadingAndTagsToo) {
    std::wstring dir =
        folder("twins", {L"in_pull.dll", L"in_pullb.dll", L"in_tagsw.dll", L"in_tagswb.dll"});
    const std::string tagged = tone_item("t.wtag", "#@artist=Someone\n");
    const char* fields[] = {"artist"};
    // By name in_pull.dll comes before in_pullb.dll, and in_tagsw.dll before in_tagswb.dll, since
    // '.' sorts before 'b'. The second round names the later copies first, and the roles of each
    // pair must change over.
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "ordered: the second copies first" : "by file name");
        wa::plugin_order().set(swapped ? std::vector<std::string>{"in_pullb.dll", "in_tagswb.dll"}
                                       : std::vector<std::string>{});
        inputWinamp* registry = registry_for(dir);
        ASSERT_NE(registry, nullptr);
        // The order takes effect at the next scan.
        if (swapped) ASSERT_TRUE(registry->reload());
        const wchar_t* reader = swapped ? L"in_pullb.dll" : L"in_pull.dll";
        const wchar_t* other = swapped ? L"in_pull.dll" : L"in_pullb.dll";
        auto read = registry->open_session(tone_item("r.pull").c_str(), "r.pull", 0);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->path(), wa::decoder_session::route::direct);
        // The session is closed before the round ends, since a playback still open would make the
        // next round's reload refuse.
        read.reset();
        EXPECT_EQ(pull_log_in(dir, reader)->opens, 1);
        EXPECT_EQ(pull_log_in(dir, other)->opens, 0);

        wa::file_description info;
        ASSERT_TRUE(registry->get_file_info(tagged.c_str(), fields, 1, &info));
        ASSERT_EQ(info.tags.size(), 1u);
        const wchar_t* describer = swapped ? L"in_tagswb.dll" : L"in_tagsw.dll";
        const wchar_t* silent = swapped ? L"in_tagsw.dll" : L"in_tagswb.dll";
        EXPECT_EQ(log_in(dir, describer)->getfileinfo_calls, 1);
        EXPECT_EQ(log_in(dir, silent)->getfileinfo_calls, 0);
    }
}

}  // namespace
