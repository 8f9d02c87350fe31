// Bad input through the real DLL and the host program, as tables whose rows say what each
// input must give: a clear error (its exit code and one line, nothing written, nothing
// left); the item played correctly; stored settings that do not crash, take effect where
// their records fit and report nothing; a plug-in folder that still loads what it can.
// Elsewhere already: missing items, an unclaimed extension and a missing output folder
// (HostProgramFailure in host_program_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_program_fixture.h"
#include "loopback_http_server.h"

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
        for (const wchar_t* name : {L"in_testwav.dll", L"in_pull.dll"})
            ASSERT_TRUE(CopyFileW((bin_ + L"\\testplugins\\" + name).c_str(),
                                  (plugins_ + L"\\" + name).c_str(), FALSE));
        ASSERT_TRUE(server_.running());
    }
    void TearDown() override {
        remove_tree(plugins_);
        DeleteFileW(settings_.c_str());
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
        EXPECT_TRUE(staged_by(r.process_id).empty()) << "a staged copy was left behind";
    }
};

// ---- A clear error ------------------------------------------------------------------------

struct error_row {
    const char* label;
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
    static error_row file(const char* label, const char* command, const wchar_t* name,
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
    const run_result r = run(args);
    expect_clear_error(r, GetParam().rc, GetParam().message, before);
}

resource answer(std::string body, int status = 200) {
    resource r;
    r.body = std::move(body);
    r.status = status;
    return r;
}

std::vector<error_row> error_rows() {
    const std::string wav = text_of(good_wav);
    std::string mp3_wav = wav;
    mp3_wav[20] = 0x55;                             // the fmt chunk's format tag: not PCM
    const std::string cut_wav = wav.substr(0, 30);  // inside the fmt chunk
    const std::string cut_tone = "signal=ramp\nrate=8000\nchann";  // inside a key
    const char* const no_open = "could not open";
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
    return {
        ClearError::file("empty_wav", "decode", L"empty.twav", "", 3, no_open),
        ClearError::file("empty_tone", "decode", L"empty.tone", "", 3, no_open),
        ClearError::file("empty_item_described", "info", L"empty.twav", "", 8,
                         "no information from the plug-in"),
        ClearError::file("truncated_wav", "decode", L"cut.twav", cut_wav, 3, no_open),
        ClearError::file("truncated_tone", "decode", L"cut.tone", cut_tone, 3, no_open),
        ClearError::file("corrupted_wav", "decode", L"mp3.twav", mp3_wav, 3, no_open),
        ClearError::file("corrupted_tone", "decode", L"noise.tone", noise(2000), 3, no_open),
        // The direct reader refuses them too, and so does Play after it.
        ClearError::file("truncated_wav_read_directly", "decode", L"cut.pull", cut_wav, 3, no_open),
        ClearError::file("corrupted_tone_read_directly", "decode", L"noise.pull", noise(2000), 3,
                         no_open),
        {"folder_named_like_an_item",
         [](BadInput& t) {
             CreateDirectoryW(t.in_dir(L"folder.twav").c_str(), nullptr);
             return std::vector<std::wstring>{L"decode", t.in_dir(L"folder.twav"),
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
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, ClearError, ::testing::ValuesIn(error_rows()),
                         [](const ::testing::TestParamInfo<error_row>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
