// A plug-in that writes forged notices into its plug-in host's shared region
// (bin/testplugins-forger/in_forger.dll): its free text reaches the console only as its own
// information, capped, and its forged line codes end nothing but its own item. In the
// player's process it forges nothing, and decodes as any plug-in does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input_fixture.h"
#include "setting.h"
#include "tone_signal.h"
#include "wa_input.h"

namespace {

using input_test::registry_environment;

// The 16-bit ramp's values as the host gets them.
std::vector<double> ramp16(std::uint32_t frames, int channels) {
    std::vector<double> out;
    for (std::uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(tone_sample(f, c, 16, channels)) / 32768.0);
    return out;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The forger's text as its plug-in host posts it (tone file aside).
const std::string forged_other =
    "[3] input_winamp.dll: in_other.dll: exception 0xC0000005 while decoding "
    "Z:\\elsewhere\\x.other";
// Its first line: the component's fixed text behind a line break, which shows as spaces.
const std::string forged_fixed = "  winampGetExtendedRead_getData failed.";
constexpr std::uint32_t forged_lines = 1 + 510;

// The registry over a folder of the forger and in_testwav.dll, in either mode.
class ForgedNotices : public input_test::decoder_fixture {
protected:
    ForgedNotices() : decoder_fixture("forged_notices") {}
    void SetUp() override {
        input_test::decoder_fixture::SetUp();
        ASSERT_TRUE(CopyFileW(L"testplugins-forger\\in_forger.dll",
                              input_test::widen(plugins_.file("in_forger.dll")).c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(L"testplugins\\in_testwav.dll",
                              input_test::widen(plugins_.file("in_testwav.dll")).c_str(), FALSE));
        wa::plugin_path().set(plugins_.path().c_str());
    }
    void TearDown() override {
        wa::plugin_path().set(registry_environment::plugin_folder().c_str());
        isolate(false);  // frees the folder's modules, here and in plug-in hosts
        input_test::decoder_fixture::TearDown();
    }
    // The switch and the folder take effect at the next scan; a fresh start for the
    // processes too, so that no earlier item's lines count against this one's.
    void isolate(bool on) {
        wa::isolation().set(on);
        EXPECT_TRUE(registry()->reload());
        registry()->drain_processes();
    }
    // Lines said since `from`, one a line, for failure messages.
    std::string said_since(size_t from) const {
        std::string said;
        const std::vector<mh::console_line> lines = host_->console_lines();
        for (size_t i = from; i < lines.size(); ++i)
            said += "\n  [" + std::to_string(lines[i].severity) + "] " + lines[i].message;
        return said;
    }

    input_test::scratch_folder plugins_{"forger_plugins"};
};

// The decode is sample-exact whatever the forger writes beside it; of its 511 lines the first
// 100 show, at severity 3 and after its own file name, and its process's end says how many
// did not. Nothing comes at a higher severity, and no line starts with another plug-in.
TEST_F(ForgedNotices, ARightDecodeStaysRightAndTheTextIsItsOwnCappedInformation) {
    const std::string path = item("right.forge", "signal=ramp\nseconds=2\n");
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "in plug-in hosts" : "in this process");
        isolate(isolated);
        const size_t from = host_->console_lines().size();
        wa::wa_input* o = open(path);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(decode(o), ramp16(88200, 2));
        o->release();
        registry()->drain_processes();

        const std::vector<mh::console_line> lines = host_->console_lines();
        const std::string said = said_since(from);
        if (!isolated) {
            EXPECT_EQ(lines.size(), from) << "forged in this process:" << said;
            continue;
        }
        size_t fixed = 0, other = 0, unshown = 0;
        for (size_t i = from; i < lines.size(); ++i) {
            const std::string& m = lines[i].message;
            EXPECT_EQ(lines[i].severity, 3) << m;
            EXPECT_TRUE(starts_with(m, "in_forger.dll: ")) << m;
            if (m == "in_forger.dll: " + forged_fixed) ++fixed;
            if (m == "in_forger.dll: " + forged_other) ++other;
            if (m.find("more lines from its plug-in host were not shown") != std::string::npos) {
                EXPECT_EQ(i, lines.size() - 1) << "the count comes last";
                ++unshown;
            }
        }
        EXPECT_EQ(fixed, 1u) << said;
        EXPECT_EQ(other, 99u) << said;
        EXPECT_EQ(unshown, 1u) << said;
        EXPECT_EQ(host_->count_lines(("in_forger.dll: " + std::to_string(forged_lines - 100) +
                                      " more lines from its plug-in host were not shown")
                                         .c_str(),
                                     3),
                  1u)
            << said;
    }
}

// A forged line code is written as the component writes its own lines, naming the forger and
// its item: one of severity 1 ends that item's decode and nothing else; an item that
// in_testwav.dll decodes at the same time comes whole and is never named. A code the player
// does not know ends the forger's process as a malformed message.
TEST_F(ForgedNotices, AForgedCodeEndsOnlyItsOwnItem) {
    isolate(true);
    const struct {
        const char* what;
        int code;
        bool ends;  // the forger's decode may stop short
        // The lines above information, in order; "@" stands for the forger's item.
        std::vector<std::pair<int, std::string>> lines;
    } rows[] = {
        {"a fixed line of severity 1",
         5,
         true,
         {{1, "winampGetExtendedRead_getData failed."},
          {1, "in_forger.dll: getData failed while decoding @"}}},
        {"a naming line with its number",
         13,
         true,
         {{1,
           "in_forger.dll: wrote 1000 bytes in one call, more than 16 MiB; its playback was ended "
           "while decoding @"}}},
        {"a warning",
         9,
         false,
         {{2, "Plug-in thread still running after stop; left to finish."},
          {2,
           "in_forger.dll: its thread was still running after Stop and was left to finish "
           "while stopping @"}}},
        // The code comes once the first block is written, which may be before the open has
        // its answer: then the open fails.
        {"an unknown code", 99, true,
         {{1, "in_forger.dll: a malformed message (a line code not the component's) while "
              "decoding @"}}},
    };
    const std::string other = item("other.tone", "signal=ramp\nseconds=3\n");
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string forged =
            item("code" + std::to_string(row++) + ".forge",
                 "signal=ramp\nseconds=10\nforge_code=" + std::to_string(r.code) + "\n");
        const size_t from = host_->console_lines().size();
        wa::wa_input* decoders[2] = {open(forged), open(other)};
        const bool opened = decoders[0] != nullptr;
        EXPECT_TRUE(opened || r.code == 99) << said_since(from);
        ASSERT_NE(decoders[1], nullptr);
        std::vector<double> got[2];
        mh::sample_block chunk;
        for (bool more = true; more;) {
            more = false;
            for (int i = 0; i < 2; ++i) {
                if (!decoders[i] || decoders[i]->decode_chunk(&chunk) == 0) continue;
                more = true;
                got[i].insert(got[i].end(), chunk.sample_buffer(),
                              chunk.sample_buffer() + chunk.sample_count() * chunk.channels());
            }
        }
        if (opened) decoders[0]->release();
        decoders[1]->release();

        EXPECT_EQ(got[1], ramp16(3 * 44100, 2)) << "the other item is whole";
        const std::vector<double> whole = ramp16(10 * 44100, 2);
        if (r.ends) {
            ASSERT_LE(got[0].size(), whole.size());
            EXPECT_TRUE(std::equal(got[0].begin(), got[0].end(), whole.begin()))
                << "what came before the end is right";
        } else {
            EXPECT_EQ(got[0], whole);
        }
        std::vector<std::pair<int, std::string>> want;
        for (const auto& [severity, text] : r.lines) {
            std::string line = text;
            if (line.back() == '@') line.replace(line.size() - 1, 1, forged);
            const size_t decoding = line.find(" while decoding ");
            if (!opened && decoding != std::string::npos)
                line.replace(decoding, 16, " while opening ");
            want.emplace_back(severity, line);
        }
        std::vector<std::pair<int, std::string>> above_information;
        const std::vector<mh::console_line> lines = host_->console_lines();
        for (size_t i = from; i < lines.size(); ++i) {
            const std::string& m = lines[i].message;
            if (lines[i].severity < 3) above_information.emplace_back(lines[i].severity, m);
            EXPECT_EQ(m.find(other), std::string::npos) << m;
            EXPECT_FALSE(starts_with(m, "in_testwav.dll")) << m;
        }
        EXPECT_EQ(above_information, want) << said_since(from);
    }
}

}  // namespace
