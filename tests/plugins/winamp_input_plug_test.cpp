// The plug-in wrapper driven against our real test plug-ins, with each plug-in's call log
// showing what reached it.
#include "winamp_input_plug.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin_files.h"
#include "trivial_entries.h"
#include "utf8_buffer.h"

namespace {

using wa::winamp_input_plug;

// One test plug-in loaded and wrapped; the wrapper owns (and finally frees) the module.
class loaded_plugin {
public:
    // A constructor cannot use ASSERT, so a failed LoadLibraryW records a failure and leaves
    // wrapper_ and log_ null. ok() is then false, and a test must assert it before using -> or
    // get(), which do not check the pointer.
    explicit loaded_plugin(const wchar_t* name) {
        module_ = LoadLibraryW(tp::plugin_file(name).c_str());
        EXPECT_NE(module_, nullptr) << tp::narrow(name);
        if (!module_) return;
        log_ = tp::log_of(module_);
        tp::reset_log(module_);
        // Built after the log reset, so the log starts empty and holds just what the wrapper
        // causes. Nothing here calls load(); that is left to the test, which may want to look at
        // its result.
        wrapper_ = std::make_unique<winamp_input_plug>(module_, tp::narrow(name).c_str());
    }
    winamp_input_plug* operator->() const { return wrapper_.get(); }
    winamp_input_plug& get() const { return *wrapper_; }
    test_plugin_log* log() const { return log_; }
    HMODULE module() const { return module_; }
    bool ok() const { return wrapper_ && log_; }
    void destroy() { wrapper_.reset(); }

private:
    // A plain handle with no FreeLibrary in this class, since the wrapper gives the reference
    // back. It stays usable for the log after unload(false), which keeps the module mapped.
    HMODULE module_ = nullptr;
    test_plugin_log* log_ = nullptr;
    std::unique_ptr<winamp_input_plug> wrapper_;
};

// Reads a pointer-sized slot by its byte offset, so a test can check the record's layout and not
// just its member names. The offsets used run in steps of four, which fits a 32-bit build with
// four-byte pointers. memcpy copies the raw pointer without reading it through a mismatched type.
void* entry_at(const In_Module* record, std::size_t offset) {
    void* p = nullptr;
    std::memcpy(&p, reinterpret_cast<const char*>(record) + offset, sizeof p);
    return p;
}

// Gives a function the same void* form that entry_at returns, so the two can be compared.
// Functions with another signature are cast to void (*)() by the caller first.
void* fn_address(void (*fn)()) {
    return reinterpret_cast<void*>(fn);
}

// Plays as the player's window thread does: the call prepared, made, and confirmed once Play
// accepted the file.
bool play(winamp_input_plug& plugin, const std::string& path) {
    // The order matters: a failed prepare skips invoke() through the short circuit, and a nonzero
    // result from invoke() returns before play_started(). A refused file therefore leaves the
    // wrapper not playing.
    wa::plugin_call call;
    if (!plugin.prepare_play(path.c_str(), &call) || call.invoke() != 0) return false;
    plugin.play_started();
    return true;
}

TEST(WinampInputPlug, LoadFillsTheComponentFieldsThenCallsInitOnce) {
    // Loaded by hand and not through loaded_plugin, because the record has to be read and spoiled
    // before the wrapper's load() sees it. The later check that plugin.record() equals record
    // shows that both requests got the same structure.
    HMODULE module = LoadLibraryW(tp::plugin_file(L"in_testwav.dll").c_str());
    ASSERT_NE(module, nullptr);
    auto get_record = reinterpret_cast<winampGetInModule2_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "winampGetInModule2")));
    ASSERT_NE(get_record, nullptr);
    In_Module* record = get_record();
    // Taken before load() and compared after it: of the slots from 96 to 144, this one belongs to
    // the plug-in and must come through unchanged.
    void* eq_set = entry_at(record, 140);
    record->hMainWindow = reinterpret_cast<HWND>(0x1234);  // stale: load must clear it
    test_plugin_log* log = tp::log_of(module);
    tp::reset_log(module);

    winamp_input_plug plugin(module, "in_testwav.dll");
    ASSERT_TRUE(plugin.load(nullptr));
    EXPECT_EQ(plugin.record(), record);
    EXPECT_EQ(record->hDllInstance, module);
    // The log keeps the window as Init saw it, so null here proves that the stale 0x1234 was
    // cleared before Init ran, and not afterwards.
    EXPECT_EQ(log->main_window_at_init, nullptr);
    EXPECT_EQ(log->init_calls, 1);
    EXPECT_STREQ(log->calls, "Init;");
    EXPECT_EQ(entry_at(record, 140), eq_set);
    EXPECT_EQ(record->outMod, nullptr);

    void* nop = fn_address(nop_callback);
    void* zero = fn_address(reinterpret_cast<void (*)()>(zero_callback));
    // With the two checks that follow and the one on 140, all 13 four-byte slots from 96 to 144
    // are accounted for: eight that do nothing, three that return zero, the DSP pass-through and
    // the plug-in's own.
    for (std::size_t offset : {96, 100, 104, 112, 116, 124, 128, 144})
        EXPECT_EQ(entry_at(record, offset), nop) << "offset " << offset;
    for (std::size_t offset : {108, 120, 132})
        EXPECT_EQ(entry_at(record, offset), zero) << "offset " << offset;
    EXPECT_EQ(entry_at(record, 136), fn_address(reinterpret_cast<void (*)()>(dsp_passthrough)));

    // Called the way a plug-in calls them, with their own argument lists.
    int spectrum = 7, waveform = 7;
    // One stub address serves several slots whose argument lists differ, so comparing addresses is
    // not enough. These calls check that each declared signature works against the shared
    // function.
    EXPECT_EQ(record->SAGetMode(), 0);
    EXPECT_EQ(record->VSAGetMode(&spectrum, &waveform), 0);
    EXPECT_EQ(record->dsp_isactive(), 0);
    short samples[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    const short copy[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    // Four frames of two 16-bit channels are the whole array of eight shorts. A pass-through
    // returns the frame count it was given, 4, and leaves the data as it was.
    EXPECT_EQ(record->dsp_dosamples(samples, 4, 16, 2, 44100), 4);
    EXPECT_EQ(std::memcmp(samples, copy, sizeof copy), 0);
    record->SAVSAInit(0, 44100);
    record->SAAddPCMData(samples, 2, 16, 0);
    record->SetInfo(128, 44, 1, 1);
    // VSAGetMode was handed this variable's address. Still 7, it shows that the zero stub returns
    // without writing through its arguments.
    EXPECT_EQ(spectrum, 7);
}

TEST(WinampInputPlug, DescriptionFileNameAndDialogs) {
    loaded_plugin ansi(L"in_ansi.dll");
    ASSERT_TRUE(ansi.ok());
    ASSERT_TRUE(ansi->load(nullptr));
    host::utf8_buffer text("stale");
    // The expected text below is split after \xa9 because a hex escape takes as many hex digits as
    // follow, and the c of "codeur" would count as one.
    ASSERT_TRUE(ansi->get_description(&text));
    // Windows-1252 bytes E9 and C0 come back as UTF-8.
    EXPECT_STREQ(text.text(),
                 "D\xc3\xa9"
                 "codeur \xc3\x80 l'essai");
    ASSERT_TRUE(ansi->get_file_name(&text));
    EXPECT_STREQ(text.text(), "in_ansi.dll");

    // A made-up handle value: the test needs it only to come back from the log unchanged, which
    // shows that the dialogs get the caller's parent window.
    HWND parent = reinterpret_cast<HWND>(0x4321);
    ansi->config(parent);
    ansi->about(parent);
    EXPECT_EQ(ansi.log()->config_calls, 1);
    EXPECT_EQ(ansi.log()->config_parent, parent);
    EXPECT_EQ(ansi.log()->about_calls, 1);
    EXPECT_EQ(ansi.log()->about_parent, parent);

    // A record without a description is no error: the call succeeds and must empty the buffer,
    // which still holds "in_ansi.dll" from the step before.
    ansi->record()->description = nullptr;
    ASSERT_TRUE(ansi->get_description(&text));
    EXPECT_STREQ(text.text(), "");
}

TEST(WinampInputPlug, StopWhenNotPlayingOnlyClearsTheMainWindow) {
    loaded_plugin plugin(L"in_testwav.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    plugin->set_main_window(reinterpret_cast<HWND>(0x1234));
    // Stopping an idle plug-in counts as success. The log is not reset after load(), so a lone
    // "Init;" below shows that no Stop reached the plug-in even though the window was cleared.
    EXPECT_TRUE(plugin->stop());
    EXPECT_EQ(plugin->record()->hMainWindow, nullptr);
    EXPECT_STREQ(plugin.log()->calls, "Init;");
}

class PlayingPlugin : public ::testing::Test {
protected:
    // Declared before plugin_ and so destroyed after it: the items outlive a plug-in that may
    // still be playing one when the test ends.
    tp::scratch_dir dir_;
    // Plays without an output module, so nothing else is needed to drive it.
    loaded_plugin plugin_{L"in_noout.dll"};
};

TEST_F(PlayingPlugin, UnloadStopsThenQuitsOnceAndASecondUnloadCallsNothing) {
    ASSERT_TRUE(plugin_.ok());
    ASSERT_TRUE(plugin_->load(nullptr));
    const std::string item = dir_.write("caf\xc3\xa9.noout", "signal=silence\nseconds=10\n");
    ASSERT_TRUE(play(plugin_.get(), item));
    EXPECT_TRUE(plugin_->playing());
    // The plug-in opened the file under its ANSI name.
    EXPECT_EQ(std::string(plugin_.log()->last_play_path), dir_.utf8() + "\\caf\xe9.noout");

    // Drops Init and Play from the log, so that the next comparison covers unload alone, including
    // the order: Stop has to come before Quit while a file is playing.
    tp::reset_log(plugin_.module());
    EXPECT_TRUE(plugin_->unload(false));  // keep the module so its log stays readable
    EXPECT_STREQ(plugin_.log()->calls, "Stop;Quit;");
    EXPECT_EQ(plugin_->record(), nullptr);
    EXPECT_FALSE(plugin_->playing());

    tp::reset_log(plugin_.module());
    // With no record left, unload still reports success, so a caller may repeat it without first
    // asking whether the plug-in is loaded.
    EXPECT_TRUE(plugin_->unload(false));
    EXPECT_STREQ(plugin_.log()->calls, "");
}

TEST_F(PlayingPlugin, AbandonedPlaybackIsNotStoppedByUnload) {
    ASSERT_TRUE(plugin_.ok());
    ASSERT_TRUE(plugin_->load(nullptr));
    ASSERT_TRUE(play(plugin_.get(), dir_.write("a.noout", "signal=silence\nseconds=10\n")));
    plugin_->set_main_window(reinterpret_cast<HWND>(0x1234));
    plugin_->abandon_playback();
    EXPECT_FALSE(plugin_->playing());
    EXPECT_EQ(plugin_->record()->hMainWindow, nullptr);
    // Reset after abandon_playback, so the log shows what unload does by itself. "Quit;" without
    // the "Stop;" of the previous test means that the abandoned playback is no longer treated as
    // running.
    tp::reset_log(plugin_.module());
    EXPECT_TRUE(plugin_->unload(false));
    EXPECT_STREQ(plugin_.log()->calls, "Quit;");
}

TEST_F(PlayingPlugin, LengthOnlyWhilePlaying) {
    ASSERT_TRUE(plugin_.ok());
    ASSERT_TRUE(plugin_->load(nullptr));
    const std::string item = dir_.write("a.noout", "signal=silence\nseconds=2\n");
    int ms = -7;
    EXPECT_FALSE(plugin_->get_length(&ms));
    ASSERT_TRUE(play(plugin_.get(), item));
    ASSERT_TRUE(plugin_->get_length(&ms));
    EXPECT_EQ(ms, 2000);
    ASSERT_TRUE(plugin_->stop());
    // Put back to -7 because the successful call wrote 2000. The value surviving the next call
    // shows that a failing get_length leaves its output alone.
    ms = -7;
    EXPECT_FALSE(plugin_->get_length(&ms));
    EXPECT_EQ(ms, -7);
}

TEST_F(PlayingPlugin, RefusedPlayLeavesThePluginNotPlaying) {
    ASSERT_TRUE(plugin_.ok());
    ASSERT_TRUE(plugin_->load(nullptr));
    const std::string item = dir_.write("a.noout", "signal=silence\nseconds=2\nplay_result=-1\n");
    EXPECT_FALSE(play(plugin_.get(), item));
    // One Play call in the log shows that the plug-in itself refused the file through
    // play_result=-1, and that the failure did not come from prepare_play.
    EXPECT_EQ(plugin_.log()->play_calls, 1);
    EXPECT_FALSE(plugin_->playing());
    int ms = -7;
    EXPECT_FALSE(plugin_->get_length(&ms));
    EXPECT_EQ(ms, -7);
    // Not playing, so stop calls nothing in the plug-in.
    tp::reset_log(plugin_.module());
    EXPECT_TRUE(plugin_->stop());
    EXPECT_EQ(plugin_.log()->stop_calls, 0);
}

// A seek reaches SetOutputTime with the milliseconds it was prepared with, whatever they
// are: the player's seek rule has chosen them.
TEST(WinampInputPlug, PreparedSeekGivesItsMillisecondsAsTheyAre) {
    loaded_plugin plugin(L"in_testwav.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    int calls = 0;
    // The list covers an ordinary position, zero, a negative one and both ends of int, so clamping
    // or sign handling on the way would show. Nothing is playing here: preparing a seek does not
    // depend on playback.
    for (int ms : {250, 0, -1, INT_MAX, INT_MIN}) {
        wa::plugin_call call;
        ASSERT_TRUE(plugin->prepare_seek(ms, &call));
        // Overwritten between preparing and invoking, so the expected value can only come from
        // this invoke() and not from an earlier round or from prepare_seek.
        plugin.log()->last_seek_ms = 0x7777;
        EXPECT_EQ(call.invoke(), 0);
        EXPECT_EQ(plugin.log()->seek_calls, ++calls);
        EXPECT_EQ(plugin.log()->last_seek_ms, ms);
    }
}

TEST(WinampInputPlug, PathsReachThePluginInTheAnsiCodePageWithoutLookAlikes) {
    // The expected bytes are those of Windows-1252, where é is the single byte E9. Under another
    // code page the same path would convert differently.
    if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252";
    loaded_plugin plugin(L"in_testwav.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    std::string title = "stale";
    int length = -5;
    EXPECT_TRUE(plugin->get_file_info("C:\\caf\xc3\xa9.twav", &title, &length));
    EXPECT_STREQ(plugin.log()->last_info_path, "C:\\caf\xe9.twav");
    // U+0100 would best-fit to 'A', naming another file.
    EXPECT_TRUE(plugin->get_file_info("C:\\\xc4\x80.twav", &title, &length));
    EXPECT_STREQ(plugin.log()->last_info_path, "C:\\?.twav");
    // The plug-in found no such file and wrote nothing; the answer is still true.
    EXPECT_EQ(title, "");
    // The two outputs differ when the plug-in writes nothing: the title is emptied, while the
    // length keeps the caller's value.
    EXPECT_EQ(length, -5);
    EXPECT_EQ(plugin.log()->getfileinfo_calls, 2);
}

// Extension lists are runs of NUL-terminated strings, so the tables spell them out with
// their terminators.
std::string list(std::initializer_list<const char*> parts) {
    std::string s;
    for (const char* p : parts) s.append(p).push_back('\0');
    s.push_back('\0');
    return s;
}

// Longer than the 31 characters that fit a 32-byte buffer with their terminator, so it takes the
// path for tokens that cannot be copied whole.
const std::string long_token(40, 'x');

// The list is a std::string because it carries embedded NULs. A string of size zero stands for a
// null list pointer, which differs from list({}), whose single NUL is a list with no entries.
struct match_case {
    const char* what;
    std::string extensions;
    std::string key;
    bool expected;
};
// Googletest finds this by argument lookup and prints the case's name where it would otherwise
// dump the structure's bytes.
void PrintTo(const match_case& c, std::ostream* os) {
    *os << c.what;
}

// The wrapper of a real plug-in whose record is pointed at each case's list.
class HasExtension : public ::testing::TestWithParam<match_case> {
protected:
    // Loaded once for the whole table, since the cases change nothing but the record's list
    // pointer. The result of load() is not asserted here; each case checks that record() is not
    // null.
    static void SetUpTestSuite() {
        plugin_ = new loaded_plugin(L"in_testwav.dll");
        if (plugin_->ok()) plugin_->get().load(nullptr);
    }
    static void TearDownTestSuite() {
        delete plugin_;
        plugin_ = nullptr;
    }
    static loaded_plugin* plugin_;
};
loaded_plugin* HasExtension::plugin_ = nullptr;

TEST_P(HasExtension, Table) {
    ASSERT_TRUE(plugin_->ok());
    In_Module* record = plugin_->get().record();
    ASSERT_NE(record, nullptr);
    char* saved = record->FileExtensions;
    // A local copy, because FileExtensions is a pointer to non-const char and the parameter is
    // const. The record points into this copy, so the saved pointer has to be put back before the
    // copy goes out of scope.
    std::string extensions = GetParam().extensions;
    record->FileExtensions = extensions.empty() ? nullptr : &extensions[0];
    // EXPECT and not ASSERT: a failing case must still reach the line that restores the shared
    // record for the next one.
    EXPECT_EQ(plugin_->get().has_extension(GetParam().key.c_str()), GetParam().expected);
    record->FileExtensions = saved;
}

const std::string mpeg = list({"mp3;mp2", "MPEG audio", "wav", "Wave"});

// Strings alternate between extension groups, split at semicolons, and descriptions, which must
// not match: "mp2" is found and "Wave" is not. An empty key matches only an empty token, as after
// "ogg;". For the 40-character token, keys of 31, 32 and 41 characters must fail, so neither a
// truncated token nor a common prefix counts as equal.
INSTANTIATE_TEST_SUITE_P(
    Lists, HasExtension,
    ::testing::Values(
        match_case{"upper_case_key", mpeg, "MP3", true},
        match_case{"second_token", mpeg, "mp2", true},
        match_case{"second_group", mpeg, "WAV", true},
        match_case{"prefix_of_a_token", mpeg, "mp", false},
        match_case{"whole_group_is_not_a_token", mpeg, "mp3;mp2", false},
        match_case{"description", mpeg, "MPEG audio", false},
        match_case{"description_of_last_group", mpeg, "Wave", false},
        match_case{"empty_key_without_empty_token", mpeg, "", false},
        match_case{"trailing_semicolon_empty_token", list({"ogg;", "Ogg"}), "", true},
        match_case{"trailing_semicolon_first_token", list({"ogg;", "Ogg"}), "OGG", true},
        match_case{"list_ends_at_missing_description", list({"aac", "", "flac", "FLAC"}), "flac",
                   false},
        match_case{"before_missing_description", list({"aac", "", "flac", "FLAC"}), "aac", true},
        match_case{"empty_first_string", list({"", "nothing", "mod", "Mod"}), "mod", false},
        match_case{"null_list", "", "", false},
        match_case{"token_of_31", list({std::string(31, 'y').append(";a").c_str(), "d"}),
                   std::string(31, 'Y'), true},
        match_case{"token_of_40_before_semicolon", list({(long_token + ";wav").c_str(), "d"}),
                   long_token, true},
        match_case{"token_of_40_other_case", list({(long_token + ";wav").c_str(), "d"}),
                   std::string(40, 'X'), true},
        match_case{"token_of_40_by_its_first_31", list({(long_token + ";wav").c_str(), "d"}),
                   std::string(31, 'x'), false},
        match_case{"token_of_40_by_its_first_32", list({(long_token + ";wav").c_str(), "d"}),
                   std::string(32, 'x'), false},
        match_case{"token_of_40_longer_key", list({(long_token + ";wav").c_str(), "d"}),
                   long_token + "x", false},
        match_case{"after_a_token_of_40", list({(long_token + ";wav").c_str(), "d"}), "wav", true},
        // A token far beyond the 32-byte buffer must neither overflow it nor match.
        match_case{"token_of_4000", list({(std::string(4000, 'z') + ";wav").c_str(), "d"}), "zz",
                   false},
        match_case{"last_token_of_40", list({("wav;" + long_token).c_str(), "d"}), long_token,
                   true}),
    [](const ::testing::TestParamInfo<match_case>& info) { return std::string(info.param.what); });

TEST(WinampInputPlug, ExtensionsDisplayText) {
    loaded_plugin plugin(L"in_testwav.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    host::utf8_buffer text("stale");
    ASSERT_TRUE(plugin->get_extensions(&text));
    EXPECT_STREQ(text.text(), "twav/tone");
    EXPECT_TRUE(plugin->has_extension("TONE"));

    // The display text joins the groups with '/' and leaves out the descriptions, while semicolons
    // inside a group stay: {"ogg;", "Ogg", "spx", "Speex"} gives "ogg;/spx".
    struct {
        std::string extensions;
        const char* expected;
    } cases[] = {
        {mpeg, "mp3;mp2/wav"},
        {list({"ogg;", "Ogg", "spx", "Speex"}), "ogg;/spx"},
        {list({"aac", "", "flac", "FLAC"}), "aac"},
        {list({}), ""},
    };
    In_Module* record = plugin->record();
    // By reference, because the record is pointed at the case's own characters; the buffer is made
    // stale again in each round so that an empty result has to be written.
    for (auto& c : cases) {
        record->FileExtensions = &c.extensions[0];
        text.assign("stale", host::utf8_string::npos);
        EXPECT_TRUE(plugin->get_extensions(&text));
        EXPECT_STREQ(text.text(), c.expected);
    }
    // Tests the null list and also leaves the record without a pointer into cases, which is
    // destroyed before the plug-in is.
    record->FileExtensions = nullptr;
    EXPECT_TRUE(plugin->get_extensions(&text));
    EXPECT_STREQ(text.text(), "");
}

class FailedLoad : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(FailedLoad, CallsNothingAndStillFreesTheModule) {
    const std::wstring path = tp::plugin_file(GetParam());
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    // The log lives inside the module, so it is set up before the wrapper takes ownership and read
    // for the last time inside the block, while the module is still mapped.
    test_plugin_log* log = tp::log_of(module);
    ASSERT_NE(log, nullptr);
    tp::reset_log(module);
    {
        winamp_input_plug plugin(module, "x.dll");
        EXPECT_FALSE(plugin.load(nullptr));
        EXPECT_EQ(plugin.record(), nullptr);
        host::utf8_buffer text;
        int ms = 0;
        std::string title;
        wa::plugin_call call;
        EXPECT_FALSE(plugin.prepare_play("a.twav", &call));
        // False here, where a loaded but idle plug-in answers true: without a record there is
        // nothing to stop, and the caller can tell the two apart.
        EXPECT_FALSE(plugin.stop());
        EXPECT_FALSE(plugin.prepare_seek(1000, &call));
        EXPECT_FALSE(plugin.get_length(&ms));
        EXPECT_FALSE(plugin.get_file_info("a.twav", &title, &ms));
        EXPECT_FALSE(plugin.get_description(&text));
        EXPECT_FALSE(plugin.get_file_name(&text));
        EXPECT_FALSE(plugin.get_extensions(&text));
        EXPECT_FALSE(plugin.has_extension("twav"));
        EXPECT_FALSE(plugin.is_seekable());
        EXPECT_FALSE(plugin.uses_output_plug());
        EXPECT_STREQ(log->calls, "");
    }
    // The block has ended and the wrapper's destructor has run. A null handle means that the
    // single LoadLibraryW reference was given back although load() failed.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modules, FailedLoad,
                         ::testing::Values(L"in_noexport.dll", L"in_nullrec.dll"));

TEST(WinampInputPlug, OutputAndSeekFlags) {
    loaded_plugin with(L"in_testwav.dll"), without(L"in_noout.dll");
    ASSERT_TRUE(with.ok() && without.ok());
    ASSERT_TRUE(with->load(nullptr) && without->load(nullptr));
    EXPECT_TRUE(with->uses_output_plug());
    EXPECT_TRUE(with->is_seekable());
    EXPECT_FALSE(without->uses_output_plug());
    EXPECT_FALSE(without->is_seekable());
    Out_Module out{};
    with->set_output(&out);
    EXPECT_EQ(with->record()->outMod, &out);
    // out is declared after the plug-ins and so destroyed before them; clearing the pointer keeps
    // the record from referring to it while the wrapper is torn down.
    with->set_output(nullptr);
}

// ---- Unicode plug-ins ---------------------------------------------------------------------

// Japanese and Greek names, which the ANSI code page of the tests (1252) cannot carry.
const char japanese_name[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb2";
const char greek_name[] = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac";

TEST(WinampInputPlug, UnicodePluginTakesWidePathsAndGivesAWideTitle) {
    tp::scratch_dir dir;
    loaded_plugin plugin(L"in_unicode.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    EXPECT_TRUE(plugin->is_unicode());
    for (const char* name : {japanese_name, greek_name}) {
        SCOPED_TRACE(name);
        const std::string item =
            dir.write(std::string(name) + ".uni", "signal=silence\nseconds=1.25\n");
        std::string title;
        int length = 0;
        ASSERT_TRUE(plugin->get_file_info(item.c_str(), &title, &length));
        // The log reports the wide path as UTF-8, so equality with item shows that no character
        // was lost on the way, which a trip through code page 1252 would not allow.
        EXPECT_EQ(std::string(plugin.log()->last_info_path), item);
        EXPECT_EQ(title, name);  // the plug-in titles a file by its name
        EXPECT_EQ(length, 1250);
        ASSERT_TRUE(play(plugin.get(), item));
        EXPECT_EQ(std::string(plugin.log()->last_play_path), item);
        EXPECT_TRUE(plugin->stop());
    }
}

// The plug-in decides inside winampGetInModule2, from the ini file beside it. The module
// stays loaded between the two loads, so its record still carries the first answer when
// the second load asks.
TEST(WinampInputPlug, UnicodeFlagIsReadAfterTheRecordIsAskedForAtEveryLoad) {
    tp::scratch_dir dir;
    dir.copy_plugin(L"in_unicode.dll");
    const std::wstring dll = dir.file(L"in_unicode.dll");
    // An extra reference of the test's own. Without it the module would be unmapped as each
    // wrapper goes, and its record would start afresh in the next round.
    HMODULE held = LoadLibraryW(dll.c_str());
    ASSERT_NE(held, nullptr);
    // The é exists in code page 1252, so the same name can travel both as a wide path and as an
    // ANSI one, and all three rounds can share the item.
    const std::string item = dir.write("caf\xc3\xa9.uni", "signal=silence\nseconds=1\n");
    // Goes both ways: an answer of 1 must not survive into the round with 0, nor the 0 into the
    // last round.
    for (const char* unicode : {"1", "0", "1"}) {
        SCOPED_TRACE(unicode);
        dir.write("in_unicode.ini", std::string("[plugin]\r\nunicode=") + unicode + "\r\n");
        // Adds a reference for the wrapper to own and free at the end of the round, apart from the
        // one in held.
        winamp_input_plug plugin(LoadLibraryW(dll.c_str()), "in_unicode.dll");
        ASSERT_TRUE(plugin.load(nullptr));
        EXPECT_EQ(plugin.is_unicode(), *unicode == '1');
        // Either way the plug-in gets the path in the form it asked for.
        std::string title;
        int length = 0;
        ASSERT_TRUE(plugin.get_file_info(item.c_str(), &title, &length));
        EXPECT_EQ(title, "caf\xc3\xa9");
        EXPECT_EQ(length, 1000);
    }
    FreeLibrary(held);
}

// ---- Tags ---------------------------------------------------------------------------------

// The tag plug-ins answer from the item's "#@field=value" lines (testplugins/tag_exports.c).
const char* const asked[] = {"title", "artist", "comment", "genre", "composer", "album"};

std::vector<std::pair<std::string, std::string>> answers(winamp_input_plug& plugin,
                                                         const std::string& item) {
    std::vector<wa::tag_answer> got;
    // Success means that the question could be asked, not that a tag was found: a plug-in without
    // tag functions passes here too, with an empty result.
    EXPECT_TRUE(plugin.read_tags(item.c_str(), asked, std::size(asked), &got));
    std::vector<std::pair<std::string, std::string>> out;
    for (const wa::tag_answer& a : got) out.emplace_back(a.field, a.value);
    return out;
}

// Answered, refused with junk in the buffer, answered empty, filling the whole buffer
// without a terminator, and not known at all (album).
const char tagged_lines[] =
    "#@artist=%s\n#@!refuse=genre\n#@composer=\n#@!fill=comment\n#@TITLE=Song\n";

// Builds the text expected from the plug-in that fills its buffer: "0123456789" repeated and cut
// at n, so 4096 characters end in '5'. A lost or extra character would change the length.
std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

TEST(WinampInputPlug, WideTagsArePreferredAndComeAsUtf8) {
    tp::scratch_dir dir;
    loaded_plugin plugin(L"in_tagsw.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    EXPECT_TRUE(plugin->has_tags());
    char lines[256];
    // tagged_lines serves as the format, with its one %s taking the artist, so a literal percent
    // sign in it would have to be doubled.
    std::snprintf(lines, sizeof lines, tagged_lines, japanese_name);
    // Six fields are asked and three come back, in the order asked and not the file's. The refused
    // genre, the empty composer and the unknown album are left out, and "TITLE" in the file
    // answers "title".
    const std::string item = dir.write(std::string(greek_name) + ".wtag", lines);
    // Without the wide function the answers would start with "ansi:".
    EXPECT_EQ(answers(plugin.get(), item),
              (std::vector<std::pair<std::string, std::string>>{
                  {"title", "Song"}, {"artist", japanese_name}, {"comment", digits(4096)}}));
}

TEST(WinampInputPlug, AnsiTagsComeThroughTheCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252";
    tp::scratch_dir dir;
    loaded_plugin plugin(L"in_tagsa.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    EXPECT_TRUE(plugin->has_tags());
    char lines[256];
    // The item holds the single byte E9 and the answer must hold C3 A9, so the value has been
    // converted from the code page and not passed through.
    std::snprintf(lines, sizeof lines, tagged_lines, "Caf\xe9");  // Windows-1252
    const std::string item = dir.write("caf\xc3\xa9.atag", lines);
    EXPECT_EQ(answers(plugin.get(), item),
              (std::vector<std::pair<std::string, std::string>>{
                  {"title", "Song"}, {"artist", "Caf\xc3\xa9"}, {"comment", digits(4096)}}));
}

TEST(WinampInputPlug, PluginWithoutTagFunctionsAnswersNoTags) {
    tp::scratch_dir dir;
    loaded_plugin plugin(L"in_testwav.dll");
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin->load(nullptr));
    EXPECT_FALSE(plugin->has_tags());
    EXPECT_FALSE(plugin->is_unicode());
    // The item carries an artist line that a tag plug-in would answer, so the empty result comes
    // from the plug-in having no tag functions and not from an item without tags.
    EXPECT_TRUE(answers(plugin.get(), dir.write("a.tone", "#@artist=x\n")).empty());
}

}  // namespace
