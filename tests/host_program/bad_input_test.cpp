// Bad input through the real DLL and the host program, as tables whose rows say what each
// input must give: a clear error (its exit code and one line, nothing written, nothing
// left); the item played correctly; a plug-in beyond the limits of a sound, refused with a
// line naming it in either mode; stored settings that do not crash, take effect where their
// records fit and report nothing; a plug-in folder that still loads what it can.
// Elsewhere already:
// - HostProgramFailure (host_program_test.cpp): missing items, an unclaimed extension, a
//   RIFF file without chunks, a missing output folder, bad command lines; and
//   RemoteItemsBeyondTheFetchBoundsFailSayingWhy, whose two servers come again here with
//   the temporary folder checked.
// - HostProgramItem (host_program_test.cpp): names outside the ANSI code page, paths over
//   260 characters, companions, and URLs whose names hold "..", "%2e%2e", "%2f", "%5c",
//   drive and UNC paths, all staged inside the temporary folder only.
// - Registry (tests/registry): each reason a module does not load, a 64-bit DLL among them,
//   and a missing folder in the registry itself; HostProgram.PluginsSaysWhatEachOffers...
//   lists them through the program.
// - tests/host/setting_block_test.cpp and the setting_block fuzz target: the block reader
//   on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "component_export.h"
#include "host_program_fixture.h"
#include "host_sdk.h"
#include "loopback_http_server.h"
#include "minihost.h"
#include "ramp_item.h"
#include "stored_settings.h"

