// The host program's WAV writing: the conversion of doubles to 16-, 24- and 32-bit PCM and
// float (a table of edge values for each width, the SSE2 converters against the plain ones
// bit for bit, and 16-bit against the rounding older builds used), the block peak, the
// WAVE_FORMAT_EXTENSIBLE header, the pad byte of an odd data chunk, and decode --bits and
// info's continuation lines through the real program.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "console_text.h"
#include "host_program_fixture.h"
#include "options.h"
#include "sample_convert.h"
#include "stored_settings.h"
#include "wav_format.h"
#include "wav_output.h"

namespace {

using namespace hp;
using app::wav_kind;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

unsigned bits_of(wav_kind kind) {
    return app::bytes_per_sample(kind) * 8;
}

// The signed value of sample i of an n-bit PCM buffer.
std::int64_t sample_at(const bytes& out, size_t i, unsigned width) {
    std::uint32_t u = 0;
    for (unsigned b = 0; b < width; ++b)
        u |= static_cast<std::uint32_t>(out[i * width + b]) << (8 * b);
    const unsigned shift = 32 - 8 * width;
    return static_cast<std::int32_t>(u << shift) >> shift;
}

bytes convert(app::sample_converter c, wav_kind kind, const std::vector<double>& in) {
    bytes out(in.size() * app::bytes_per_sample(kind));
    c(in.data(), in.size(), out.data());
    return out;
}

struct edge_case {
    double x;
    std::int64_t expected;
};

// For n bits, in sample units S = 2^(n-1): the full scale, just beyond it, both sides of
// the clamp bounds -S and S - 1, ties of both parities (at 0 and at the ends), NaN and
// infinities.
std::vector<edge_case> edge_cases(unsigned bits) {
    const double s = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const auto top = static_cast<std::int64_t>(s) - 1, bottom = -static_cast<std::int64_t>(s);
    const double eps = std::numeric_limits<double>::epsilon();
    auto units = [s](double v) { return v / s; };
    return {
        {1.0, top},
        {-1.0, bottom},
        {1.0 + eps, top},
        {-(1.0 + eps), bottom},
        {units(s - 1), top},            // inside, on the bound
        {units(s - 1.25), top},         // inside, rounds to it
        {units(s - 0.75), top},         // outside, clamped
        {units(s - 0.5), top},          // a tie whose even side is beyond the bound
        {units(-s - 0.25), bottom},     // outside below
        {units(-s + 0.25), bottom},     // inside, rounds to the bound
        {units(s - 1.5), top - 1},      // tie: S - 2 is even
        {units(s - 2.5), top - 1},      // tie: S - 2 is even
        {units(-s + 0.5), bottom},      // tie: -S is even
        {units(-s + 1.5), bottom + 2},  // tie: -S + 2 is even
        {units(0.5), 0},
        {units(1.5), 2},
        {units(2.5), 2},
        {units(-0.5), 0},
        {units(-1.5), -2},
        {units(-2.5), -2},
        {units(1.0), 1},
        {units(-1.0), -1},
        {units(0.4999999), 0},
        {0.0, 0},
        {-0.0, 0},
        {1e-310, 0},  // subnormal
        {nan_value, 0},
        {-nan_value, 0},
        {inf, top},
        {-inf, bottom},
        {1e300, top},
        {-1e300, bottom},
    };
}

class PcmConversion : public ::testing::TestWithParam<wav_kind> {};

// Every value alone (the scalar ends) and all together (the vector steps), through the
// plain and the SSE2 converter.
TEST_P(PcmConversion, EdgeValuesClampRoundToEvenAndWriteNanAsZero) {
    const wav_kind kind = GetParam();
    const unsigned width = app::bytes_per_sample(kind);
    const std::vector<edge_case> cases = edge_cases(bits_of(kind));
    std::vector<double> all;
    for (const edge_case& c : cases) all.push_back(c.x);
    for (auto* c : {app::plain_converter(kind), app::sse2_converter(kind)}) {
        const bool sse2 = c == app::sse2_converter(kind);
        const bytes together = convert(c, kind, all);
        for (size_t i = 0; i < cases.size(); ++i) {
            const bytes alone = convert(c, kind, {cases[i].x});
            EXPECT_EQ(sample_at(alone, 0, width), cases[i].expected)
                << (sse2 ? "sse2 " : "plain ") << bits_of(kind) << "-bit, case " << i << ": "
                << cases[i].x;
            EXPECT_EQ(sample_at(together, i, width), cases[i].expected)
                << (sse2 ? "sse2 " : "plain ") << bits_of(kind) << "-bit, case " << i
                << " in a run";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, PcmConversion,
                         ::testing::Values(wav_kind::pcm16, wav_kind::pcm24, wav_kind::pcm32));

// Random doubles, with edge values mixed in, for one width: mostly in [-1.25, 1.25], some
// exact ties in that width's sample units, some beyond any range.
std::vector<double> random_samples(std::mt19937& rng, size_t n, unsigned bits) {
    std::uniform_real_distribution<double> level(-1.25, 1.25);
    std::uniform_int_distribution<int> pick(0, 15);
    const double s = std::ldexp(1.0, static_cast<int>(bits) - 1);
    std::vector<double> v(n);
    for (double& x : v) {
        switch (pick(rng)) {
            case 0:
                x = (std::floor(level(rng) * s) + 0.5) / s;
                break;
            case 1: {
                const double specials[] = {nan_value, inf,           -inf,          -0.0,
                                           1e-310,    1e300,         -1e300,        1.0,
                                           -1.0,      (s - 0.5) / s, (-s - 0.5) / s};
                x = specials[std::uniform_int_distribution<size_t>(0, 10)(rng)];
                break;
            }
            default:
                x = level(rng);
        }
    }
    return v;
}

class Sse2Conversion : public ::testing::TestWithParam<wav_kind> {};

// Lengths around every step size, at every alignment of input and output, and one long
// run; the bytes after the output stay untouched.
TEST_P(Sse2Conversion, GivesThePlainConvertersBytesAndWritesNoFurther) {
    const wav_kind kind = GetParam();
    const unsigned width = app::bytes_per_sample(kind);
    std::mt19937 rng(20240611u + width);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    lengths.push_back(8192 * 2 + 3);
    for (size_t n : lengths) {
        for (size_t offset = 0; offset < 4; ++offset) {
            std::vector<double> in = random_samples(rng, n + offset, bits_of(kind));
            const double* from = in.data() + offset;
            bytes want(n * width + 16, 0xCD), got(n * width + 16 + offset, 0xCD);
            app::plain_converter(kind)(from, n, want.data());
            app::sse2_converter(kind)(from, n, got.data() + offset);
            got.erase(got.begin(), got.begin() + static_cast<long>(offset));
            ASSERT_EQ(got, want) << bits_of(kind) << "-bit, " << n << " samples, offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Sse2Conversion,
                         ::testing::Values(wav_kind::pcm16, wav_kind::pcm24, wav_kind::pcm32,
                                           wav_kind::float32));

// Older builds rounded first and clamped after; for everything but NaN (which came out as
// -32768 and is 0 now) the 16-bit samples are the same.
TEST(Pcm16Conversion, MatchesTheOlderRoundingForEveryNumber) {
    std::mt19937 rng(16u);
    std::vector<double> in = random_samples(rng, 100000, 16);
    for (double& x : in)
        if (std::isnan(x)) x = 0.5;
    const bytes out = convert(app::sse2_converter(wav_kind::pcm16), wav_kind::pcm16, in);
    for (size_t i = 0; i < in.size(); ++i) {
        double v = std::nearbyint(in[i] * 32768.0);
        v = std::min(32767.0, std::max(-32768.0, v));
        ASSERT_EQ(sample_at(out, i, 2), static_cast<std::int64_t>(v)) << in[i];
    }
}

// A plug-in on the same thread may leave another rounding mode behind: the conversion still
// rounds to nearest, and the caller's mode is there again afterwards.
TEST(Pcm16Conversion, RoundsToNearestWhateverModeTheThreadIsIn) {
    const unsigned saved = _mm_getcsr();
    const unsigned toward_zero = (saved & ~0x6000u) | 0x6000u;
    _mm_setcsr(toward_zero);
    const bytes out = convert(app::sse2_converter(wav_kind::pcm16), wav_kind::pcm16,
                              {0.75 / 32768, -0.75 / 32768});
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(sample_at(out, 0, 2), 1);
    EXPECT_EQ(sample_at(out, 1, 2), -1);
    EXPECT_EQ(after & 0xFFC0u, toward_zero & 0xFFC0u);  // the control bits, not the flags
}

TEST(BlockPeak, IsTheLargestMagnitudeIgnoringNan) {
    struct peak_case {
        std::vector<double> samples;
        double peak;
    };
    const peak_case cases[] = {
        {{}, 0.0},
        {{nan_value}, 0.0},
        {{-0.75, nan_value, 0.25}, 0.75},
        {{0.1, 0.2, 0.3, 0.4, 0.5, -0.9, nan_value}, 0.9},
        {{nan_value, 0.1, 0.1, 0.1, -0.6}, 0.6},
        {{0.0, -inf, 0.5}, inf},
        {{-0.0}, 0.0},
    };
    for (const peak_case& c : cases) {
        EXPECT_EQ(app::plain_peak(c.samples.data(), c.samples.size()), c.peak);
        EXPECT_EQ(app::sse2_peak(c.samples.data(), c.samples.size()), c.peak);
    }
    std::mt19937 rng(7u);
    for (size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{17}, size_t{16387}}) {
        for (size_t offset = 0; offset < 2; ++offset) {
            const std::vector<double> in = random_samples(rng, n + offset, 16);
            EXPECT_EQ(app::sse2_peak(in.data() + offset, n), app::plain_peak(in.data() + offset, n))
                << n << " samples, offset " << offset;
        }
    }
}

struct header_case {
    wav_kind kind;
    unsigned channels;
    std::uint32_t mask;  // for the extensible kinds
};

class WavHeader : public ::testing::TestWithParam<header_case> {};

TEST_P(WavHeader, DescribesTheKindWithTheUsualChannelMask) {
    const header_case& c = GetParam();
    const unsigned width = app::bytes_per_sample(c.kind);
    const std::uint32_t data_bytes = 3 * width * c.channels;  // odd when both are
    bytes h = app::wav_header(c.kind, 48000, c.channels, data_bytes);
    const bool extensible = c.kind == wav_kind::pcm24 || c.kind == wav_kind::pcm32;
    ASSERT_EQ(h.size(), extensible ? 68u : 44u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(u32(h, 4), h.size() - 8 + data_bytes + (data_bytes & 1));
    EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), "fmt ");
    EXPECT_EQ(u32(h, 16), extensible ? 40u : 16u);
    EXPECT_EQ(u16(h, 20), extensible ? 0xFFFEu : 1u);
    EXPECT_EQ(u16(h, 22), c.channels);
    EXPECT_EQ(u32(h, 24), 48000u);
    EXPECT_EQ(u32(h, 28), 48000u * width * c.channels);
    EXPECT_EQ(u16(h, 32), width * c.channels);
    EXPECT_EQ(u16(h, 34), width * 8);
    if (extensible) {
        EXPECT_EQ(u16(h, 36), 22u);        // cbSize
        EXPECT_EQ(u16(h, 38), width * 8);  // valid bits
        EXPECT_EQ(u32(h, 40), c.mask);
        const std::uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(0, std::memcmp(&h[44], pcm_guid, 16));
    }
    EXPECT_EQ(std::string(h.end() - 8, h.end() - 4), "data");
    EXPECT_EQ(u32(h, h.size() - 4), data_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WavHeader,
    ::testing::Values(header_case{wav_kind::pcm16, 2, 0}, header_case{wav_kind::pcm24, 1, 0x4},
                      header_case{wav_kind::pcm24, 2, 0x3}, header_case{wav_kind::pcm32, 3, 0x7},
                      header_case{wav_kind::pcm24, 4, 0x33}, header_case{wav_kind::pcm32, 5, 0x37},
                      header_case{wav_kind::pcm24, 6, 0x3F}, header_case{wav_kind::pcm32, 7, 0x13F},
                      header_case{wav_kind::pcm24, 8, 0x63F}, header_case{wav_kind::pcm32, 9, 0},
                      header_case{wav_kind::pcm24, 18, 0}));

// 24-bit mono with an odd number of frames: the data chunk is odd-sized, so a pad byte
// follows it and the RIFF size counts it; a writer that is not committed leaves nothing.
TEST_F(HostProgram, WavWriterPadsAnOddDataChunkAndLeavesNothingUncommitted) {
    const std::wstring target = in_dir(L"odd.wav");
    {
        app::wav_output out(in_dir(L"abandoned.wav"), wav_kind::pcm24);
        std::string error;
        ASSERT_TRUE(out.create(&error)) << error;
        const double s[] = {0.5};
        ASSERT_TRUE(out.write_samples(s, 1, &error)) << error;
    }
    EXPECT_TRUE(files().empty());

    app::wav_output out(target, wav_kind::pcm24);
    std::string error;
    ASSERT_TRUE(out.create(&error)) << error;
    const double s[] = {0.5, -1.0, 1.0 / 8388608};
    ASSERT_TRUE(out.write_samples(s, 3, &error)) << error;
    ASSERT_TRUE(out.commit(44100, 1, &error)) << error;
    bytes b;
    ASSERT_TRUE(read_file(target, &b));
    ASSERT_EQ(b.size(), 68u + 9 + 1);
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(b.back(), 0);
    const wav w = parse_wav(b);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.data, (bytes{0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00}));
    EXPECT_EQ(files(), std::vector<std::wstring>{L"odd.wav"});
}

TEST(DecodeOptions, BitsChoosesTheWidthOfDecodeOnly) {
    struct bits_case {
        std::vector<std::string> args;
        bool ok;
        unsigned bits;
        const char* error;  // part of the message when not ok
    };
    const bits_case cases[] = {
        {{"decode", "a.twav", "b.wav"}, true, 16, ""},
        {{"decode", "a.twav", "b.wav", "--bits", "24"}, true, 24, ""},
        {{"decode", "--bits=32", "a.twav", "b.wav"}, true, 32, ""},
        {{"decode", "a.twav", "b.wav", "--bits", "16"}, true, 16, ""},
        {{"decode", "a.twav", "b.wav", "--bits", "8"}, false, 0, "--bits needs 16, 24 or 32"},
        {{"decode", "a.twav", "b.wav", "--bits", "24.0"}, false, 0, "--bits needs 16, 24 or 32"},
        {{"decode", "a.twav", "b.wav", "--bits"}, false, 0, "--bits needs a value"},
        {{"decode", "a.twav", "b.wav", "--bits", "24", "--float"}, false, 0, "--bits and --float"},
        {{"info", "a.twav", "--bits", "24"}, false, 0, "--bits only applies to decode"},
    };
    for (const bits_case& c : cases) {
        app::options o;
        std::string error;
        const bool ok = app::parse_options(c.args, &o, &error);
        EXPECT_EQ(ok, c.ok) << c.args.back() << ": " << error;
        if (ok)
            EXPECT_EQ(o.bits, c.bits);
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The lists of the plug-in choices: --exclude drops a leading dot, --disable and
// --direct-read-off gather, a later --order or --exclude replaces an earlier one.
TEST(PluginChoiceOptions, ListsAreSplitAndGathered) {
    app::options o;
    std::string error;
    ASSERT_TRUE(app::parse_options(
        {"--exclude", ".twav;TONE;.x.y", "--disable", "in_a.dll", "--order=in_c.dll,in_b.dll",
         "plugins", "--disable=in_b.dll", "--order", "in_d.dll", "--direct-read-off", "in_p.dll"},
        &o, &error))
        << error;
    EXPECT_EQ(o.exclude, (std::vector<std::string>{"twav", "TONE", "x.y"}));
    EXPECT_EQ(o.disable, (std::vector<std::string>{"in_a.dll", "in_b.dll"}));
    EXPECT_TRUE(o.has_order);
    EXPECT_EQ(o.order, std::vector<std::string>{"in_d.dll"});
    EXPECT_EQ(o.direct_read_off, std::vector<std::string>{"in_p.dll"});

    // 255 characters is the most a name may have; they are counted, not their bytes.
    const std::string e_acute = "\xC3\xA9";
    std::string longest;
    for (int i = 0; i < 255; ++i) longest += e_acute;
    EXPECT_TRUE(app::parse_options({"--enable", longest, "plugins"}, &o, &error)) << error;
    EXPECT_FALSE(app::parse_options({"--enable", longest + "x", "plugins"}, &o, &error));
    EXPECT_NE(error.find("longer than 255 characters"), std::string::npos) << error;
    for (const char* bad : {"--exclude=.", "--exclude=;", "--order=,", "--order=a,,b"}) {
        EXPECT_FALSE(app::parse_options({bad, "plugins"}, &o, &error)) << bad;
        EXPECT_NE(error.find("none of them empty"), std::string::npos) << error;
    }
}

// The edit of a stored list reads the record the component takes (the last of its name) and
// folds ASCII case as file names are matched.
TEST(PluginChoiceOptions, StoredListIsEditedAsTheComponentReadsIt) {
    auto record = [](const std::string& name, const std::string& data) {
        bytes r;
        for (const std::string* s : {&name, &data}) {
            for (int i = 0; i < 4; ++i)
                r.push_back(static_cast<std::uint8_t>(s->size() >> (8 * i)));
            r.insert(r.end(), s->begin(), s->end());
        }
        return r;
    };
    bytes block = record("disabled_plugins", "old");
    const bytes later = record("disabled_plugins", std::string("in_a.dll\0in_b.dll", 17));
    block.insert(block.end(), later.begin(), later.end());
    block.insert(block.end(), {1, 2, 3});  // a short tail the component does not read
    bytes data;
    ASSERT_TRUE(app::setting_record_data(block, "disabled_plugins", &data));
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("in_a.dll\0in_b.dll", 17));
    EXPECT_FALSE(app::setting_record_data(block, "disabled", &data));
    EXPECT_FALSE(app::setting_record_data(bytes{1, 2, 3, 4}, "disabled_plugins", &data));

    const std::vector<std::string> stored = {"in_a.dll", "In_B.dll"};
    app::name_list_edit edit;
    edit.add = {"IN_A.DLL", "in_c.dll", "in_c.dll"};
    edit.remove = {"in_b.DLL"};
    EXPECT_EQ(app::edited_names(stored, edit), (std::vector<std::string>{"in_a.dll", "in_c.dll"}));
    edit.replace = true;
    edit.replacement = {"in_z.dll"};
    EXPECT_EQ(app::edited_names(stored, edit), std::vector<std::string>{"in_z.dll"});
}

TEST(InfoLines, IndentTheContinuationLinesOfAValue) {
    EXPECT_EQ(app::field_line("title", "One"), "title: One");
    EXPECT_EQ(app::field_line("formatinformation", "PCM\n44100 Hz\nstereo"),
              "formatinformation: PCM\n  44100 Hz\n  stereo");
    EXPECT_EQ(app::field_line("comment", "a\r\nb\rc\n"), "comment: a\n  b\n  c\n  ");
    EXPECT_EQ(app::field_line("comment", ""), "comment: ");
}

struct bits_decode_case {
    const wchar_t* bits;
    unsigned channels, frames;
    std::uint32_t mask;
};

class HostProgramBits : public HostProgram,
                        public ::testing::WithParamInterface<bits_decode_case> {};

// A 16-bit source decoded to 24 or 32 bits: every sample is the source's, widened with zero
// low bytes, in a WAVE_FORMAT_EXTENSIBLE file the summary names.
TEST_P(HostProgramBits, WidensEverySampleIntoAnExtensibleFile) {
    const bits_decode_case& c = GetParam();
    const unsigned bits = c.bits[0] == L'2' ? 24 : 32, width = bits / 8;
    const bytes in = make_pcm16_wav(22050, c.channels, c.frames);
    write_file(in_dir(L"in.twav"), in.data(), in.size());
    const wav source = parse_wav(in);

    const wav out = decode_ok(in_dir(L"in.twav"), {L"--bits", c.bits});
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.format, 0xFFFEu);
    EXPECT_EQ(out.bits, bits);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.block_align, width * c.channels);
    bytes header;
    ASSERT_TRUE(read_file(in_dir(L"out.wav"), &header));
    EXPECT_EQ(u32(header, 40), c.mask);
    EXPECT_EQ(u32(header, 4), header.size() - 8);
    bytes widened;
    for (size_t i = 0; i + 1 < source.data.size(); i += 2) {
        widened.insert(widened.end(), width - 2, 0);
        widened.push_back(source.data[i]);
        widened.push_back(source.data[i + 1]);
    }
    EXPECT_TRUE(out.data == widened) << out.data.size() << " bytes, expected " << widened.size();
    const std::string format = "format: 22050 Hz, " + std::to_string(c.channels) +
                               (c.channels == 1 ? " channel, " : " channels, ") +
                               std::to_string(bits) + "-bit PCM (WAVE_FORMAT_EXTENSIBLE)\n";
    EXPECT_NE(last_out_.find(format), std::string::npos) << last_out_;
}

INSTANTIATE_TEST_SUITE_P(Widths, HostProgramBits,
                         ::testing::Values(bits_decode_case{L"24", 2, 5000, 0x3},
                                           bits_decode_case{L"24", 3, 801, 0x7},  // pad byte
                                           bits_decode_case{L"32", 1, 4000, 0x4}));

// The tag plug-in's "\n" escape gives values that span lines: info indents their further
// lines, so every line at the margin is a field; the JSON object holds them unchanged.
TEST_F(HostProgram, InfoIndentsTheFurtherLinesOfAValue) {
    const std::string tagged =
        "signal=sine\nseconds=2\n#@title=Two Lines\n#@comment=first line\\nsecond line\n"
        "#@formatinformation=PCM\\n44100 Hz\\n2 channels\n";
    write_file(in_dir(L"lines.wtag"), tagged.data(), tagged.size());

    run_result r = run({L"info", in_dir(L"lines.wtag")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    EXPECT_NE(r.out.find("\ncomment: first line\n  second line\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nformatinformation: PCM\n  44100 Hz\n  2 channels\n"), std::string::npos)
        << r.out;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        EXPECT_TRUE(line.compare(0, 2, "  ") == 0 || line.find(": ") != std::string::npos) << line;
        at = end == std::string::npos ? r.out.size() : end + 1;
    }

    r = run({L"info", L"--json", in_dir(L"lines.wtag")});
    ASSERT_EQ(r.rc, 0u) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["meta"].value("comment", ""), "first line\nsecond line");
    EXPECT_EQ(j["tech"].value("formatinformation", ""), "PCM\n44100 Hz\n2 channels");
}

}  // namespace
