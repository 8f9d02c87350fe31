// Runs the real host program, corvidhall_host.exe, as a person or a script would: the
// exit codes, the WAV files it writes (header and exact samples), what it leaves behind
// when it fails, and the plug-in folder handed over through the stored settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_program_fixture.h"
#include "loopback_http_server.h"
#include "tone_signal.h"

namespace {

using namespace hp;

// The bundled sample lives in the source tree, named by its Unix path; Wine maps it.
std::wstring sample_path() {
    using to_dos_fn = wchar_t*(CDECL*)(const char*);
    auto to_dos = reinterpret_cast<to_dos_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!to_dos) return widen(SAMPLE_FILE);
    wchar_t* dos = to_dos(SAMPLE_FILE);
    std::wstring path = dos ? dos : widen(SAMPLE_FILE);
    if (dos) HeapFree(GetProcessHeap(), 0, dos);
    return path;
}

TEST_F(HostProgram, DecodesTheBundledSampleBitForBitWithSummary) {
    bytes in;
    ASSERT_TRUE(read_file(sample_path(), &in)) << narrow(sample_path());
    const wav source = parse_wav(in);
    ASSERT_TRUE(source.ok);
    ASSERT_EQ(source.bits, 16u);

    const wav out = decode_ok(sample_path());
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.format, 1u);
    EXPECT_EQ(out.bits, 16u);
    EXPECT_EQ(out.channels, source.channels);
    EXPECT_EQ(out.rate, source.rate);
    EXPECT_EQ(out.block_align, source.channels * 2);
    EXPECT_EQ(out.byte_rate, source.rate * source.channels * 2);
    EXPECT_EQ(out.riff_size, 36 + out.data.size());
    EXPECT_TRUE(out.data == source.data)
        << "output " << out.data.size() << " bytes, input " << source.data.size();
    EXPECT_NE(last_out_.find("plug-in: Test WAV decoder (in_testwav.dll)"), std::string::npos)
        << last_out_;
    EXPECT_NE(last_out_.find("format: " + std::to_string(source.rate) +
                             " Hz, 2 channels, "
                             "16-bit PCM"),
              std::string::npos)
        << last_out_;
    EXPECT_NE(last_out_.find("peak: "), std::string::npos) << last_out_;
}

TEST_F(HostProgram, FloatOutputHoldsEverySampleExactly) {
    const bytes in = make_pcm16_wav(8000, 3, 4000);
    write_file(in_dir(L"ramp.twav"), in.data(), in.size());
    const wav out = decode_ok(in_dir(L"ramp.twav"), {L"--float"});
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.format, 3u);
    EXPECT_EQ(out.bits, 32u);
    EXPECT_EQ(out.channels, 3u);
    EXPECT_EQ(out.rate, 8000u);
    EXPECT_EQ(out.block_align, 12u);
    EXPECT_TRUE(out.has_fact);
    EXPECT_EQ(out.fact_frames, 4000u);
    const wav source = parse_wav(in);
    ASSERT_EQ(out.data.size(), source.data.size() * 2);
    size_t mismatches = 0;
    for (size_t i = 0; i * 2 < source.data.size(); ++i) {
        const auto s = static_cast<std::int16_t>(u16(source.data, i * 2));
        float f;
        std::memcpy(&f, &out.data[i * 4], 4);
        if (f != static_cast<float>(s / 32768.0)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

// An item its plug-in plays starts on the exact sample too: 1.2501 s at 8000 Hz is frame
// round(10000.8) = 10001.
TEST_F(HostProgram, StartBeginsOnTheExactSample) {
    const bytes in = make_pcm16_wav(8000, 2, 8000 * 3);
    write_file(in_dir(L"three.twav"), in.data(), in.size());
    const wav out = decode_ok(in_dir(L"three.twav"), {L"--start", L"1.2501"});
    ASSERT_TRUE(out.ok);
    const wav source = parse_wav(in);
    const size_t start = 10001 * 2 * 2;
    ASSERT_EQ(out.data.size(), source.data.size() - start);
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), source.data.begin() + start));
}

// Runs made once with the plug-ins in plug-in hosts and once in the program's own process.
class HostProgramBothModes : public HostProgram, public ::testing::WithParamInterface<bool> {
protected:
    const wchar_t* mode() const { return GetParam() ? L"on" : L"off"; }
    run_result run_in_mode(std::vector<std::wstring> args) {
        args.insert(args.begin(), {L"--isolation", mode()});
        return run(args);
    }
};

INSTANTIATE_TEST_SUITE_P(Isolation, HostProgramBothModes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "on" : "off";
                         });

// A plug-in that cannot land where asked: the run still succeeds, from where it resumed, and
// the summary's start line says how late (its tries to land earlier ran out: it resumes
// 600 ms after any request), or that the plug-in never says where it resumed.
TEST_P(HostProgramBothModes, StartSaysWhenThePluginCouldNotLandThere) {
    struct start_case {
        const wchar_t* name;
        const char* keys;
        const wchar_t* start;
        const char* start_line;
        size_t first_frame;
    };
    const start_case cases[] = {
        {L"late.tone", "seek_late_ms=600\n", L"0.1",
         "start: 0.100 s (the plug-in resumed 500 ms after it)", 4800},
        // Where it resumed is not known, so neither is the length.
        {L"unknown.tone", "seek_flushes=0\n", L"1", "start: 1.000 s (exactness unknown)", 0},
        {L"exact.tone", "seek_granule_ms=120\nseek_granule_after=1\n", L"1.05", "start: 1.050 s\n",
         8400},
    };
    for (const start_case& c : cases) {
        const std::string item =
            std::string("signal=ramp\nrate=8000\nchannels=2\nseconds=3\n") + c.keys;
        write_file(in_dir(c.name), item.data(), item.size());
        const wav out = decode_ok(in_dir(c.name), {L"--start", c.start, L"--isolation", mode()});
        ASSERT_TRUE(out.ok);
        EXPECT_NE(last_out_.find(c.start_line), std::string::npos) << last_out_;
        if (c.first_frame > 0) {
            EXPECT_EQ(out.data.size(), (8000 * 3 - c.first_frame) * 2 * 2) << last_out_;
        }
    }
}