namespace {

using namespace hp;
using resource = testsupport::loopback_http_server::resource;

const bytes good_wav = make_pcm16_wav(8000, 2, 1600);

std::string text_of(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// Bytes without a pattern any reader could take for a header or a key.
std::string noise(size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2024;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The host program with a plug-in folder of working plug-ins only, so that its stderr
// carries nothing but what a run has to say, and a loopback server for remote items.
class BadInput : public HostProgram {
public:
    // What the rows arrange their inputs with.
    using HostProgram::in_dir;
    testsupport::loopback_http_server server_;

protected:
    void SetUp() override {
        HostProgram::SetUp();
        plugins_ = dir_ + L".plugins";
        CreateDirectoryW(plugins_.c_str(), nullptr);
        for (const wchar_t* name : {L"in_testwav.dll", L"in_pull.dll", L"in_pullw.dll"})
            ASSERT_TRUE(CopyFileW((bin_ + L"\\testplugins\\" + name).c_str(),
                                  (plugins_ + L"\\" + name).c_str(), FALSE));
        ASSERT_TRUE(server_.running());
    }
    void TearDown() override {
        remove_tree(plugins_);
        HostProgram::TearDown();
    }

    // What must hold after a failed run: exactly one line saying why, nothing new in the
    // test folder, nothing staged left in the temporary folder.
    void expect_clear_error(const run_result& r, DWORD rc, const char* message,
                            const std::vector<std::wstring>& before) {
        EXPECT_EQ(r.rc, rc) << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
        EXPECT_EQ(files(), before) << "the failed run left a file behind";
        EXPECT_TRUE(staged_by(r).empty()) << "a staged copy was left behind";
    }
};

// ---- A clear error ------------------------------------------------------------------------

struct error_row {
    std::string label;
    std::function<std::vector<std::wstring>(BadInput&)> arrange;  // the arguments after them
    DWORD rc;
    const char* message;
};
void PrintTo(const error_row& row, std::ostream* os) {
    *os << row.label;
}

class ClearError : public BadInput, public ::testing::WithParamInterface<error_row> {
public:
    // decode (or info) of a file with these bytes in the test folder.
    static error_row file(std::string label, const char* command, std::wstring name,
                          std::string content, DWORD rc, const char* message) {
        return {label,
                [=](BadInput& t) {
                    write_file(t.in_dir(name), content);
                    std::vector<std::wstring> args = {widen(command), t.in_dir(name)};
                    if (std::string(command) == "decode") args.push_back(t.in_dir(L"out.wav"));
                    return args;
                },
                rc, message};
    }
    // decode of an http:// item the loopback server answers with r.
    static error_row remote(const char* label, resource r, DWORD rc, const char* message,
                            std::vector<std::wstring> options = {}) {
        return {label,
                [=](BadInput& t) {
                    resource answer = r;
                    if (answer.location == "self") answer.location = "/item.twav";
                    t.server_.add("/item.twav", answer);
                    std::vector<std::wstring> args = options;
                    args.insert(args.end(), {L"decode", widen(t.server_.url("/item.twav")),
                                             t.in_dir(L"out.wav")});
                    return args;
                },
                rc, message};
    }
    // decode of a good item into an output that cannot be a file.
    static error_row output(const char* label, std::function<std::wstring(BadInput&)> target,
                            const char* message) {
        return {label,
                [=](BadInput& t) {
                    write_file(t.in_dir(L"good.twav"), good_wav.data(), good_wav.size());
                    return std::vector<std::wstring>{L"decode", t.in_dir(L"good.twav"), target(t)};
                },
                5, message};
    }
};

TEST_P(ClearError, ExitsWithItsCodeAndOneLineAndLeavesNothing) {
    const std::vector<std::wstring> args = GetParam().arrange(*this);
    const std::vector<std::wstring> before = files();
    std::vector<bytes> contents(before.size());
    for (size_t i = 0; i < before.size(); ++i) read_file(in_dir(before[i]), &contents[i]);
    const run_result r = run(args);
    expect_clear_error(r, GetParam().rc, GetParam().message, before);
    for (size_t i = 0; i < before.size(); ++i) {
        bytes now;
        read_file(in_dir(before[i]), &now);
        EXPECT_EQ(now, contents[i]) << narrow(before[i]) << " was changed";
    }
}

resource answer(std::string body, int status = 200) {
    resource r;
    r.body = std::move(body);
    r.status = status;
    return r;
}

// Every damaged content under every extension that may meet it: the WAV and tone formats
// each under the extension Play takes them by, and both under the direct readers' (with
// and without setTime), which refuse them, as Play does after them.
std::vector<error_row> damaged_item_rows() {
    const std::string wav = text_of(good_wav);
    std::string mp3_wav = wav;
    mp3_wav[20] = 0x55;  // the fmt chunk's format tag: not PCM
    const struct {
        const char* label;
        bool wav;
        std::string bytes;
    } contents[] = {
        {"truncated_wav", true, wav.substr(0, 30)},  // inside the fmt chunk
        {"corrupted_wav", true, mp3_wav},
        {"truncated_tone", false, "signal=ramp\nrate=8000\nchann"},  // inside a key
        {"corrupted_tone", false, noise(2000)},
    };
    std::vector<error_row> rows;
    for (const char* extension : {"twav", "tone", "pull", "pullw"}) {
        const std::string ext = extension;
        const bool direct = ext.compare(0, 4, "pull") == 0;
        const std::wstring name = L"item." + widen(ext);
        rows.push_back(ClearError::file("empty_" + ext, "decode", name, "", 3, "could not open"));
        for (const auto& c : contents)
            if (direct || c.wav == (ext == "twav"))
                rows.push_back(ClearError::file(c.label + ("_" + ext), "decode", name, c.bytes, 3,
                                                "could not open"));
    }
    return rows;
}

std::vector<error_row> error_rows() {
    const std::string wav = text_of(good_wav);
    resource half = answer(wav.substr(0, wav.size() / 2));
    half.claimed_length = static_cast<long long>(wav.size());
    resource longer = answer(wav);
    longer.claimed_length = static_cast<long long>(wav.size()) + 1000;
    resource huge = answer(wav);
    huge.claimed_length = 99999999999LL;
    resource silent;
    silent.stall = resource::stall_before_head;
    resource loop = answer("", 302);
    loop.location = "self";
    const char* const cut_short = "the connection ended before the whole item came";
    std::vector<error_row> rows = damaged_item_rows();
    std::vector<error_row> others = {
        ClearError::file("empty_item_described", "info", L"empty.twav", "", 8,
                         "no information from the plug-in"),
        // Staged before the plug-in refuses them: the copies must go with the decoder.
        ClearError::file("corrupted_item_outside_the_code_page", "decode", L"\u66F2\u540D.twav",
                         noise(2000), 3, "could not open"),
        ClearError::remote("corrupted_remote_item", answer(noise(2000)), 3, "could not open"),
        {"folder_named_like_an_item",
         [](BadInput& t) {
             CreateDirectoryW(t.in_dir(L"folder.twav").c_str(), nullptr);
             return std::vector<std::wstring>{L"decode", t.in_dir(L"folder.twav"),
                                              t.in_dir(L"out.wav")};
         },
         3, "no such file"},
        // Windows resolves it to the device; no plug-in may be handed that to read.
        {"item_named_like_a_device",
         [](BadInput& t) {
             return std::vector<std::wstring>{L"decode", t.in_dir(L"COM1.twav"),
                                              t.in_dir(L"out.wav")};
         },
         3, "no such file"},
        ClearError::remote("server_closes_mid_body", half, 3, cut_short),
        ClearError::remote("server_claims_more_than_it_sends", longer, 3, cut_short),
        ClearError::remote("server_claims_more_than_4_gib", huge, 3,
                           "the server announced an unusable length"),
        ClearError::remote("server_answers_404", answer("gone", 404), 3,
                           "the server answered with status 404"),
        ClearError::remote("server_answers_500", answer("broken", 500), 3,
                           "the server answered with status 500"),
        ClearError::remote("server_never_answers", silent, 3, "no complete answer within 1 s",
                           {L"--http-timeout", L"1"}),
        ClearError::remote("server_redirects_forever", loop, 3,
                           "the server redirected more than 10 times"),
        ClearError::output(
            "output_is_a_folder",
            [](BadInput& t) {
                CreateDirectoryW(t.in_dir(L"taken").c_str(), nullptr);
                return t.in_dir(L"taken");
            },
            "is a folder"),
        ClearError::output(
            "output_is_a_device", [](BadInput&) { return std::wstring(L"NUL"); }, "is a device"),
        ClearError::output(
            "output_is_a_device_name_in_a_folder",
            [](BadInput& t) { return t.in_dir(L"COM1.wav"); }, "is a device"),
        ClearError::output(
            "output_is_a_device_name_before_further_dots",
            [](BadInput& t) { return t.in_dir(L"aux .take2.wav"); }, "is a device"),
        // Decoding over the item would leave the decoded audio in place of its only copy.
        ClearError::output(
            "output_is_the_item", [](BadInput& t) { return t.in_dir(L"good.twav"); },
            "is the item itself"),
        ClearError::output(
            "output_is_the_item_spelled_otherwise",
            [](BadInput& t) {
                CreateDirectoryW(t.in_dir(L"sub").c_str(), nullptr);
                return t.in_dir(L"sub\\..\\GOOD.TWAV");
            },
            "is the item itself"),
    };
    rows.insert(rows.end(), others.begin(), others.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ClearError, ::testing::ValuesIn(error_rows()),
                         [](const ::testing::TestParamInfo<error_row>& info) {
                             return info.param.label;
                         });

// A plug-in that faults or hangs takes only its plug-in host with it: the run says what
// happened to which plug-in and item, exits with the item's code and writes nothing. A
// decode thread's fault may come before the open has answered (exit 3) or after (exit 4).
TEST_F(BadInput, APluginThatFaultsEndsTheRunWithItsLineAndWritesNothing) {
    const struct {
        const char* command;
        const char* keys;
        std::vector<DWORD> codes;
        const char* happened;
    } rows[] = {
        {"decode", "crash=decode\n", {3, 4}, "in_testwav.dll: exception 0xC0000005 while "},
        {"decode", "crash=stack\n", {3, 4}, "in_testwav.dll: exception 0xC00000FD while "},
        {"info",
         "crash=info\n",
         {3},
         "in_testwav.dll: exception 0xC0000005 while reading the "
         "information of "},
        {"info",
         "hang=info\n",
         {3},
         "in_testwav.dll: no answer in 10 s while reading the "
         "information of "},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.keys);
        const std::wstring item = in_dir(L"fault" + std::to_wstring(n++) + L".tone");
        const std::string text = std::string("signal=ramp\nframes=100000\n") + row.keys;
        write_file(item, text.data(), text.size());
        const std::vector<std::wstring> before = files();
        std::vector<std::wstring> args = {widen(row.command), item};
        if (std::string(row.command) == "decode") args.push_back(in_dir(L"out.wav"));
        const run_result r = run(args);
        EXPECT_NE(std::find(row.codes.begin(), row.codes.end(), r.rc), row.codes.end())
            << "exit " << r.rc << "\n"
            << r.err;
        EXPECT_NE(r.err.find(row.happened), std::string::npos) << r.err;
        EXPECT_EQ(files(), before) << "the failed run left a file behind";
    }
}

// The device check goes by the whole name before the first dot: names that only start like
// a device are ordinary files and are written.
TEST_F(BadInput, OutputsNamedAlmostLikeDevicesAreWritten) {
    write_file(in_dir(L"good.twav"), good_wav.data(), good_wav.size());
    for (const wchar_t* name :
         {L"COM10.wav", L"console.wav", L"nul_take.wav", L"LPT.wav", L"take.aux.wav"}) {
        const run_result r = run({L"decode", in_dir(L"good.twav"), in_dir(name)});
        EXPECT_EQ(r.rc, 0u) << narrow(name) << ": " << r.err;
        bytes out;
        EXPECT_TRUE(read_file(in_dir(name), &out) &&
                    parse_wav(out).data == parse_wav(good_wav).data)
            << narrow(name);
    }
}

// ---- A plug-in beyond the limits of a sound ----------------------------------------------

// What a run must print on stderr, line for line: "ITEM" stands for the item's path and '*'
// for any text.
bool line_matches(const std::string& line, const std::string& pattern) {
    const size_t star = pattern.find('*');
    if (star == std::string::npos) return line == pattern;
    if (line.compare(0, star, pattern, 0, star) != 0) return false;
    const std::string rest = pattern.substr(star + 1);
    for (size_t at = star; at <= line.size(); ++at)
        if (line_matches(line.substr(at), rest)) return true;
    return false;
}

void expect_lines(const std::string& err, std::vector<std::string> patterns,
                  const std::string& item) {
    for (std::string& p : patterns)
        for (size_t at = p.find("ITEM"); at != std::string::npos; at = p.find("ITEM", at))
            p.replace(at, 4, item);
    const std::vector<std::string> lines = lines_of(err);
    ASSERT_EQ(lines.size(), patterns.size()) << err;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(line_matches(lines[i], patterns[i])) << lines[i] << "\nis not\n" << patterns[i];
}

const char* const failed_part_way =
    "corvidhall_host: decoding failed part-way (see the component's message above); nothing "
    "was written";
const char* const access_violation =
    "corvidhall_host: the program's process faulted (exception 0xC0000005), most likely in a "
    "plug-in running in it (--isolation on keeps plug-ins apart); nothing was written";

struct limit_outcome {
    DWORD rc;
    std::vector<std::string> lines;  // stderr, as expect_lines matches it
};

struct limit_row {
    std::string label;
    const char* command;  // info or decode
    const wchar_t* name;  // .tone plays through Play; .pull is read directly first
    std::string keys;     // after the ramp's
    bool isolation;
    limit_outcome outcome;
    std::string out_line;  // a line stdout must hold when the run succeeds
};
void PrintTo(const limit_row& row, std::ostream* os) {
    *os << row.label;
}

class BeyondTheLimits : public BadInput, public ::testing::WithParamInterface<limit_row> {};

// A failed run leaves nothing in the output's folder or the temporary one; a decode that
// succeeds gives the item's own samples, as Play gives them.
TEST_P(BeyondTheLimits, GiveTheirOutcomeAndLeaveNothing) {
    const limit_row& row = GetParam();
    const std::wstring item = in_dir(row.name);
    write_file(item, "signal=ramp\nrate=8000\nseconds=1\n" + row.keys);
    const std::vector<std::wstring> before = files();
    std::vector<std::wstring> args = {L"--isolation", row.isolation ? L"on" : L"off",
                                      widen(row.command), item};
    const bool decode = std::string(row.command) == "decode";
    if (decode) args.push_back(in_dir(L"out.wav"));
    const run_result r = run(args);

    EXPECT_EQ(r.rc, row.outcome.rc) << r.err;
    expect_lines(r.err, row.outcome.lines, narrow(item));
    std::vector<std::wstring> left = before, now = files();
    if (r.rc == 0 && decode) left.push_back(L"out.wav");
    std::sort(left.begin(), left.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, left);
    EXPECT_TRUE(staged_by(r).empty()) << "a staged copy was left behind";
    if (r.rc != 0) return;
    EXPECT_NE(r.out.find(row.out_line + "\n"), std::string::npos) << r.out;
    if (decode) {
        bytes out;
        ASSERT_TRUE(read_file(in_dir(L"out.wav"), &out));
        const std::string ramp = testsupport::ramp_wav(8000, 2, 8000);
        EXPECT_TRUE(parse_wav(out).data == parse_wav(bytes(ramp.begin(), ramp.end())).data);
    }
}

// Each limit in both modes: the component refuses the answer and names the plug-in, in this
// program as in a plug-in host, except a write past the title's buffer, which faults where
// the plug-in runs.
std::vector<limit_row> limit_rows() {
    const std::string title_cut =
        "[2] input_winamp.dll: in_testwav.dll: gave a title of 60000 characters; it was cut to "
        "2048 while reading the information of ITEM";
    const struct {
        std::string label;
        const char* command;
        const wchar_t* name;
        std::string keys;
        limit_outcome off;
        std::optional<limit_outcome> on;  // when it differs
        std::string out_line;
    } cases[] = {
        {"open_at_2_ghz_and_1000_channels",
         "decode",
         L"open.tone",
         "open_rate=2000000000\nopen_channels=1000\nopen_bits=13\n",
         {4,
          {"[1] input_winamp.dll: in_testwav.dll: opened its output at 2000000000 Hz, 1000 "
           "channels, 13 bits, which no sound has; refused while decoding ITEM",
           failed_part_way}},
         {},
         ""},
        {"write_of_2_gib",
         "decode",
         L"write.tone",
         "write_len=2147483632\n",
         {4,
          {"[1] input_winamp.dll: in_testwav.dll: wrote 2147483632 bytes in one call, more than "
           "16 MiB; its playback was ended while decoding ITEM",
           failed_part_way}},
         {},
         ""},
        {"title_of_60000_bytes",
         "info",
         L"title.tone",
         "title_bytes=60000\n",
         {0, {title_cut}},
         {},
         "title: " + std::string(2048, 't')},
        // Past the 64 KiB the title's buffer has: the plug-in faults on the page after it.
        {"title_of_100000_bytes",
         "decode",
         L"title.tone",
         "title_bytes=100000\n",
         {9, {access_violation}},
         limit_outcome{3,
                       {"[1] input_winamp.dll: in_testwav.dll: exception 0xC0000005 while "
                        "reading the information of ITEM",
                        "corvidhall_host: the component could not open ITEM"}},
         ""},
        {"getdata_of_twice_the_asked_length",
         "decode",
         L"overrun.pull",
         "pull_overrun=1\n",
         {4,
          {"[1] input_winamp.dll: winampGetExtendedRead_getData failed.",
           "[1] input_winamp.dll: in_pull.dll: getData gave * bytes where * were asked while "
           "decoding ITEM",
           failed_part_way}},
         {},
         ""},
        // Refused at both of its opens, said once; Play then gives the item.
        {"direct_reading_at_2_ghz_and_1000_channels",
         "decode",
         L"wide.pull",
         "pull_rate=2000000000\npull_channels=1000\n",
         {0,
          {"[2] input_winamp.dll: in_pull.dll: answered 2000000000 Hz, 1000 channels, 16 bits to "
           "its direct reading's open, which no sound has; refused while opening ITEM"}},
         {},
         "format: 8000 Hz, 2 channels, 16-bit PCM"},
    };
    std::vector<limit_row> rows;
    for (const auto& c : cases)
        for (const bool isolation : {false, true}) {
            const limit_outcome& outcome = isolation && c.on ? *c.on : c.off;
            rows.push_back({c.label + (isolation ? "_isolation_on" : "_isolation_off"), c.command,
                            c.name, c.keys, isolation, outcome, c.out_line});
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, BeyondTheLimits, ::testing::ValuesIn(limit_rows()),
                         [](const ::testing::TestParamInfo<limit_row>& info) {
                             return info.param.label;
                         });

// With isolation off a plug-in's fault is the program's own, on whichever thread: the
// program removes the decode's temporary file, says so in one line and exits with 9, at
// once (without a handler, Wine would run its debugger first). A stack overflow leaves the
// handler little room: where the system ends the thread without reaching it (Wine 10 does),
// the decode fails as one that gives no more audio. Either way nothing is left behind.
TEST_F(BadInput, AFaultInTheProgramsProcessEndsItWithItsLineAndLeavesNothing) {
    const struct {
        const char* keys;
        const char* code;
        bool may_lose_the_thread;
    } rows[] = {
        {"crash=decode\n", "0xC0000005", false},  // on the decode thread, the output's file open
        {"crash=stack\n", "0xC00000FD", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        const std::wstring item = in_dir(L"fault.tone");
        write_file(item, std::string("signal=ramp\nrate=8000\nseconds=20\n") + row.keys);
        const std::vector<std::wstring> before = files();
        const run_result r = run({L"--isolation", L"off", L"decode", item, in_dir(L"out.wav")});
        if (row.may_lose_the_thread && r.rc == 4u) {
            EXPECT_NE(r.err.find("in_testwav.dll: gave no audio for 30 s while decoding"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.rc, 9u) << r.err;
            std::string line = access_violation;
            line.replace(line.find("0xC0000005"), 10, row.code);
            expect_lines(r.err, {line}, narrow(item));
        }
        EXPECT_EQ(files(), before) << "the run left a file behind";
        EXPECT_TRUE(staged_by(r).empty()) << "a staged copy was left behind";
    }
}

// ---- Through the DLL in this process ------------------------------------------------------

// A fresh copy of the component, loaded and handed the minimal host as a player does, with a
// plug-in folder of in_testwav.dll and in_pull.dll.
class InProcess : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"bad_input_" + std::to_wstring(GetCurrentProcessId()) +
                  L"_" + std::to_wstring(serial++);
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        plugins_ = folder_ + L"\\plugins";
        ASSERT_TRUE(CreateDirectoryW(plugins_.c_str(), nullptr));
        for (const wchar_t* name : {L"in_testwav.dll", L"in_pull.dll"})
            ASSERT_TRUE(CopyFileW((exe_folder() + L"\\testplugins\\" + name).c_str(),
                                  (plugins_ + L"\\" + name).c_str(), FALSE));
        module_ = LoadLibraryW(L"input_winamp.dll");
        ASSERT_NE(module_, nullptr);
        root_ = testsupport::component_root_of(module_, &host_);
        ASSERT_NE(root_, nullptr);
        for (host::service_node* n = root_->first_service(); n; n = n->next) {
            if (IsEqualGUID(n->cls, host::input_service_class)) input_node_ = n;
            if (IsEqualGUID(n->cls, host::startup_hooks_class))
                hooks_ = static_cast<host::startup_hooks*>(n->create());
        }
        ASSERT_TRUE(input_node_ && hooks_);
    }
    void TearDown() override {
        if (started_) hooks_->at_shutdown();
        if (module_) FreeLibrary(module_);
        remove_tree(folder_);
    }

    // Hands the component its stored block and starts it, as the player does at start-up.
    void start(const std::string& block) {
        root_->load_settings(block.data(), static_cast<unsigned>(block.size()));
        root_->set_services_ready(true);
        hooks_->at_startup();
        started_ = true;
    }

    host::input_service* new_decoder() {
        return static_cast<host::input_service*>(input_node_->create());
    }

    mh::host_api host_;
    HMODULE module_ = nullptr;
    host::component_root* root_ = nullptr;
    host::service_node* input_node_ = nullptr;
    host::startup_hooks* hooks_ = nullptr;
    bool started_ = false;
    std::wstring folder_, plugins_;
};

std::string record(const std::string& name, const std::string& data) {
    std::string r;
    for (const std::string* part : {&name, &data}) {
        const auto n = static_cast<std::uint32_t>(part->size());
        for (int i = 0; i < 4; ++i) r += static_cast<char>(n >> (8 * i));
        r += *part;
    }
    return r;
}

// ---- Stored settings that are damaged -----------------------------------------------------

// A block builds from the plug-in folder's UTF-8 path; the row says whether its plugin_path
// record must take effect and what direct_read must then be.
struct settings_row {
    std::string label;
    std::function<std::string(const std::string& folder)> block;
    bool folder_taken;
    bool direct_read;
};
void PrintTo(const settings_row& row, std::ostream* os) {
    *os << row.label;
}

class DamagedSettings : public InProcess, public ::testing::WithParamInterface<settings_row> {};

// The records read back from what the component stores now.
std::vector<std::pair<std::string, std::string>> records_of(const std::vector<std::uint8_t>& b) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    auto take = [&](std::string* s) {
        if (b.size() - at < 4) return false;
        const std::uint32_t n = u32(b, at);
        at += 4;
        if (b.size() - at < n) return false;
        s->assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        at += n;
        return true;
    };
    std::string name, data;
    while (at < b.size() && take(&name) && take(&data)) out.emplace_back(name, data);
    return out;
}

// No crash; the records that fit take effect and the damage after them is ignored; nothing
// goes to the console, neither while reading the block nor while the folder is scanned.
TEST_P(DamagedSettings, TakeWhatFitsAndReportNothing) {
    const std::string folder = narrow(plugins_);
    start(GetParam().block(folder));

    mh::memory_writer writer;
    root_->save_settings(&writer);
    const auto stored = records_of(writer.bytes);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].first, "plugin_path");
    EXPECT_EQ(stored[0].second, GetParam().folder_taken ? folder : std::string());
    EXPECT_EQ(stored[1].first, "direct_read");
    EXPECT_EQ(stored[1].second, std::string(1, GetParam().direct_read ? '\1' : '\0'));
    EXPECT_EQ(stored[2].first, "isolation");

    host::input_service* decoder = new_decoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->accepts_file("C:\\music\\a.twav", "twav"), GetParam().folder_taken);
    decoder->release();
    for (const mh::console_line& line : host_.console_lines())
        ADD_FAILURE() << "reported: " << line.message;
}

