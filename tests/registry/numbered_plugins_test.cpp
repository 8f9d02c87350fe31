// A folder of many plug-ins made from one module copied under numbered names
// (numbered_plugins.h), scanned by the registry in this process and in plug-in hosts.
#include "numbered_plugins.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component_test_host.h"
#include "input_winamp.h"
#include "plugin_files.h"
#include "setting.h"
#include "tone_signal.h"
#include "utf8_buffer.h"

namespace {

using wa::inputWinamp;

class NumberedPlugins : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        wa::plugin_path().set("");
        wa::isolation().set(GetParam());
    }
    void TearDown() override {
        if (inputWinamp* registry = inputWinamp::get_instance()) registry->shutdown();
        inputWinamp::destroy_instance();
        inputWinamp::allow_new_instance_for_testing();
        wa::isolation().set(true);
    }

    testsupport::component_test_host host_;
    tp::scratch_dir scratch_;
};

INSTANTIATE_TEST_SUITE_P(Isolation, NumberedPlugins, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "on" : "off";
                         });

// Each copy claims the extension its own file name gives, and no other copy's: the row of
// each says so, and an item of each extension is chosen for that copy and played whole,
// sample for sample. The items differ in length, so that one played by the wrong copy or
// from another's item shows.
TEST_P(NumberedPlugins, EachCopyClaimsTheExtensionOfItsNameAndPlaysIt) {
    constexpr unsigned count = 12;
    const std::wstring dir = scratch_.subdir("numbered");
    ASSERT_EQ(testsupport::copy_numbered_plugins(dir, count).size(), count);
    wa::plugin_path().set(tp::narrow(dir).c_str());
    inputWinamp* registry = inputWinamp::get_instance();
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(registry->get_count(), count);
    EXPECT_EQ(registry->get_failure_count(), 0u);

    for (unsigned i = 0; i < count; ++i) {
        const std::string ext = testsupport::numbered_extension(i + 1);
        SCOPED_TRACE(ext);
        host::utf8_buffer file, extensions, description;
        ASSERT_TRUE(registry->get_file_name(i, &file));
        ASSERT_TRUE(registry->get_extensions(i, &extensions));
        ASSERT_TRUE(registry->get_description(i, &description));
        EXPECT_EQ(std::string(file.text()), "in_" + ext + ".dll");
        EXPECT_EQ(std::string(extensions.text()), ext);
        EXPECT_EQ(std::string(description.text()), "Test tone decoder (" + ext + ")");
    }

    for (unsigned n = 1; n <= count; ++n) {
        const std::string ext = testsupport::numbered_extension(n);
        SCOPED_TRACE(ext);
        const std::uint32_t frames = 800 + 10 * n;
        const std::string path = scratch_.write(
            "item." + ext,
            "signal=ramp\nrate=8000\nchannels=2\nframes=" + std::to_string(frames) + "\n");
        wa::item_choice choice = registry->choose(path.c_str(), true);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice.model().file_name, "in_" + ext + ".dll");
        std::unique_ptr<wa::decoder_session> session =
            registry->open_session(choice, path.c_str(), path, 0);
        ASSERT_NE(session, nullptr);
        std::vector<std::uint8_t> got;
        const void* data = nullptr;
        int bytes = 0, rate = 0, bits = 0, channels = 0;
        while (session->get_pcm(&data, &bytes, &rate, &bits, &channels) > 0) {
            EXPECT_EQ(rate, 8000);
            EXPECT_EQ(bits, 16);
            EXPECT_EQ(channels, 2);
            const auto* at = static_cast<const std::uint8_t*>(data);
            got.insert(got.end(), at, at + bytes);
        }
        session.reset();
        std::vector<std::uint8_t> expected(frames * 2 * 2);
        for (std::uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                tone_put(&expected[(f * 2 + c) * 2], tone_sample(f, c, 16, 2), 16);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the samples differ";
    }
}

}  // namespace