// An item its plug-in reads directly starts on the exact sample, not the whole second, and
// a read error part-way fails the run like a hand-off that gave up, naming the plug-in and
// the item.
TEST_P(HostProgramBothModes, DirectReadingStartsOnTheExactSampleAndFailsOnAReadError) {
    const bytes in = make_pcm16_wav(8000, 2, 8000 * 3);
    write_file(in_dir(L"three.pull"), in.data(), in.size());
    const wav out = decode_ok(in_dir(L"three.pull"), {L"--start", L"1.25", L"--isolation", mode()});
    ASSERT_TRUE(out.ok);
    EXPECT_NE(last_out_.find("plug-in: Test direct reader (pull) (in_pull.dll)"), std::string::npos)
        << last_out_;
    const wav source = parse_wav(in);
    const size_t start = 10000 * 2 * 2;
    ASSERT_EQ(out.data.size(), source.data.size() - start);
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), source.data.begin() + start));

    const char broken[] = "signal=ramp\nrate=8000\nseconds=2\npull_error_at=4000\n";
    write_file(in_dir(L"broken.pull"), broken, sizeof(broken) - 1);
    const run_result r = run_in_mode({L"decode", in_dir(L"broken.pull"), in_dir(L"broken.wav")});
    EXPECT_EQ(r.rc, 4u) << r.err;
    const std::string lines =
        "[1] input_winamp.dll: winampGetExtendedRead_getData failed.\n"
        "[1] input_winamp.dll: in_pull.dll: getData failed while decoding " +
        narrow(in_dir(L"broken.pull")) + "\n";
    EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
    EXPECT_FALSE(has_file_starting(L"broken.wav"));
}

// A plug-in that forges notices in its plug-in host's region (in_forger.dll): its text,
// posing as the component's lines and another plug-in's, fails nothing and shows only as its
// own information; a severity-1 code it forges fails its item. In this process it forges
// nothing.
TEST_P(HostProgramBothModes, ForgedNoticesFailOnlyTheForgersOwnItem) {
    plugins_ = bin_ + L"\\testplugins-forger";
    const std::string tone = "signal=ramp\nrate=8000\nseconds=2\n";
    write_file(in_dir(L"right.forge"), tone);
    write_file(in_dir(L"code.forge"), tone + "forge_code=5\n");
    bytes ramp;
    for (std::uint32_t f = 0; f < 16000; ++f)
        for (int c = 0; c < 2; ++c) {
            const std::uint32_t v = tone_sample(f, c, 16, 2);
            ramp.push_back(static_cast<std::uint8_t>(v));
            ramp.push_back(static_cast<std::uint8_t>(v >> 8));
        }

    const run_result right = run_in_mode({L"decode", in_dir(L"right.forge"), in_dir(L"right.wav")});
    EXPECT_EQ(right.rc, 0u) << right.err;
    bytes b;
    EXPECT_TRUE(read_file(in_dir(L"right.wav"), &b));
    EXPECT_TRUE(parse_wav(b).data == ramp);
    const std::string own = "[3] input_winamp.dll: in_forger.dll: ";
    size_t forged = 0, unshown = 0;
    for (size_t at = 0; at < right.err.size();) {
        const size_t end = std::min(right.err.find('\n', at), right.err.size());
        const std::string line = right.err.substr(at, end - at);
        at = end + 1;
        EXPECT_NE(line.compare(0, 3, "[1]"), 0) << line;
        EXPECT_NE(line.compare(0, 3, "[2]"), 0) << line;
        if (line.find("in_other.dll") != std::string::npos ||
            line.find("getData failed") != std::string::npos) {
            EXPECT_EQ(line.compare(0, own.size(), own), 0) << line;
            ++forged;
        }
        if (line == own + "411 more lines from its plug-in host were not shown") ++unshown;
    }
    EXPECT_EQ(forged, GetParam() ? 100u : 0u) << right.err;
    EXPECT_EQ(unshown, GetParam() ? 1u : 0u) << right.err;

    const run_result code = run_in_mode({L"decode", in_dir(L"code.forge"), in_dir(L"code.wav")});
    if (GetParam()) {
        EXPECT_EQ(code.rc, 4u) << code.err;
        const std::string named =
            "[1] input_winamp.dll: in_forger.dll: getData failed while decoding " +
            narrow(in_dir(L"code.forge")) + "\n";
        EXPECT_NE(code.err.find(named), std::string::npos) << code.err;
        EXPECT_FALSE(has_file_starting(L"code.wav"));
    } else {
        EXPECT_EQ(code.rc, 0u) << code.err;
        EXPECT_TRUE(has_file_starting(L"code.wav"));
    }
}

// info of several items reads them all in one run: a block for each item read, in order and
// separated by one empty line, or one JSON object per line; each item that fails gets its
// own line on stderr, and the items after it are still read; the run exits with the code of
// the first that failed, as that item alone would.
TEST_P(HostProgramBothModes, InfoOfSeveralItemsReadsEachAndSaysWhichFailed) {
    write_file(in_dir(L"first.tone"), "signal=sine\nseconds=2.5\ntitle=First\n");
    write_file(in_dir(L"last.wtag"), "signal=sine\nseconds=2\n#@title=Last\n#@artist=Someone\n");
    write_file(in_dir(L"song.xyz"), "signal=sine\n");
    write_file(in_dir(L"silent.tone"), "signal=sine\ninfo_silent=1\n");
    auto path = [&](const wchar_t* name) { return narrow(in_dir(name)); };
    const std::string first = path(L"first.tone"), last = path(L"last.wtag");
    const std::string blocks = "item: " + first +
                               "\ntitle: First\nlength: 2.500 s\ncodec: TONE\n"
                               "plug-in: Test WAV decoder (in_testwav.dll)\n"
                               "\n"
                               "item: " +
                               last +
                               "\ntitle: Last\nartist: Someone\nlength: 2.000 s\ncodec: WTAG\n"
                               "plug-in: Tagged tone decoder (wide tags) (in_tagsw.dll)\n";
    const nlohmann::json objects[] = {
        {{"item", first},
         {"plugin", "Test WAV decoder (in_testwav.dll)"},
         {"length", 2.5},
         {"meta", {{"title", "First"}}},
         {"tech", {{"codec", "TONE"}}}},
        {{"item", last},
         {"plugin", "Tagged tone decoder (wide tags) (in_tagsw.dll)"},
         {"length", 2.0},
         {"meta", {{"title", "Last"}, {"artist", "Someone"}}},
         {"tech", {{"codec", "WTAG"}}}},
    };
    const struct {
        const char* label;
        std::vector<const wchar_t*> middle;  // between first.tone and last.wtag
        DWORD rc;
        std::vector<std::string> errors;  // the program's own lines on stderr, in order
    } cases[] = {
        {"missing", {L"absent.tone"}, 3, {"no such file: " + path(L"absent.tone")}},
        {"unclaimed",
         {L"song.xyz"},
         3,
         {"no loaded plug-in claims the extension 'xyz' of " + path(L"song.xyz") +
          " (choose the plug-in folder with --plugins DIR)"}},
        {"no_information_then_missing",
         {L"silent.tone", L"absent.tone"},
         8,
         {"no information from the plug-in: " + path(L"silent.tone"),
          "no such file: " + path(L"absent.tone")}},
    };
    for (const auto& c : cases)
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (json ? " --json" : ""));
            std::vector<std::wstring> args = {L"info"};
            if (json) args.push_back(L"--json");
            args.push_back(in_dir(L"first.tone"));
            for (const wchar_t* name : c.middle) args.push_back(in_dir(name));
            args.push_back(in_dir(L"last.wtag"));
            const run_result r = run_in_mode(args);
            EXPECT_EQ(r.rc, c.rc) << r.err;
            const std::string own = "corvidhall_host: ";
            std::vector<std::string> errors, lines;
            for (size_t at = 0; at < r.err.size();) {
                const size_t end = std::min(r.err.find('\n', at), r.err.size());
                if (r.err.compare(at, own.size(), own) == 0)
                    errors.push_back(r.err.substr(at + own.size(), end - at - own.size()));
                at = end + 1;
            }
            EXPECT_EQ(errors, c.errors) << r.err;
            if (!json) {
                EXPECT_EQ(r.out, blocks);
                continue;
            }
            for (size_t at = 0; at < r.out.size();) {
                const size_t end = std::min(r.out.find('\n', at), r.out.size());
                lines.push_back(r.out.substr(at, end - at));
                at = end + 1;
            }
            ASSERT_EQ(lines.size(), 2u) << r.out;
            for (size_t i = 0; i < 2; ++i)
                EXPECT_EQ(nlohmann::json::parse(lines[i], nullptr, false), objects[i]) << lines[i];
        }
}