std::vector<settings_row> settings_rows() {
    const std::string off = record("direct_read", std::string(1, '\0'));
    auto path = [](const std::string& folder) { return record("plugin_path", folder); };
    auto whole = [=](const std::string& folder) { return path(folder) + off; };
    // Made when the row runs: the table itself is copied about.
    auto ten_mb = [] { return noise(10 * 1024 * 1024); };
    return {
        {"whole_block", whole, true, false},
        {"cut_inside_the_second_record",
         [=](const std::string& f) { return whole(f).substr(0, path(f).size() + 9); }, true, true},
        {"cut_inside_the_first_record",
         [=](const std::string& f) { return whole(f).substr(0, 19 + f.size() / 2); }, false, true},
        {"cut_to_a_part_of_a_length",
         [=](const std::string& f) { return path(f) + off.substr(0, 3); }, true, true},
        {"first_length_past_the_end",
         [=](const std::string& f) {
             std::string b = whole(f);
             b[15] = '\xFF';  // the folder's length, now about 4 GiB
             b[18] = '\x7F';
             return b;
         },
         false, true},
        {"over_long_record_after_a_good_one",
         [=](const std::string& f) {
             return path(f) + std::string("\x0B\0\0\0direct_read\xFF\xFF\xFF\xFF\0", 20);
         },
         true, true},
        {"over_long_name",
         [=](const std::string& f) {
             return path(f) +
                    "\xF0\xFF\xFF\xFF"
                    "ab";
         },
         true, true},
        {"random_bytes", [](const std::string&) { return noise(4096); }, false, true},
        {"random_bytes_after_a_good_record",
         [=](const std::string& f) { return path(f) + noise(4096); }, true, true},
        {"ten_mb_of_random_bytes_after_the_records",
         [=](const std::string& f) { return whole(f) + ten_mb(); }, true, false},
        {"ten_mb_record_of_another_name_first",
         [=](const std::string& f) { return record("old_cache", ten_mb()) + whole(f); }, true,
         false},
        {"records_of_empty_and_unknown_names",
         [=](const std::string& f) {
             return record("", "x") + record("plugin_path\0junk", f) +
                    record("Plugin_Path", "C:\\") + off;
         },
         true, false},
    };
}

