// The decoder object with plug-ins in plug-in host processes of their own: the same samples
// as in this process on both paths, several items through one plug-in at once, and nothing
// of a playback decoded here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "setting.h"
#include "wa_input.h"

namespace {

using input_test::registry_environment;

class Isolated : public input_test::host_fixture {
protected:
    void SetUp() override {
        input_test::host_fixture::SetUp();
        isolate(true);
    }
    void TearDown() override {
        isolate(false);
        wa::direct_read().set(true);
        input_test::host_fixture::TearDown();
    }
    // The switch takes effect at the next scan.
    void isolate(bool on) {
        wa::isolation().set(on);
        EXPECT_TRUE(registry()->reload());
    }
    std::string item(const std::string& name, const std::string& body) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(input_test::write_file(path, body));
        return path;
    }
    wa::wa_input* open(const std::string& path) {
        mh::item_info info(path.c_str());
        auto* o = new wa::wa_input(registry());
        if (o->open(nullptr, &info, host::input_service::open_info | 2u)) return o;
        o->release();
        return nullptr;
    }
    static std::vector<double> decode(wa::wa_input* o, size_t limit = SIZE_MAX) {
        std::vector<double> all;
        mh::sample_block chunk;
        while (all.size() < limit) {
            if (o->decode_chunk(&chunk) == 0) break;
            all.insert(all.end(), chunk.sample_buffer(),
                       chunk.sample_buffer() + chunk.sample_count() * chunk.channels());
        }
        if (all.size() > limit) all.resize(limit);
        return all;
    }
    // The whole item, and part of it, a seek and the rest.
    std::vector<double> whole_and_sought(const std::string& path, int channels, int rate) {
        wa::wa_input* o = open(path);
        EXPECT_NE(o, nullptr);
        if (!o) return {};
        std::vector<double> got = decode(o);
        o->release();
        o = open(path);
        EXPECT_NE(o, nullptr);
        if (!o) return got;
        std::vector<double> part = decode(o, 999 * static_cast<size_t>(channels));
        EXPECT_TRUE(o->seek(12345.4 / rate));
        std::vector<double> rest = decode(o);
        o->release();
        got.insert(got.end(), part.begin(), part.end());
        got.insert(got.end(), rest.begin(), rest.end());
        return got;
    }

    input_test::scratch_folder dir_{"isolated"};
};

TEST_F(Isolated, GivesTheSamplesOfThisProcessOnBothPaths) {
    const struct {
        const char* extension;
        int bits, channels, rate;
        bool direct;
    } cases[] = {{"tone", 16, 2, 44100, false}, {"tone", 24, 6, 48000, false},
                 {"pull", 8, 1, 8000, true},    {"pull", 16, 2, 44100, true},
                 {"pull", 24, 3, 96000, true},  {"pullw", 32, 8, 32000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << c.bits << " bits, "
                                        << c.channels << " channels, " << c.rate << " Hz");
        const std::string path =
            item(std::string("same.") + c.extension,
                 "signal=ramp\nframes=40011\nbits=" + std::to_string(c.bits) + "\nchannels=" +
                     std::to_string(c.channels) + "\nrate=" + std::to_string(c.rate) +
                     "\npull_depth=honour\n");
        isolate(false);
        const std::vector<double> here = whole_and_sought(path, c.channels, c.rate);
        isolate(true);
        const std::vector<double> there = whole_and_sought(path, c.channels, c.rate);
        EXPECT_EQ(here.size(), (40011u + 999u + 40011u - 12345u) * c.channels);
        EXPECT_EQ(there, here);
        EXPECT_EQ(registry_environment::pull_log("in_pull.dll"), nullptr)
            << "no plug-in is loaded in this process";
    }
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

// Each playback has a plug-in of its own, so one plug-in plays eight items at once through
// Play, where in this process a second would be refused; ending one disturbs no other.
TEST_F(Isolated, EightItemsPlayThroughOnePluginAtOnce) {
    wa::direct_read().set(false);
    std::vector<wa::wa_input*> decoders;
    std::vector<std::vector<double>> got(8), want(8);
    for (int i = 0; i < 8; ++i) {
        const std::string path = item("eight" + std::to_string(i) + ".pull",
                                      "signal=ramp\nframes=" + std::to_string(30000 + 1000 * i) +
                                          "\nchannels=" + std::to_string(1 + i % 3) + "\n");
        decoders.push_back(open(path));
        ASSERT_NE(decoders.back(), nullptr) << i;
        EXPECT_TRUE(input_test::plays(decoders.back()));
    }
    isolate(false);
    for (int i = 0; i < 8; ++i) {
        wa::wa_input* here = open(dir_.file("eight" + std::to_string(i) + ".pull"));
        ASSERT_NE(here, nullptr);
        want[i] = decode(here);
        here->release();
    }
    EXPECT_EQ(host_->count_lines("Plugin is using."), 0u);
    mh::sample_block chunk;
    for (int round = 0, left = 8; left > 0; ++round) {
        left = 0;
        for (int i = 0; i < 8; ++i) {
            if (!decoders[i]) continue;
            if (i == 5 && round == 2) {  // ended half-way; the others go on
                decoders[i]->release();
                decoders[i] = nullptr;
                continue;
            }
            if (decoders[i]->decode_chunk(&chunk) == 0) continue;
            ++left;
            got[i].insert(got[i].end(), chunk.sample_buffer(),
                          chunk.sample_buffer() + chunk.sample_count() * chunk.channels());
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (i == 5) continue;
        EXPECT_EQ(got[i], want[i]) << i;
        decoders[i]->release();
    }
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

}  // namespace