struct failure_case {
    const char* label;
    std::vector<std::wstring> args;  // "@" is replaced by the test folder
    DWORD rc;
    const char* message;  // part of what stderr must say
};

std::ostream& operator<<(std::ostream& os, const failure_case& c) {
    return os << c.label;
}

class HostProgramFailure : public HostProgram,
                           public ::testing::WithParamInterface<failure_case> {};

// Every failure has its documented code, says why, and leaves no output behind.
TEST_P(HostProgramFailure, ExitsWithItsCodeAndLeavesNothing) {
    const bytes in = make_pcm16_wav(8000, 1, 800);
    write_file(in_dir(L"short.twav"), in.data(), in.size());
    write_file(in_dir(L"song.xyz"), in.data(), in.size());
    const char broken[] = "RIFF----WAVEnothing here";
    write_file(in_dir(L"broken.twav"), broken, sizeof(broken) - 1);
    const char silent[] = "signal=sine\ninfo_silent=1\n";
    write_file(in_dir(L"silent.tone"), silent, sizeof(silent) - 1);
    const std::vector<std::wstring> before = files();

    std::vector<std::wstring> args;
    for (std::wstring a : GetParam().args) {
        if (!a.empty() && a[0] == L'@') a = dir_ + a.substr(1);
        args.push_back(a);
    }
    const run_result r = run(args);
    EXPECT_EQ(r.rc, GetParam().rc) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(files(), before) << "the failed run left a file behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostProgramFailure,
    ::testing::Values(
        failure_case{"no_command", {}, 1, "no command given"},
        failure_case{"unknown_command", {L"play", L"@\\short.twav"}, 1, "unknown command"},
        failure_case{"bad_option",
                     {L"decode", L"--loud", L"@\\short.twav", L"@\\out.wav"},
                     1,
                     "unknown option '--loud'"},
        failure_case{"missing_output", {L"decode", L"@\\short.twav"}, 1, "needs an ITEM and"},
        failure_case{"bad_start",
                     {L"decode", L"@\\short.twav", L"@\\out.wav", L"--start", L"-1"},
                     1,
                     "--start needs a number"},
        failure_case{"start_past_end",
                     {L"decode", L"@\\short.twav", L"@\\out.wav", L"--start", L"5"},
                     1,
                     "not before the end"},
        failure_case{
            "missing_item", {L"decode", L"@\\absent.twav", L"@\\out.wav"}, 3, "no such file"},
        failure_case{"unclaimed_extension",
                     {L"decode", L"@\\song.xyz", L"@\\out.wav"},
                     3,
                     "no loaded plug-in claims the extension 'xyz'"},
        failure_case{
            "unreadable_item", {L"decode", L"@\\broken.twav", L"@\\out.wav"}, 3, "could not open"},
        failure_case{"info_missing_item", {L"info", L"@\\absent.twav"}, 3, "no such file"},
        failure_case{"info_without_information",
                     {L"info", L"@\\silent.tone"},
                     8,
                     "no information from the plug-in"},
        failure_case{"bad_bits",
                     {L"decode", L"@\\short.twav", L"@\\out.wav", L"--bits", L"20"},
                     1,
                     "--bits needs 16, 24 or 32"},
        failure_case{"bits_with_float",
                     {L"decode", L"@\\short.twav", L"@\\out.wav", L"--bits", L"24", L"--float"},
                     1,
                     "--bits and --float"},
        failure_case{"bad_isolation",
                     {L"--isolation", L"yes", L"plugins"},
                     1,
                     "--isolation needs on or off, not 'yes'"},
        failure_case{"isolation_without_value",
                     {L"plugins", L"--isolation"},
                     1,
                     "--isolation needs a value"},
        failure_case{"excluded_extension",
                     {L"--exclude", L".twav", L"decode", L"@\\short.twav", L"@\\out.wav"},
                     3,
                     "the extension .twav is left to the player"},
        failure_case{"info_of_an_excluded_extension",
                     {L"--exclude=tone;TWAV", L"info", L"@\\short.twav"},
                     3,
                     "the extension .twav is left to the player"},
        failure_case{"empty_extension",
                     {L"--exclude", L"twav;;tone", L"plugins"},
                     1,
                     "--exclude needs extensions, none of them empty"},
        failure_case{"empty_order_name",
                     {L"--order", L"in_twin.dll,", L"plugins"},
                     1,
                     "--order needs file names, none of them empty"},
        failure_case{"empty_disable", {L"--disable=", L"plugins"}, 1, "--disable needs file"},
        failure_case{"plugin_name_too_long",
                     {L"--direct-read-off", std::wstring(252, L'x') + L".dll", L"plugins"},
                     1,
                     "is longer than 255 characters"},
        failure_case{"disabled_and_enabled",
                     {L"--disable", L"in_twin.dll", L"--enable", L"IN_TWIN.DLL", L"plugins"},
                     1,
                     "--disable and --enable both name in_twin.dll"},
        failure_case{"json_outside_info",
                     {L"decode", L"--json", L"@\\short.twav", L"@\\out.wav"},
                     1,
                     "--json only applies to info"},
        failure_case{"output_folder_missing",
                     {L"decode", L"@\\short.twav", L"@\\no\\such\\out.wav"},
                     5,
                     "cannot create"},
        failure_case{"page_without_display", {L"page"}, 6, "null driver"},
        failure_case{"component_missing",
                     {L"--component", L"@\\absent.dll", L"decode", L"@\\short.twav", L"@\\out.wav"},
                     2,
                     "cannot load the component"}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return info.param.label; });