// A record that fits is taken even when what it names cannot be a folder: a plug-in path of
// 10 MB is kept as given and stored again, and its scan finds nothing, without a word.
TEST_F(InProcess, TenMegabyteFolderIsKeptAndLoadsNothing) {
    const std::string folder(10 * 1024 * 1024, 'a');
    start(record("plugin_path", folder));
    mh::memory_writer writer;
    root_->save_settings(&writer);
    const auto stored = records_of(writer.bytes);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[0].second == folder) << stored[0].second.size() << " bytes stored";
    host::input_service* decoder = new_decoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(decoder->accepts_file("C:\\music\\a.twav", "twav"));
    decoder->release();
    EXPECT_TRUE(host_.console_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedSettings, ::testing::ValuesIn(settings_rows()),
                         [](const ::testing::TestParamInfo<settings_row>& info) {
                             return info.param.label;
                         });

// The host program's --isolation edit of a stored block, over blocks a settings file may
// hold: each isolation record (its name cut at a zero byte, as the component cuts names) is
// set where it stands, or one is added after the last record the component reads, ahead of
// a damaged or short tail; every other byte stays. The component then reads it as on.
TEST_F(InProcess, IsolationChoiceIsSetWhereTheComponentReadsIt) {
    const std::string zero(1, '\0'), on = record("isolation", "\1");
    const std::string path = record("plugin_path", narrow(plugins_));
    const std::string direct = record("direct_read", zero);
    const std::string cut_name("isolation\0old", 13);
    const std::string over_long("\x0B\0\0\0direct_read\xFF\xFF\xFF\xFF\0", 20);
    const struct {
        const char* label;
        std::string block, expected;
    } cases[] = {
        {"empty", "", on},
        {"folder_alone", path, path + on},
        {"between_others", path + record("isolation", zero) + direct, path + on + direct},
        {"longer_data", path + record("isolation", "\2junk") + direct, path + on + direct},
        {"empty_data", direct + record("isolation", ""), direct + on},
        {"each_of_two", record("isolation", zero) + path + record("isolation", zero),
         on + path + on},
        {"name_cut_at_a_zero", record(cut_name, zero) + path, record(cut_name, "\1") + path},
        {"names_alike", record("Isolation", zero) + record("isolation_", zero),
         record("Isolation", zero) + record("isolation_", zero) + on},
        {"before_a_damaged_record", path + over_long, path + on + over_long},
        {"before_a_short_tail", path + "\1\2\3", path + on + "\1\2\3"},
        {"short_block", "\1\2\3\4", on + "\1\2\3\4"},
        {"first_length_past_the_end", "\xFF\xFF\xFF\x7F" + path, on + "\xFF\xFF\xFF\x7F" + path},
    };
    const std::string off = record("isolation", zero);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bytes edited =
            app::with_setting_record(bytes(c.block.begin(), c.block.end()), "isolation", {1});
        EXPECT_EQ(text_of(edited), c.expected);

        root_->load_settings(off.data(), static_cast<unsigned>(off.size()));
        root_->load_settings(edited.data(), static_cast<unsigned>(edited.size()));
        mh::memory_writer writer;
        root_->save_settings(&writer);
        const auto stored = records_of(writer.bytes);
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(stored[2], std::make_pair(std::string("isolation"), std::string("\1")));
    }
}

// ---- An item deleted after it was opened --------------------------------------------------

struct deleted_row {
    std::string label;
    std::string name;  // UTF-8, in the test folder
    bool staged;
};
void PrintTo(const deleted_row& row, std::ostream* os) {
    *os << row.label;
}

class DeletedAfterOpen : public InProcess, public ::testing::WithParamInterface<deleted_row> {};

// Once open, a decoder no longer needs the item's file: the plug-ins read it at open (Play
// or direct reading's open), and a staged link or copy stays until the decoder goes. So the
// item can be deleted and still comes whole, sample for sample; the staged folder goes
// with the decoder.
TEST_P(DeletedAfterOpen, StillGivesTheWholeItem) {
    start(record("plugin_path", narrow(plugins_)));
    const bytes source = make_pcm16_wav(8000, 2, 20000);
    const std::wstring item = folder_ + L"\\" + widen(GetParam().name);
    write_file(item, source.data(), source.size());
    const wav expected = parse_wav(source);

    host::input_service* decoder = new_decoder();
    ASSERT_NE(decoder, nullptr);
    const std::string path = narrow(item);
    const char* extension = std::strrchr(path.c_str(), '.') + 1;
    mh::item_info info(path.c_str());
    ASSERT_TRUE(decoder->accepts_file(path.c_str(), extension));
    ASSERT_TRUE(decoder->open(nullptr, &info,
                              host::input_service::open_info | host::input_service::open_decode));
    EXPECT_EQ(!staged_by(GetCurrentProcessId()).empty(), GetParam().staged);
    ASSERT_TRUE(DeleteFileW(item.c_str())) << "error " << GetLastError();

    mh::sample_block block;
    size_t sample = 0, wrong = 0;
    while (decoder->decode_chunk(&block) > 0) {
        ASSERT_EQ(block.channels(), 2u);
        ASSERT_EQ(block.sample_rate(), 8000u);
        const size_t n = size_t{block.sample_count()} * 2;
        for (size_t i = 0; i < n && sample + i < expected.data.size() / 2; ++i) {
            const auto v = static_cast<std::int16_t>(u16(expected.data, (sample + i) * 2));
            if (block.sample_buffer()[i] != v / 32768.0) ++wrong;
        }
        sample += n;
    }
    EXPECT_EQ(sample, expected.data.size() / 2);
    EXPECT_EQ(wrong, 0u);
    decoder->release();
    EXPECT_TRUE(staged_by(GetCurrentProcessId()).empty()) << "a staged copy was left behind";
    EXPECT_TRUE(host_.console_lines().empty());
}