// A plug-in that closes its main window starves the hand-off, which gives up after its
// bounded wait (about 30 s) and ends the stream like an end of item; only the component's
// console line tells them apart. The run fails with 4, leaves no temporary file, and an
// older file under the output's name is kept as it was.
TEST_F(HostProgram, FailurePartWayKeepsTheOldOutputAndLeavesNoTemporaryFile) {
    const char tone[] = "rate=8000\nchannels=2\nseconds=2\nsignal=ramp\nclose_window=1\n";
    write_file(in_dir(L"closing.tone"), tone, sizeof(tone) - 1);
    const std::string old_output = "an older file the user keeps";
    write_file(in_dir(L"out.wav"), old_output.data(), old_output.size());

    const run_result r = run({L"decode", in_dir(L"closing.tone"), in_dir(L"out.wav")});
    EXPECT_EQ(r.rc, 4u) << r.err;
    EXPECT_NE(r.err.find("decoding failed part-way"), std::string::npos) << r.err;
    bytes kept;
    ASSERT_TRUE(read_file(in_dir(L"out.wav"), &kept));
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == old_output)
        << "out.wav was replaced by " << kept.size() << " bytes";
    EXPECT_FALSE(has_file_starting(L"out.wav."));
}

// The plug-in list comes from the page; the folder given once is stored by the component in
// the settings file as its configuration block and is used again without --plugins.
TEST_F(HostProgram, PluginFolderIsStoredAndListedFromThePage) {
    run_result r = run({L"plugins"});
    ASSERT_EQ(r.rc, 0u) << r.err;
    for (const char* line : {"name: Test WAV decoder", "file: in_testwav.dll",
                             "extensions: twav/tone", "seek: yes", "output: yes"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    bytes stored;
    ASSERT_TRUE(read_file(settings_, &stored));
    const std::string folder = narrow(plugins_);
    ASSERT_EQ(stored.size(), 19 + folder.size() + 20 + 18);
    EXPECT_EQ(u32(stored, 0), 11u);
    EXPECT_EQ(std::string(stored.begin() + 4, stored.begin() + 15), "plugin_path");
    EXPECT_EQ(u32(stored, 15), folder.size());
    EXPECT_EQ(std::string(stored.begin() + 19, stored.end() - 38), folder);
    EXPECT_EQ(std::string(stored.end() - 38, stored.end()),
              std::string("\x0B\0\0\0direct_read\x01\0\0\0\x01", 20) +
                  std::string("\x09\0\0\0isolation\x01\0\0\0\x01", 18));

    r = run_raw({L"--settings", settings_, L"plugins"});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("plug-in folder: " + folder), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file: in_testwav.dll"), std::string::npos) << r.out;

    // An empty folder named on the command line replaces the stored one.
    CreateDirectoryW(in_dir(L"empty").c_str(), nullptr);
    r = run_raw({L"--settings", settings_, L"--plugins", in_dir(L"empty"), L"decode",
                 in_dir(L"x.twav"), in_dir(L"out.wav")});
    RemoveDirectoryW(in_dir(L"empty").c_str());
    EXPECT_EQ(r.rc, 3u);
}

// --isolation sets the stored isolation record and leaves the rest: given with a fresh
// settings file it is stored beside the folder, off turns it off for another command with
// the folder kept, and the page shows what was stored.
TEST_F(HostProgram, IsolationChoiceIsStoredBesideTheFolderAndShownOnThePage) {
    const std::string folder = narrow(plugins_);
    auto block = [&](char isolation) {
        std::string b("\x0B\0\0\0plugin_path", 15);
        for (int i = 0; i < 4; ++i) b += static_cast<char>(folder.size() >> (8 * i));
        return b + folder + std::string("\x0B\0\0\0direct_read\x01\0\0\0\x01", 20) +
               std::string("\x09\0\0\0isolation\x01\0\0\0", 17) + isolation;
    };
    const struct {
        std::vector<std::wstring> args;  // after --settings
        char stored;
        const char* out;  // part of stdout
    } runs[] = {
        {{L"--plugins", plugins_, L"--isolation", L"on", L"plugins"}, '\1', "isolation: on\n"},
        {{L"--isolation=off", L"info", sample_path()}, '\0', "plug-in: Test WAV decoder"},
        {{L"plugins"}, '\0', "isolation: off\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message() << "run " << (&run - runs) + 1);
        std::vector<std::wstring> args = {L"--settings", settings_};
        args.insert(args.end(), run.args.begin(), run.args.end());
        const run_result r = run_raw(args);
        ASSERT_EQ(r.rc, 0u) << r.err;
        EXPECT_NE(r.out.find(run.out), std::string::npos) << r.out;
        bytes stored;
        ASSERT_TRUE(read_file(settings_, &stored));
        EXPECT_TRUE(std::string(stored.begin(), stored.end()) == block(run.stored))
            << std::string(stored.begin(), stored.end());
    }
}

// Each choice of plug-ins edits its own record: --disable adds to the stored list and
// --enable takes out of it (file names without case), --order and --exclude replace theirs,
// --direct-read-off adds; the folder's, direct_read's and isolation's records stay as they
// were, and the component stores the lists after them, an empty one not at all.
TEST_F(HostProgram, PluginChoicesAreStoredEachInItsRecord) {
    ASSERT_EQ(run({L"plugins"}).rc, 0u);
    bytes first;
    ASSERT_TRUE(read_file(settings_, &first));
    const std::string base(first.begin(), first.end());
    auto record = [](const std::string& name, const std::string& data) {
        std::string r;
        for (const std::string* s : {&name, &data}) {
            for (int i = 0; i < 4; ++i) r += static_cast<char>(s->size() >> (8 * i));
            r += *s;
        }
        return r;
    };
    const std::string zero(1, '\0');
    const struct {
        std::vector<std::wstring> args;  // before the plugins command
        std::string disabled, order, direct_off, excluded;
    } runs[] = {
        {{L"--disable", L"in_twin.dll"}, "in_twin.dll", "", "", ""},
        {{L"--disable=in_ansi.dll", L"--disable", L"IN_TWIN.dll"},
         "in_twin.dll" + zero + "in_ansi.dll",
         "",
         "",
         ""},
        {{L"--enable", L"IN_TWIN.DLL", L"--order", L"in_twin.dll,in_testwav.dll"},
         "in_ansi.dll",
         "in_twin.dll" + zero + "in_testwav.dll",
         "",
         ""},
        {{L"--direct-read-off", L"in_pull.dll", L"--exclude", L".tone;XYZ"},
         "in_ansi.dll",
         "in_twin.dll" + zero + "in_testwav.dll",
         "in_pull.dll",
         "tone" + zero + "XYZ"},
        {{L"--order", L"in_pullw.dll", L"--enable", L"in_ansi.dll", L"--exclude=wav"},
         "",
         "in_pullw.dll",
         "in_pull.dll",
         "wav"},
        {{}, "", "in_pullw.dll", "in_pull.dll", "wav"},
    };
    for (const auto& run_case : runs) {
        SCOPED_TRACE(testing::Message() << "run " << (&run_case - runs) + 1);
        std::vector<std::wstring> args = run_case.args;
        args.push_back(L"plugins");
        const run_result r = run(args);
        ASSERT_EQ(r.rc, 0u) << r.err;
        std::string expected = base;
        for (const auto& list : {std::make_pair("disabled_plugins", run_case.disabled),
                                 std::make_pair("plugin_order", run_case.order),
                                 std::make_pair("direct_read_off", run_case.direct_off),
                                 std::make_pair("excluded_extensions", run_case.excluded)})
            if (!list.second.empty()) expected += record(list.first, list.second);
        bytes stored;
        ASSERT_TRUE(read_file(settings_, &stored));
        EXPECT_TRUE(std::string(stored.begin(), stored.end()) == expected)
            << std::string(stored.begin(), stored.end());
    }
}

// in_testwav.dll and in_twin.dll both claim twav; by file name the first wins. --order puts
// the twin first, and both the list and the decode say so; the order is remembered.
TEST_F(HostProgram, OrderDecidesWhichOfTwoPluginsPlaysAnExtension) {
    const struct {
        std::vector<std::wstring> args;
        const char* winner_line;
        const char* played;
    } runs[] = {
        {{},
         "extension twav: in_testwav.dll (over in_twin.dll)\n",
         "plug-in: Test WAV decoder (in_testwav.dll)\n"},
        {{L"--order", L"in_twin.dll"},
         "extension twav: in_twin.dll (over in_testwav.dll)\n",
         "plug-in: Twin WAV decoder (in_twin.dll)\n"},
        {{},
         "extension twav: in_twin.dll (over in_testwav.dll)\n",
         "plug-in: Twin WAV decoder (in_twin.dll)\n"},
        {{L"--order", L"in_ansi.dll,in_testwav.dll"},
         "extension twav: in_testwav.dll (over in_twin.dll)\n",
         "plug-in: Test WAV decoder (in_testwav.dll)\n"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(testing::Message() << "run " << (&c - runs) + 1);
        std::vector<std::wstring> args = c.args;
        args.push_back(L"plugins");
        const run_result listed = run(args);
        ASSERT_EQ(listed.rc, 0u) << listed.err;
        EXPECT_NE(listed.out.find(c.winner_line), std::string::npos) << listed.out;
        // The list shows the plug-ins in the order that decides matching.
        const bool twin_first = std::string(c.played).find("in_twin") != std::string::npos;
        EXPECT_EQ(
            listed.out.find("file: in_twin.dll\n") < listed.out.find("file: in_testwav.dll\n"),
            twin_first)
            << listed.out;
        decode_ok(sample_path());
        EXPECT_NE(last_out_.find(c.played), std::string::npos) << last_out_;
    }
}

// A disabled plug-in is not loaded: its row says so, another plug-in plays what it claimed,
// and what only it claimed is claimed by none; --enable brings it back.
TEST_F(HostProgram, DisabledPluginIsListedAndNotUsed) {
    run_result r = run({L"--disable", L"in_testwav.dll", L"plugins"});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("file: in_testwav.dll\nstate: disabled\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" not loaded (1 disabled)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("extension twav:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("name: Test WAV decoder"), std::string::npos) << r.out;

    decode_ok(sample_path());
    EXPECT_NE(last_out_.find("plug-in: Twin WAV decoder (in_twin.dll)\n"), std::string::npos)
        << last_out_;
    const char tone[] = "rate=8000\nchannels=1\nseconds=0.1\nsignal=ramp\n";
    write_file(in_dir(L"a.tone"), tone, sizeof(tone) - 1);
    r = run({L"decode", in_dir(L"a.tone"), in_dir(L"tone.wav")});
    EXPECT_EQ(r.rc, 3u) << r.err;
    EXPECT_NE(r.err.find("no loaded plug-in claims the extension 'tone'"), std::string::npos)
        << r.err;

    r = run({L"--enable", L"in_testwav.dll", L"decode", in_dir(L"a.tone"), in_dir(L"tone.wav")});
    EXPECT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("plug-in: Test WAV decoder (in_testwav.dll)"), std::string::npos) << r.out;
}

// Under the null display driver the page is still made in its window when a time limit
// says when to close it.
TEST_F(HostProgram, PageRunsForTheGivenTime) {
    const run_result r = run({L"page", L"--seconds", L"0.2"});
    EXPECT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("page: made, but not visible"), std::string::npos) << r.out;
}

TEST_F(HostProgram, InfoShowsTitleLengthAndCodec) {
    const bytes in = make_pcm16_wav(8000, 2, 12000);
    write_file(in_dir(L"Two Tones.twav"), in.data(), in.size());
    const run_result r = run({L"info", in_dir(L"Two Tones.twav")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("title: Two Tones"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("length: 1.500 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("codec: TWAV"), std::string::npos) << r.out;
}

TEST_F(HostProgram, DecodesAnHttpItemBitForBit) {
    const bytes in = make_pcm16_wav(11025, 2, 11025);
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    testsupport::loopback_http_server::resource item;
    item.body.assign(in.begin(), in.end());
    server.add("/remote%20song.twav", item);
    const wav out = decode_ok(widen(server.url("/remote%20song.twav")));
    ASSERT_TRUE(out.ok);
    EXPECT_GE(server.requests(), 1);
    EXPECT_TRUE(out.data == parse_wav(in).data);
}

// Every field the plug-in and the component gave, one line each, and the same as one JSON
// object whose text survives quotes, backslashes and characters outside ASCII.
TEST_F(HostProgram, InfoPrintsEveryFieldAndTheSameAsJson) {
    // The plug-in reads its tone file's title as ANSI (Windows-1252 here).
    const std::string ansi_title =
        "Stra\xdf"
        "e \"zwei\" \\ caf\xe9";
    const std::string title =
        "Stra\xc3\x9f"
        "e \"zwei\" \\ caf\xc3\xa9";
    const std::string tone = "signal=sine\nseconds=2.5\ntitle=" + ansi_title + "\n";
    write_file(in_dir(L"fields.tone"), tone.data(), tone.size());

    run_result r = run({L"info", in_dir(L"fields.tone")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    for (const std::string& line :
         {"title: " + title, std::string("length: 2.500 s"), std::string("codec: TONE"),
          std::string("plug-in: Test WAV decoder (in_testwav.dll)")})
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;

    r = run({L"info", L"--json", in_dir(L"fields.tone")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j.value("item", ""), narrow(in_dir(L"fields.tone")));
    EXPECT_EQ(j.value("plugin", ""), "Test WAV decoder (in_testwav.dll)");
    EXPECT_EQ(j.value("length", 0.0), 2.5);
    EXPECT_EQ(j["meta"].value("title", ""), title);
    EXPECT_EQ(j["tech"].value("codec", ""), "TONE");
}

// The tag plug-in answers from the item's "#@field=value" lines (testplugins/tag_exports.c);
// every tag arrives as its own line under the host's name, and in the JSON object.
TEST_F(HostProgram, InfoShowsTheTagsOfAPluginWithTagFunctions) {
    const std::string tagged =
        "signal=sine\nseconds=2\n#@title=Blue in Green\n#@artist=The Quintet\n"
        "#@album=Kind of Tone\n#@track=3/5\n#@year=1959\n#@genre=Jazz\n#@bitrate=1411\n";
    write_file(in_dir(L"tagged.wtag"), tagged.data(), tagged.size());

    run_result r = run({L"info", in_dir(L"tagged.wtag")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    for (const char* line :
         {"title: Blue in Green\n", "artist: The Quintet\n", "album: Kind of Tone\n",
          "tracknumber: 3\n", "totaltracks: 5\n", "date: 1959\n", "genre: Jazz\n",
          "length: 2.000 s\n", "codec: WTAG\n", "bitrate: 1411\n",
          "plug-in: Tagged tone decoder (wide tags) (in_tagsw.dll)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    r = run({L"info", L"--json", in_dir(L"tagged.wtag")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["meta"].value("artist", ""), "The Quintet");
    EXPECT_EQ(j["meta"].value("tracknumber", ""), "3");
    EXPECT_EQ(j["meta"].value("totaltracks", ""), "5");
    EXPECT_EQ(j["tech"].value("bitrate", ""), "1411");
}

// The Unicode plug-in gets items under their own names, which the ANSI code page cannot
// carry, and titles each by its name.
TEST_F(HostProgram, UnicodePluginDescribesAndDecodesItemsUnderTheirOwnNames) {
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb2";
    const std::string greek = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac";
    const std::string tone = "signal=sine\nseconds=1.5\n";
    for (const std::string& name : {japanese, greek})
        write_file(in_dir(widen(name + ".uni").c_str()), tone.data(), tone.size());

    run_result r = run({L"info", in_dir(widen(japanese + ".uni").c_str())});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("title: " + japanese + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plug-in: Unicode test decoder (in_unicode.dll)\n"), std::string::npos)
        << r.out;

    r = run({L"decode", in_dir(widen(greek + ".uni").c_str()), in_dir(L"out.wav")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("title: " + greek + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("length: 1.500 s (66150 frames)"), std::string::npos) << r.out;
}

// Lines after "file: NAME" up to the next empty line.
std::string block_of(const std::string& out, const std::string& file) {
    const size_t at = out.find("file: " + file + "\n");
    if (at == std::string::npos) return std::string();
    const size_t start = out.rfind("\n\n", at);
    const size_t end = out.find("\n\n", at);
    return out.substr(start == std::string::npos ? 0 : start + 2,
                      end == std::string::npos ? std::string::npos : end - start);
}

// Copies what bin/testplugins and bin/testplugins-broken hold into one folder; a folder
// named like a plug-in (in_folder.dll) becomes an empty one.
void gather_test_modules(const std::wstring& bin, const std::wstring& to) {
    ASSERT_TRUE(CreateDirectoryW(to.c_str(), nullptr));
    for (const wchar_t* from : {L"\\testplugins\\", L"\\testplugins-broken\\"}) {
        const std::wstring folder = bin + from;
        const std::vector<std::wstring> names = names_in(folder);
        ASSERT_FALSE(names.empty()) << narrow(folder);
        for (const std::wstring& name : names) {
            const std::wstring source = folder + name, target = to + L"\\" + name;
            if (GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
                ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr)) << narrow(name);
            else
                ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << narrow(name);
        }
    }
}

// Each loaded plug-in says which further ways it offers; each module that did not load is
// listed with why, as the page lists them. The folder of our plug-ins loads them all,
// without a line on the console.
TEST_F(HostProgram, PluginsSaysWhatEachOffersAndWhyOthersDidNotLoad) {
    run_result r = run({L"plugins"});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find(" loaded, 0 not loaded\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[1] "), std::string::npos) << r.err;

    plugins_ = in_dir(L"plugins");
    ASSERT_NO_FATAL_FAILURE(gather_test_modules(bin_, plugins_));
    r = run({L"plugins"});
    ASSERT_EQ(r.rc, 0u) << r.err;
    const struct {
        const char* file;
        std::vector<const char*> lines;
    } expected[] = {
        {"in_testwav.dll", {"tags: no\n", "direct reading: no\n", "unicode: no\n"}},
        {"in_tagsw.dll", {"tags: yes\n", "direct reading: no\n", "unicode: no\n"}},
        {"in_tagsa.dll", {"tags: yes\n", "unicode: no\n"}},
        {"in_unicode.dll", {"tags: no\n", "unicode: yes\n"}},
        {"in_pull.dll", {"tags: no\n", "direct reading: yes\n", "unicode: no\n"}},
        {"in_bad.dll", {"not loaded: not a 32-bit Windows DLL (error 193)\n"}},
        {"in_pe64.dll", {"not loaded: 64-bit DLL\n"}},
        {"in_needsdll.dll", {"not loaded: a DLL it needs is missing (error 126)\n"}},
        {"in_initfail.dll", {"not loaded: its start-up code failed (error 1114)\n"}},
        {"in_noexport.dll", {"not loaded: not a Winamp input plug-in\n"}},
        {"in_nullrec.dll", {"not loaded: it returned no module\n"}},
        {"in_folder.dll", {"not loaded: error 5\n"}},
    };
    for (const auto& e : expected) {
        const std::string block = block_of(r.out, e.file);
        ASSERT_FALSE(block.empty()) << e.file << "\n" << r.out;
        for (const char* line : e.lines) EXPECT_NE(block.find(line), std::string::npos) << block;
    }
    EXPECT_EQ(block_of(r.out, "in_bad.dll").find("name:"), std::string::npos);
    // A module that Windows refused is named on the console, with the page's why.
    EXPECT_NE(r.err.find("[1] input_winamp.dll: inputWinamp::load - new winamp_input_plug fail: "
                         "in_pe64.dll: not loaded: 64-bit DLL"),
              std::string::npos)
        << r.err;
}

// A remote item that cannot be fetched within the bounds fails with the item's code and one
// line saying why: a server that redirects to itself, and one that never answers within
// the time limit.
TEST_F(HostProgram, RemoteItemsBeyondTheFetchBoundsFailSayingWhy) {
    using resource = testsupport::loopback_http_server::resource;
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    resource loop;
    loop.status = 302;
    loop.location = "/loop.twav";
    server.add("/loop.twav", loop);
    resource silent;
    silent.stall = resource::stall_before_head;
    server.add("/silent.twav", silent);

    run_result r = run({L"info", widen(server.url("/loop.twav"))});
    EXPECT_EQ(r.rc, 3u) << r.err;
    EXPECT_NE(r.err.find("the server redirected more than 10 times"), std::string::npos) << r.err;

    r = run({L"--http-timeout", L"1", L"decode", widen(server.url("/silent.twav")),
             in_dir(L"out.wav")});
    EXPECT_EQ(r.rc, 3u) << r.err;
    EXPECT_NE(r.err.find("no complete answer within 1 s"), std::string::npos) << r.err;
    EXPECT_TRUE(files().empty());
}

// ---- Items a user really has -------------------------------------------------------------

// "\xE6\x9B\xB2\xE5\x90\x8D": a name the ANSI code page (1252 here) cannot carry.
const std::string kyokumei = "\xE6\x9B\xB2\xE5\x90\x8D";
// Folders that make an item's path longer than MAX_PATH.
const std::string deep = std::string(180, 'd') + "\\" + std::string(120, 'e');
const std::string tone_body = "signal=sine\nrate=8000\nseconds=0.25\n";

struct item_case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;   // name ('\\' makes folders), bytes
    std::vector<std::pair<std::string, std::string>> served;  // request target ("*": any), bytes
    std::string item;  // "@" stands for the test folder, "^" for the server's address
    DWORD rc;
    std::string title, codec;  // when rc is 0
};

std::ostream& operator<<(std::ostream& os, const item_case& c) {
    return os << c.label;
}

std::string wav_bytes() {
    const bytes b = make_pcm16_wav(8000, 1, 2000);
    return std::string(b.begin(), b.end());
}

// Every file under path, relative to it, folders marked by a trailing '\'.
void list_tree(const std::wstring& path, const std::wstring& prefix,
               std::vector<std::wstring>* out) {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out->push_back(prefix + name + L"\\");
            list_tree(path + L"\\" + name, prefix + name + L"\\", out);
        } else {
            out->push_back(prefix + name);
        }
    } while (FindNextFileW(h, &d));
    FindClose(h);
}

// Sets TMP for the programs started while it lives, so that what the component stages
// lands in a folder of the test's.
class temp_folder_for_children {
public:
    explicit temp_folder_for_children(const std::wstring& folder) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(L"TMP", old, 32768);
        had_ = n > 0 && n < 32768;
        if (had_) old_.assign(old, n);
        SetEnvironmentVariableW(L"TMP", folder.c_str());
    }
    ~temp_folder_for_children() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }

private:
    bool had_ = false;
    std::wstring old_;
};

class HostProgramItem : public HostProgram, public ::testing::WithParamInterface<item_case> {};

// Each item is decoded whole, with the title the user knows it by and its codec; what the
// component staged for it (copies, links, companions) is gone afterwards, and nothing was
// written anywhere else.
TEST_P(HostProgramItem, DecodesUnderItsOwnNameAndLeavesNothing) {
    const item_case& c = GetParam();
    for (const auto& f : c.files) {
        for (size_t sep = f.first.find('\\'); sep != std::string::npos;
             sep = f.first.find('\\', sep + 1))
            CreateDirectoryW(in_dir(widen(f.first.substr(0, sep)).c_str()).c_str(), nullptr);
        write_file(in_dir(widen(f.first).c_str()), f.second.data(), f.second.size());
    }
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    for (const auto& r : c.served) {
        testsupport::loopback_http_server::resource item;
        item.body = r.second;
        if (r.first == "*")
            server.add_for_any_path(item);
        else
            server.add(r.first, item);
    }
    std::string item = c.item;
    if (item[0] == '^') item = server.url(item.substr(1));
    const size_t at = item.find('@');
    if (at != std::string::npos) item.replace(at, 1, narrow(dir_));

    const std::wstring staging = in_dir(L"tmp");
    ASSERT_TRUE(CreateDirectoryW(staging.c_str(), nullptr));
    std::vector<std::wstring> before;
    list_tree(dir_, L"", &before);
    const std::wstring output = dir_ + L".wav";
    run_result r;
    {
        temp_folder_for_children tmp(staging);
        r = run({L"decode", widen(item), output});
    }
    DeleteFileW(output.c_str());
    EXPECT_EQ(r.rc, c.rc) << r.err;
    if (c.rc == 0) {
        EXPECT_NE(r.out.find("title: " + c.title + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("codec: " + c.codec + "\n"), std::string::npos) << r.out;
    } else {
        EXPECT_NE(r.err.find("could not open"), std::string::npos) << r.err;
    }
    if (!c.served.empty()) {
        EXPECT_EQ(server.requests(), 1) << "one fetch of the item";
    }
    std::vector<std::wstring> after;
    list_tree(dir_, L"", &after);
    EXPECT_EQ(after, before) << "left behind or written outside the staging folder";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, HostProgramItem,
    ::testing::Values(
        // Local items in the code page, outside it (a copy, or an 8.3 name whose extension
        // survives), and addressed as file://.
        item_case{"ansi_name", {{"Two Tones.twav", wav_bytes()}}, {},
                  "@\\Two Tones.twav", 0, "Two Tones", "TWAV"},
        item_case{"staged_copy", {{kyokumei + ".twav", wav_bytes()}}, {},
                  "@\\" + kyokumei + ".twav", 0, kyokumei, "TWAV"},
        item_case{"short_name", {{kyokumei + ".tns", tone_body}}, {},
                  "@\\" + kyokumei + ".tns", 0, kyokumei, "TNS"},
        item_case{"file_url", {{"local.twav", wav_bytes()}}, {},
                  "file://@\\local.twav", 0, "local", "TWAV"},
        // Companions the plug-in needs: after the whole name, after the stem (which rules out
        // the 8.3 name), folder-wide, and a further part.
        item_case{"companion_after_the_name",
                  {{kyokumei + ".tone", tone_body + "companion=%n.txth\n"},
                   {kyokumei + ".tone.txth", "sidecar"}}, {},
                  "@\\" + kyokumei + ".tone", 0, kyokumei, "TONE"},
        item_case{"companion_instead_of_a_short_name",
                  {{kyokumei + ".tns", tone_body + "companion=%s.txth\n"},
                   {kyokumei + ".txth", "sidecar"}}, {},
                  "@\\" + kyokumei + ".tns", 0, kyokumei, "TNS"},
        item_case{"folder_sidecar",
                  {{kyokumei + ".tone", tone_body + "companion=.txth\n"}, {".txth", "sidecar"}}, {},
                  "@\\" + kyokumei + ".tone", 0, kyokumei, "TONE"},
        item_case{"further_part",
                  {{kyokumei + ".tone", tone_body + "companion=%s.2\n"},
                   {kyokumei + ".2", "part"}}, {},
                  "@\\" + kyokumei + ".tone", 0, kyokumei, "TONE"},
        // Paths of MAX_PATH characters or more: staged, or their 8.3 form, for ANSI and
        // Unicode plug-ins alike.
        item_case{"long_path", {{deep + "\\deep.twav", wav_bytes()}}, {},
                  "@\\" + deep + "\\deep.twav", 0, "deep", "TWAV"},
        item_case{"long_path_short_form", {{deep + "\\deep.tns", tone_body}}, {},
                  "@\\" + deep + "\\deep.tns", 0, "deep", "TNS"},
        item_case{"long_path_companion",
                  {{deep + "\\deep.tone", tone_body + "companion=%n.txth\n"},
                   {deep + "\\deep.tone.txth", "sidecar"}}, {},
                  "@\\" + deep + "\\deep.tone", 0, "deep", "TONE"},
        item_case{"long_path_unicode", {{deep + "\\" + kyokumei + ".uni", tone_body}}, {},
                  "@\\" + deep + "\\" + kyokumei + ".uni", 0, kyokumei, "UNI"},
        // Remote items, named by their URL's path: decoded, without query or fragment.
        item_case{"remote", {}, {{"/dir/song.twav", wav_bytes()}},
                  "^/dir/song.twav", 0, "song", "TWAV"},
        item_case{"remote_device_name", {}, {{"/con.twav", wav_bytes()}},
                  "^/con.twav", 0, "con", "TWAV"},
        item_case{"remote_encoded_name", {}, {{"/caf%C3%A9%20bar.twav", wav_bytes()}},
                  "^/caf%C3%A9%20bar.twav", 0, "caf\xC3\xA9 bar", "TWAV"},
        item_case{"remote_query_with_slash", {}, {{"/ok/song.twav?a=b/c", wav_bytes()}},
                  "^/ok/song.twav?a=b/c", 0, "song", "TWAV"},
        item_case{"remote_fragment", {}, {{"/frag/x.twav", wav_bytes()}},
                  "^/frag/x.twav#p/2.b", 0, "x", "TWAV"},
        // Names that look like a way out of the staging folder stay inside it.
        item_case{"remote_dot_dot", {}, {{"/d/%2e%2e%5c%2e%2e%5cescaped.twav", wav_bytes()}},
                  "^/d/%2e%2e%5c%2e%2e%5cescaped.twav", 0, "..\\..\\escaped", "TWAV"},
        item_case{"remote_absolute", {}, {{"/C:%5cescaped.twav", wav_bytes()}},
                  "^/C:%5cescaped.twav", 0, "C:\\escaped", "TWAV"},
        item_case{"remote_encoded_slashes", {},
                  {{"/d/%2e%2e%2f%2e%2e%2fslashed.twav", wav_bytes()}},
                  "^/d/%2e%2e%2f%2e%2e%2fslashed.twav", 0, "../../slashed", "TWAV"},
        item_case{"remote_unc_path", {}, {{"/%5c%5chost%5cshare%5cunc.twav", wav_bytes()}},
                  "^/%5c%5chost%5cshare%5cunc.twav", 0, "\\\\host\\share\\unc", "TWAV"},
        // Plain dot segments: whichever target the client asks for, the copy is named
        // after the last segment and stays in the staging folder.
        item_case{"remote_plain_dot_dots", {},
                  {{"/a/b/../../dots.twav", wav_bytes()}, {"/dots.twav", wav_bytes()}},
                  "^/a/b/../../dots.twav", 0, "dots", "TWAV"},
        // A remote item is never read as a local file, whatever it holds: it is asked of
        // the server, which serves it whatever target WinINet makes of the backslashes
        // (Wine versions make different ones).
        item_case{"remote_backslashes", {}, {{"*", wav_bytes()}},
                  "^/a\\..\\..\\x.twav", 0, "x", "TWAV"},
        item_case{"remote_drive_path", {{"local.twav", wav_bytes()}}, {},
                  "http://@\\local.twav", 3, "", ""}),
    [](const ::testing::TestParamInfo<item_case>& info) { return info.param.label; });
// clang-format on

}  // namespace