// "\xE6\x9B\xB2\xE5\x90\x8D": a name outside the ANSI code page, so the item is staged.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeletedAfterOpen,
    ::testing::Values(deleted_row{"in_place_played", "item.twav", false},
                      deleted_row{"in_place_read_directly", "item.pull", false},
                      deleted_row{"staged_played", "\xE6\x9B\xB2\xE5\x90\x8D.twav", true},
                      deleted_row{"staged_read_directly", "\xE6\x9B\xB2\xE5\x90\x8D.pull", true}),
    [](const ::testing::TestParamInfo<deleted_row>& info) { return info.param.label; });

// ---- A plug-in folder that still loads what it can ----------------------------------------

struct folder_row {
    std::string label;
    std::function<void(const std::wstring& folder)> arrange;  // the folder the block names
    std::string counts;                                       // the plugins command's count line
    DWORD decode_rc;                                          // of a good .twav item
};
void PrintTo(const folder_row& row, std::ostream* os) {
    *os << row.label;
}

class PluginFolder : public HostProgram, public ::testing::WithParamInterface<folder_row> {
protected:
    void TearDown() override {
        remove_tree(folder_);
        HostProgram::TearDown();
    }
    std::wstring folder_;
};

// The entry of the plugins command's list that holds "file: NAME", with its newlines.
std::string entry_of(const std::string& out, const std::string& file) {
    const size_t at = out.find("\nfile: " + file + "\n");
    if (at == std::string::npos) return std::string();
    const size_t blank = out.rfind("\n\n", at);
    const size_t begin = blank == std::string::npos ? 0 : blank + 2;
    const size_t end = out.find("\n\n", at + 1);
    return out.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// The folder reaches the component as the player hands it over, in the stored block; the
// program must list what loaded and, with why, what did not, and play what it can.
TEST_P(PluginFolder, LoadsWhatItCanAndListsTheRest) {
    folder_ = dir_ + L".plugins";
    GetParam().arrange(folder_);
    write_file(settings_, record("plugin_path", narrow(folder_)));
    const bytes source = make_pcm16_wav(8000, 2, 4000);
    write_file(in_dir(L"good.twav"), source.data(), source.size());

    run_result r = run_raw({L"--settings", settings_, L"plugins"});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("plug-in folder: " + narrow(folder_) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(GetParam().counts + "\n"), std::string::npos) << r.out;
    for (const std::wstring& name : names_in(folder_, L"in_*.dll")) {
        const std::string entry = entry_of(r.out, narrow(name));
        EXPECT_FALSE(entry.empty()) << narrow(name) << " not listed";
        const char* why = name == L"in_testwav.dll" ? "name: Test WAV decoder\n"
                          : name == L"in_pe64.dll"
                              ? "not loaded: 64-bit DLL\n"
                              : "not loaded: not a 32-bit Windows DLL (error 193)\n";
        EXPECT_NE(entry.find(why), std::string::npos) << narrow(name) << ":\n" << entry;
    }

    r = run_raw({L"--settings", settings_, L"decode", in_dir(L"good.twav"), in_dir(L"out.wav")});
    EXPECT_EQ(r.rc, GetParam().decode_rc) << r.err;
    bytes out;
    if (GetParam().decode_rc == 0) {
        ASSERT_TRUE(read_file(in_dir(L"out.wav"), &out));
        EXPECT_TRUE(parse_wav(out).data == parse_wav(source).data);
    } else {
        EXPECT_NE(r.err.find("no loaded plug-in claims the extension 'twav'"), std::string::npos)
            << r.err;
        EXPECT_FALSE(read_file(in_dir(L"out.wav"), &out));
    }
}

// From bin/testplugins, or from bin/testplugins-broken for a module that does not load.
void copy_test_plugin(const std::wstring& folder, const wchar_t* name,
                      const wchar_t* from = L"testplugins") {
    ASSERT_TRUE(CopyFileW((exe_folder() + L"\\" + from + L"\\" + name).c_str(),
                          (folder + L"\\" + name).c_str(), FALSE));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PluginFolder,
    ::testing::Values(
        folder_row{"missing", [](const std::wstring&) {}, "plug-ins: 0 loaded, 0 not loaded", 3},
        folder_row{"a_file", [](const std::wstring& f) { write_file(f, "not a folder"); },
                   "plug-ins: 0 loaded, 0 not loaded", 3},
        // 500 files named like plug-ins that are not modules, and a 64-bit DLL, beside one
        // good plug-in.
        folder_row{"many_non_modules_and_a_64_bit_dll",
                   [](const std::wstring& f) {
                       ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
                       copy_test_plugin(f, L"in_testwav.dll");
                       copy_test_plugin(f, L"in_pe64.dll", L"testplugins-broken");
                       for (int i = 0; i < 500; ++i)
                           write_file(f + L"\\in_junk" + std::to_wstring(i) + L".dll",
                                      noise(64 + i));
                   },
                   "plug-ins: 1 loaded, 501 not loaded", 0}),
    [](const ::testing::TestParamInfo<folder_row>& info) { return info.param.label; });

}  // namespace
