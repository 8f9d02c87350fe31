// The channel's messages on the wire: every kind comes back as it went, the bytes are the
// documented layout, and whatever is malformed or out of range is refused in either
// direction without touching what the caller holds.
#include "channel_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace wa::channel {

// Field-by-field equality, only the tests need it.
bool operator==(const load_plugin& a, const load_plugin& b) {
    // The ties compare by reference, field by field in order; a field left out here would let a
    // round trip lose it unseen by the comparison of messages.
    return std::tie(a.role, a.module_path, a.request_timeout_ms) ==
           std::tie(b.role, b.module_path, b.request_timeout_ms);
}
bool operator==(const file_info& a, const file_info& b) {
    return std::tie(a.path, a.length_ms_in, a.fields) == std::tie(b.path, b.length_ms_in, b.fields);
}
bool operator==(const open_play& a, const open_play& b) {
    return a.path == b.path;
}
// Doubles compare by value, so a NaN would differ even from itself; the round-trip table holds
// none, and the NaN cases sit among the refusals.
bool operator==(const open_pull& a, const open_pull& b) {
    return std::tie(a.path, a.known_seconds) == std::tie(b.path, b.known_seconds);
}
bool operator==(const seek& a, const seek& b) {
    return std::tie(a.seconds, a.epoch) == std::tie(b.seconds, b.epoch);
}
// With no fields, two of a kind are equal. The operator is still needed, since comparing two
// messages needs one for the kind they hold.
bool operator==(const get_length&, const get_length&) {
    return true;
}
bool operator==(const stop&, const stop&) {
    return true;
}
bool operator==(const config& a, const config& b) {
    return a.parent_window == b.parent_window;
}
bool operator==(const about& a, const about& b) {
    return a.parent_window == b.parent_window;
}
bool operator==(const quit&, const quit&) {
    return true;
}
bool operator==(const plugin_report& a, const plugin_report& b) {
    return std::tie(a.status, a.file_name, a.cause, a.error_code, a.reason, a.description,
                    a.extensions, a.flags) == std::tie(b.status, b.file_name, b.cause, b.error_code,
                                                       b.reason, b.description, b.extensions,
                                                       b.flags);
}
bool operator==(const tag& a, const tag& b) {
    return std::tie(a.name, a.value) == std::tie(b.name, b.value);
}
// The tag lists are equal only with the same tags in the same order, by tag's own operator above.
bool operator==(const file_info_answer& a, const file_info_answer& b) {
    return std::tie(a.ok, a.length_ms, a.title, a.tags) ==
           std::tie(b.ok, b.length_ms, b.title, b.tags);
}
bool operator==(const opened& a, const opened& b) {
    return std::tie(a.ok, a.sample_rate, a.bits, a.channels, a.requested_bits) ==
           std::tie(b.ok, b.sample_rate, b.bits, b.channels, b.requested_bits);
}
// Here 0.0 and -0.0 are equal, so a sign lost on the way is not seen by this operator. The
// round-trip test sees it by encoding the decoded message again and comparing bytes.
bool operator==(const length_answer& a, const length_answer& b) {
    return std::tie(a.ok, a.seconds) == std::tie(b.ok, b.seconds);
}
bool operator==(const done& a, const done& b) {
    return a.ok == b.ok;
}
bool operator==(const stopped& a, const stopped& b) {
    return a.clean == b.clean;
}
bool operator==(const console_line& a, const console_line& b) {
    return std::tie(a.severity, a.text) == std::tie(b.severity, b.text);
}
bool operator==(const failed& a, const failed& b) {
    return std::tie(a.what, a.code, a.context) == std::tie(b.what, b.code, b.context);
}
bool operator==(const component_line& a, const component_line& b) {
    return std::tie(a.code, a.args) == std::tie(b.code, b.args);
}

}  // namespace wa::channel

namespace {

namespace ch = wa::channel;
using bytes = std::vector<std::uint8_t>;

// This and song must stand above the tables trips and refusals: a file's globals are initialised
// from top to bottom, and those tables copy both strings while they are built.
const std::string dll = "C:\\Program Files\\Player\\Plugins\\in_test.dll";
// A hex escape runs on as long as hex digits follow. Each one here ends at another escape, a 't',
// a space or a dot; a letter from a to f right after one would be swallowed into it.
const std::string song = "Z:\\music\\\xC3\xA9t\xC3\xA9 \xE2\x99\xAB.flac";  // "été ♫"

// The bytes of a message that is expected to encode. A refusal is only recorded, since a function
// that returns a value cannot use ASSERT; the caller then gets the vector as encode left it. The
// default sequence is for tests that do not look at it.
bytes encoded(const ch::message& m, std::uint32_t sequence = 9) {
    bytes out;
    EXPECT_TRUE(ch::encode(m, sequence, &out));
    return out;
}

// --- round trips

struct trip_case {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores, as gtest demands.
    const char* name;
    ch::message m;
};

class ChannelMessagesRoundTrip : public ::testing::TestWithParam<trip_case> {};

// Takes one message through encode, peek_header, decode and encode again. The sizes are asserted
// first because the later steps read the header from the buffer and subtract its length from the
// whole.
TEST_P(ChannelMessagesRoundTrip, DecodesToTheFieldsEncoded) {
    const ch::message& m = GetParam().m;
    // Four different bytes in the sequence number, the top bit set: a swapped byte order, a cut to
    // 16 bits or a sign extension would all change it.
    const bytes b = encoded(m, 0xA1B2C3D4);
    ASSERT_GE(b.size(), ch::header_bytes);
    // Strings are padded to four bytes and the numbers take four or eight, so a message is a whole
    // number of words whatever its text lengths.
    ASSERT_EQ(b.size() % 4, 0u);

    ch::header head{};
    // Given no more than the header's length, although the size in it speaks of a body:
    // peek_header has to answer before the body is there.
    ASSERT_TRUE(ch::peek_header(b.data(), ch::header_bytes, &head));  // the header alone
    EXPECT_EQ(head.type, ch::kind_of(m));
    // The size field counts the body alone. The load_plugin message laid out further down has 40
    // bytes and says 24.
    EXPECT_EQ(head.size, b.size() - ch::header_bytes);
    EXPECT_EQ(head.sequence, 0xA1B2C3D4u);

    ch::message back;
    std::uint32_t sequence = 0;
    ASSERT_TRUE(ch::decode(b.data(), b.size(), &back, &sequence));
    // Checked apart from the equality below, so that a message decoded as another kind is reported
    // by its index and not just as unequal.
    EXPECT_EQ(back.index(), m.index());
    EXPECT_TRUE(back == m);
    EXPECT_EQ(sequence, 0xA1B2C3D4u);
    // Stricter than the equality above: the same bytes must come out again, which also holds the
    // sign of -0.0 in length_answer_negative_zero.
    EXPECT_EQ(encoded(back, sequence), b);
}

// Gives `count` strings, each one letter repeated `length` times, going through a to z and
// starting over: number 26 is 'a' again. A list of 64 therefore holds repeated names, and the
// round trip expects them to be kept.
std::vector<std::string> names(std::size_t count, std::size_t length) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(length, char('a' + i % 26)));
    return out;
}

// A report with only its status and cause chosen; the rest stays as the struct's own defaults
// leave it. It serves an accepted report and, with cause 16, a refused one.
ch::plugin_report bare_report(ch::plugin_status status, std::uint32_t cause = 0) {
    ch::plugin_report r;
    r.status = status;
    r.cause = cause;
    return r;
}

// Each kind, most of them with the values at the ends of their ranges.
const trip_case trips[] = {
    {"load_plugin", ch::load_plugin{ch::plugin_role::scan, dll, 600000}},
    {"load_plugin_unc", ch::load_plugin{ch::plugin_role::primary, "\\\\server\\in_x.dll", 0}},
    {"load_plugin_longest",
     ch::load_plugin{ch::plugin_role::playback, "C:/" + std::string(4093, 'x'), 1}},
    {"file_info", ch::file_info{song, -1, {"artist", "title", std::string(64, 'z')}}},
    {"file_info_most_fields", ch::file_info{"a", 0x7FFFFFFF, names(64, 64)}},
    {"open_play", ch::open_play{song}},
    {"open_pull", ch::open_pull{song, 0.0}},
    {"open_pull_known", ch::open_pull{"http://host/x.mp3", 215.25}},
    {"seek", ch::seek{-3.5, 0xFFFFFFFF}},
    {"seek_largest", ch::seek{std::numeric_limits<double>::max(), 1}},
    {"get_length", ch::get_length{}},
    {"stop", ch::stop{}},
    {"config", ch::config{0x000A01F2}},
    {"about", ch::about{0xFFFFFFFF}},
    {"quit", ch::quit{}},
    {"plugin_report",
     ch::plugin_report{ch::plugin_status::loaded, "in_test.dll", 0, 0, "", "Test Decoder v1.0",
                       std::string("WAV;AIFF\0Audio files (*.WAV)", 28), ch::plugin_flag::all}},
    {"plugin_report_longest",
     ch::plugin_report{ch::plugin_status::not_loaded, std::string(255, 'f'), 15, 0xC0000005,
                       std::string(1024, 'r'), std::string(1024, 'd'), std::string(16384, 'e'),
                       ch::plugin_flag::seekable | ch::plugin_flag::has_tags}},
    {"plugin_report_scan_finished", bare_report(ch::plugin_status::scan_finished)},
    {"file_info_answer",
     ch::file_info_answer{true, 183000, "A title", {{"artist", "Someone"}, {"comment", ""}}}},
    {"file_info_answer_empty", ch::file_info_answer{false, -1, "", {}}},
    {"file_info_answer_most_tags",
     ch::file_info_answer{true, 0, std::string(4096, 't'),
                          std::vector<ch::tag>(64, ch::tag{std::string(64, 'n'), "v"})}},
    {"opened", ch::opened{true, 44100, 16, 2, 0}},
    {"opened_highest", ch::opened{true, 1000000, 32, 32, 24}},
    {"opened_not", ch::opened{false, 0, 0, 0, 16}},
    {"length_answer", ch::length_answer{true, 3600.125}},
    {"length_answer_negative_zero", ch::length_answer{false, -0.0}},
    {"done", ch::done{true}},
    {"stopped", ch::stopped{false}},
    {"console_line", ch::console_line{3, std::string(4096, 'l')}},
    {"console_line_empty", ch::console_line{1, ""}},
    {"failed", ch::failed{ch::failure::bound_passed, 0xE06D7363, "Play"}},
    {"component_line", ch::component_line{static_cast<std::uint32_t>(wa::fixed_line::pcm_timeout), {}}},
    {"component_line_numbers",
     ch::component_line{static_cast<std::uint32_t>(wa::fixed_line::output_format_refused),
                        {INT32_MIN, -1, INT32_MAX}}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ChannelMessagesRoundTrip, ::testing::ValuesIn(trips),
                         [](const ::testing::TestParamInfo<trip_case>& info) {
                             // The name alone tells the cases apart in the output, in place of
                             // gtest's running index.
                             return std::string(info.param.name);
                         });

// The layout itself, so that both sides agree with the documented bytes and not only with
// this code: little-endian words, a length before the string's bytes, zero padding.
TEST(ChannelMessages, LaysOutTheDocumentedBytes) {
    // The header is four words: kind 2, body size 24, sequence 7 and a zero. The body is role 1,
    // the length 11, eleven characters with one zero to fill the third word, then 5000, which is
    // 0x1388 and so goes as 88 13 00 00. That makes 4 + 4 + 12 + 4 = 24.
    const bytes b = encoded(ch::load_plugin{ch::plugin_role::primary, "C:\\in_x.dll", 5000}, 7);
    const bytes expected = {2,   0,   0,   0,   24,  0,   0,   0, 7,    0,    0,   0,   0,    0,
                            0,   0,   1,   0,   0,   0,   11,  0, 0,    0,    'C', ':', '\\', 'i',
                            'n', '_', 'x', '.', 'd', 'l', 'l', 0, 0x88, 0x13, 0,   0};
    EXPECT_EQ(b, expected);

    // As a double 1.5 is 0x3FF8000000000000, so low byte first it ends in F8 3F. The epoch follows
    // directly, with no padding after the eight bytes: 12 in all.
    const bytes s = encoded(ch::seek{1.5, 3});
    const bytes seek_body = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 3, 0, 0, 0};
    // The header is skipped, so this pins the body and leaves seek's kind number to other tests.
    EXPECT_EQ(bytes(s.begin() + ch::header_bytes, s.end()), seek_body);
}

// --- what decoding refuses

using writer = ch::byte_writer;

// A message around the body `fill` writes, the header made to fit it.
bytes framed(ch::kind k, const std::function<void(writer&)>& fill) {
    // A writer stops at its cap, so this one gets a megabyte, far above the 65536 bytes of a
    // message: the bodies that are too large must get built here and be refused by decode.
    writer body(1 << 20);
    fill(body);
    bytes out;
    writer w(1 << 20);
    w.u32(static_cast<std::uint32_t>(k));
    // Taken from what was really written, so the header agrees with the body. A case about the
    // header damages it afterwards with put_u32.
    w.u32(static_cast<std::uint32_t>(body.data().size()));
    // The sequence is 1, and the word after it is the reserved one, which must be zero. The
    // decoding test starts its own sequence variable at 77 so that a stray write of this 1 would
    // show.
    w.u32(1);
    w.u32(0);
    out = w.data();
    out.insert(out.end(), body.data().begin(), body.data().end());
    return out;
}

// Overwrites one word, low byte first, in place. In a message, offset 0 is the kind, 4 the body
// size, 8 the sequence, 12 the reserved word and 16 the first word of the body. The four bytes at
// `at` must exist already; nothing is appended.
void put_u32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> 8 * i);
}

// Each case builds a message just inside a bound, which must decode, and the same message
// just outside it, which must not: so the case fails for the fault it names and no other.
struct reject_case {
    const char* name;
    // Called with false and then with true. The two results should differ in one rule only, or the
    // fault reported may be that of another rule checked earlier.
    std::function<bytes(bool outside)> build;
    // Compared exactly with what decode reports, so a case also pins which check comes first when
    // two could apply.
    ch::wire_fault names = ch::wire_fault::none;  // the rule the refusal names
};

class ChannelMessagesDecode : public ::testing::TestWithParam<reject_case> {};

// Builds both sides of a bound. The inside message must decode, which shows that the rest of the
// message is well formed; the outside one must be refused for the named reason, with the caller's
// message and sequence as they were.
TEST_P(ChannelMessagesDecode, RefusesJustPastTheBound) {
    const bytes inside = GetParam().build(false);
    ch::message m;
    ASSERT_TRUE(ch::decode(inside.data(), inside.size(), &m)) << "the case's own message";

    const bytes outside = GetParam().build(true);
    // A kind with text in it, set beforehand: if decode assigned even a part of the refused
    // message, the kind or the text would change.
    ch::message held = ch::console_line{2, "held"};
    std::uint32_t sequence = 77;
    ch::wire_fault why = ch::wire_fault::none;
    EXPECT_FALSE(ch::decode(outside.data(), outside.size(), &held, &sequence, &why));
    // The fault's text goes to the failure message, as gtest would otherwise show just the value.
    EXPECT_EQ(why, GetParam().names) << ch::wire_fault_text(why);
    EXPECT_TRUE(held == ch::message(ch::console_line{2, "held"}));
    EXPECT_EQ(sequence, 77u);
}

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Writes a whole plugin_report with one field varied. A number case names it in `field`, a text
// case in `text_field`, with 9 standing for no field, as they run from 0 to 7. So (9, 0, 0, 1,
// 255, 256) varies the length of file_name alone, and (2, 15, 16) the cause.
bytes report(bool outside, std::uint32_t field, std::uint32_t inside_value,
             std::uint32_t outside_value, std::size_t text_field = 9, std::size_t inside_length = 0,
             std::size_t outside_length = 0) {
    // plugin_report's fields in order: 0 status, 1 file_name, 2 cause, 3 error_code,
    // 4 reason, 5 description, 6 extensions, 7 flags.
    const std::size_t caps[] = {0, 255, 0, 0, 1024, 1024, 16384};
    return framed(ch::kind::plugin_report, [&](writer& w) {
        for (std::uint32_t f = 0; f < 8; ++f) {
            // Also keeps the index into caps in range: caps has seven entries, and field 7 is a
            // number, so it takes the other branch.
            const bool text = f == 1 || f == 4 || f == 5 || f == 6;
            if (text) {
                const std::size_t n =
                    f == text_field ? (outside ? outside_length : inside_length) : 0;
                // The limit given to the writer is one above the decoder's: 256 characters must
                // get written for decode to refuse them at 255.
                w.bytes(std::string(n, 'x'), caps[f] + 1);
            } else {
                // Zero is in range for every number of the report, so the fields not under test
                // add no fault of their own.
                w.u32(f == field ? (outside ? outside_value : inside_value) : 0);
            }
        }
    });
}

// A report that is valid apart from its extension list, which is passed through as it is, zero
// bytes included.
bytes report_extensions(const std::string& list) {
    return framed(ch::kind::plugin_report, [&](writer& w) {
        // The comma operator runs its operands from left to right, so the fields are written in
        // the order read here. The table below relies on this too.
        w.u32(0), w.bytes("in_x.dll"), w.u32(0), w.u32(0), w.bytes(""), w.bytes("");
        w.bytes(list);
        w.u32(0);
    });
}

// One of the component's lines: its code, then its numbers.
bytes line_of(std::uint32_t code, std::size_t numbers) {
    // The count written is the count of numbers that follow, so the body is whole and just the
    // rule for that code can be broken. The value 7 plays no part in it.
    return framed(ch::kind::component_line, [&](writer& w) {
        w.u32(code);
        w.u32(static_cast<std::uint32_t>(numbers));
        for (std::size_t i = 0; i < numbers; ++i) w.i32(7);
    });
}

const reject_case rejections[] = {
    // A line's code must be one of the component's, with the numbers its rule takes.
    {"line_code_unknown",
     [](bool outside) {
         // Relies on title_cut being the last of the codes, so that one more is unknown. A code
         // added after it has to take its place here, with the number count its own rule wants.
         const auto last = static_cast<std::uint32_t>(wa::fixed_line::title_cut);
         return line_of(outside ? last + 1 : last, 1);
     }, ch::wire_fault::line_not_the_components},
    {"line_code_zero",
     [](bool outside) {
         // No numbers on either side: init_timeout takes none, so the code is the one thing that
         // differs.
         return line_of(outside ? 0 : static_cast<std::uint32_t>(wa::fixed_line::init_timeout),
                        0);
     }, ch::wire_fault::line_not_the_components},
    {"line_numbers_not_its_rules",
     [](bool outside) {
         // A known code, with two numbers where its rule takes one. The list is complete, so this
         // is refused by the rule and not for a lack of bytes.
         return line_of(static_cast<std::uint32_t>(wa::fixed_line::write_too_long),
                        outside ? 2 : 1);
     }, ch::wire_fault::line_not_the_components},
    // The header and the frame.
    {"short_header",
     [](bool outside) {
         // A stop has no body, so the message is its 16 header bytes and nothing else; one byte
         // less leaves 15.
         bytes b = framed(ch::kind::stop, [](writer&) {});
         if (outside) b.pop_back();
         return b;
     }, ch::wire_fault::short_header},
    {"size_past_the_buffer",
     [](bool outside) {
         bytes b = framed(ch::kind::done, [](writer& w) { w.u32(1); });
         // The header now promises 8 bytes of body while 4 are there.
         if (outside) put_u32(b, 4, 8);
         return b;
     }, ch::wire_fault::size_not_the_bytes},
    {"size_short_of_the_buffer",
     [](bool outside) {
         bytes b = framed(ch::kind::done, [](writer& w) { w.u32(1); });
         // A whole word is added, so the length stays a multiple of four and the size field, still
         // 4, is what disagrees.
         if (outside) b.insert(b.end(), 4, 0);
         return b;
     }, ch::wire_fault::size_not_the_bytes},
    {"size_not_whole_words",
     [](bool outside) {
         bytes b = framed(ch::kind::done, [](writer& w) { w.u32(1); });
         // The body loses a byte and the size says 3 to match. Were the size left at 4, the
         // message would be refused for not matching its bytes, before the rule on whole words
         // could show.
         if (outside) b.resize(b.size() - 1), put_u32(b, 4, 3);
         return b;
     }, ch::wire_fault::size_not_whole_words},
    {"size_past_the_cap",
     [](bool outside) {
         // Tags filling the message to its last byte, or 4 bytes past.
         return framed(ch::kind::file_info_answer, [&](writer& w) {
             // Flag, length, empty title and count take 16 bytes. Each of the three full tags
             // takes 8 for its name and 16388 for its value, and the last name 8 more: 49212 in
             // all.
             w.u32(1), w.i32(0), w.bytes(""), w.u32(4);
             for (int i = 0; i < 3; ++i) w.bytes("t"), w.bytes(std::string(16384, 'v'));
             w.bytes("u");
             // What remains for the last value after its own length word: 65536 - 16 - 49212 - 4 =
             // 16304. Four more give 16308, still below the 16384 a tag value may have, so the cap
             // on the whole message is the only one passed.
             const std::size_t left =
                 ch::max_message_bytes - ch::header_bytes - w.data().size() - 4;
             w.bytes(std::string(left + (outside ? 4 : 0), 'w'));
         });
     }, ch::wire_fault::size_past_cap},
    {"unknown_kind",
     [](bool outside) {
         bytes b = framed(ch::kind::quit, [](writer&) {});
         // The body is empty and the frame intact, so the number 13, which belongs to no kind, is
         // the only fault.
         if (outside) put_u32(b, 0, 13);
         return b;
     }, ch::wire_fault::unknown_kind},
    {"kind_zero",
     [](bool outside) {
         bytes b = framed(ch::kind::done, [](writer& w) { w.u32(1); });
         if (outside) put_u32(b, 0, 0);
         return b;
     }, ch::wire_fault::unknown_kind},
    {"reserved_not_zero",
     [](bool outside) {
         bytes b = framed(ch::kind::quit, [](writer&) {});
         // The bit is in the second byte of the reserved word, so a check of the lowest byte alone
         // would let it through.
         if (outside) put_u32(b, 12, 0x100);
         return b;
     }, ch::wire_fault::reserved_not_zero},
    {"trailing_bytes",
     [](bool outside) {
         return framed(ch::kind::config, [&](writer& w) {
             w.u32(1);
             // The header counts the extra word, so the frame is sound. The fault shows only once
             // config's single field is read and four bytes are still there.
             if (outside) w.u32(0);
         });
     }, ch::wire_fault::bytes_left_over},
    {"body_cut_short",
     [](bool outside) {
         return framed(ch::kind::seek, [&](writer& w) {
             w.f64(1.0);
             // Without the epoch the body ends after the 8 bytes of the time, and the header says
             // 8: the frame is sound and the read of the second field finds nothing.
             if (!outside) w.u32(0);
         });
     }, ch::wire_fault::field_cut_short},
    {"string_length_past_the_end",
     [](bool outside) {
         return framed(ch::kind::open_play, [&](writer& w) {
             // The string claims 8 bytes where the one word after it holds 4. Eight is well below
             // the cap on a path, so the lack of bytes is what gets named.
             w.u32(outside ? 8 : 4);
             w.u32(0x61616161);
         });
     }, ch::wire_fault::field_cut_short},
    {"string_length_huge",
     [](bool outside) {
         return framed(ch::kind::console_line, [&](writer& w) {
             w.i32(1);
             // Close to 2^32, so sums with it wrap in 32 bits: 0xFFFFFFFC + 4 is 0. The fault
             // expected is the text's length, so the cap must be tested before the length is
             // measured against the bytes left.
             w.u32(outside ? 0xFFFFFFFC : 0);
         });
     }, ch::wire_fault::text_length},
    {"padding_not_zero",
     [](bool outside) {
         // Starts as a path of four characters, which needs no padding, and is then made one of
         // five by hand: 'b' and three zeros are appended, the body size becomes 12 and the
         // string's length 5. A writer pads with zeros, so bad padding cannot come from it.
         bytes b = framed(ch::kind::open_play, [](writer& w) { w.bytes("C:\\a"); });
         b.insert(b.end(), {'b', 0, 0, 0});
         put_u32(b, 4, 12);
         put_u32(b, 16, 5);
         // The last padding byte lies outside the string's five characters; the path itself is
         // unchanged and valid.
         if (outside) b.back() = ' ';
         return b;
     }, ch::wire_fault::padding_not_zero},
    // Requests.
    {"role_past_scan",
     [](bool outside) {
         return framed(ch::kind::load_plugin, [&](writer& w) {
             w.u32(outside ? 3 : 2);
             w.bytes(dll);
             w.u32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"module_path_relative",
     [](bool outside) {
         return framed(ch::kind::load_plugin, [&](writer& w) {
             w.u32(0);
             // Unlike the song paths below, a module path must be absolute: from a drive letter
             // or, as in the next case, from two backslashes.
             w.bytes(outside ? "Plugins\\in_x.dll" : "C:\\in_x.dll");
             w.u32(0);
         });
     }, ch::wire_fault::text_not_allowed},
    {"module_path_empty",
     [](bool outside) {
         return framed(ch::kind::load_plugin, [&](writer& w) {
             w.u32(0);
             // The inside path is two backslashes and an 'h'. The empty one is refused for its
             // length, so that is checked before the form of the path.
             w.bytes(outside ? "" : "\\\\h");
             w.u32(0);
         });
     }, ch::wire_fault::text_length},
    {"request_timeout",
     [](bool outside) {
         return framed(ch::kind::load_plugin, [&](writer& w) {
             w.u32(1);
             w.bytes(dll);
             w.u32(outside ? 600001 : 600000);
         });
     }, ch::wire_fault::number_out_of_range},
    {"path_too_long",
     [](bool outside) {
         return framed(ch::kind::open_play, [&](writer& w) {
             // The prefix has 3 characters: 4093 more make 4096, the longest path, and 4094 make
             // 4097.
             w.bytes("C:\\" + std::string(outside ? 4094 : 4093, 'p'));
         });
     }, ch::wire_fault::text_length},
    {"path_empty",
     [](bool outside) {
         // A bare "x" is accepted: a path to play need not be absolute, it may just not be empty.
         return framed(ch::kind::open_play, [&](writer& w) { w.bytes(outside ? "" : "x"); });
     }, ch::wire_fault::text_length},
    {"zero_byte_in_path",
     [](bool outside) {
         return framed(ch::kind::open_play, [&](writer& w) {
             // The length 9 is given because a string made from the literal alone would end at the
             // zero byte, and the case would test a valid "C:\a".
             w.bytes(outside ? std::string("C:\\a\0.mp3", 9) : std::string("C:\\a0.mp3"));
         });
     }, ch::wire_fault::text_not_allowed},
    {"path_not_utf8",
     [](bool outside) {
         // An overlong '/', then a plain one.
         return framed(ch::kind::file_info, [&](writer& w) {
             // C0 AF spells '/' in two bytes where UTF-8 allows only one. The literal is split
             // before the "a" because it is a hex digit and would be read into the escape.
             w.bytes(outside ? "C:\xC0\xAF"
                               "a"
                             : "C:/a");
             w.i32(0);
             w.u32(0);
         });
     }, ch::wire_fault::text_not_allowed},
    {"path_surrogate",
     [](bool outside) {
         return framed(ch::kind::open_play, [&](writer& w) {
             // ED A0 80 would be U+D800, the first surrogate, which UTF-8 may not hold. The
             // accepted ED 9F BF is U+D7FF, the code point right before it.
             w.bytes(outside ? "C:\\\xED\xA0\x80" : "C:\\\xED\x9F\xBF");
         });
     }, ch::wire_fault::text_not_allowed},
    {"field_count",
     [](bool outside) {
         return framed(ch::kind::file_info, [&](writer& w) {
             w.bytes(song);
             w.i32(0);
             const std::uint32_t count = outside ? 65 : 64;
             // As many names follow as the count says, so 65 is refused for the length of the list
             // and not for missing bytes.
             w.u32(count);
             for (std::uint32_t i = 0; i < count; ++i) w.bytes("artist");
         });
     }, ch::wire_fault::list_too_long},
    {"field_count_past_the_body",
     [](bool outside) {
         return framed(ch::kind::file_info, [&](writer& w) {
             w.bytes(song);
             w.i32(0);
             // Three names are promised and two are there. The count is within its limit, so the
             // fault appears when the third is read.
             w.u32(outside ? 3 : 2);
             w.bytes("artist");
             w.bytes("album");
         });
     }, ch::wire_fault::field_cut_short},
    {"field_name_too_long",
     [](bool outside) {
         return framed(ch::kind::file_info, [&](writer& w) {
             w.bytes(song);
             w.i32(0);
             w.u32(1);
             w.bytes(std::string(outside ? 65 : 64, 'n'));
         });
     }, ch::wire_fault::text_length},
    {"field_name_empty",
     [](bool outside) {
         return framed(ch::kind::file_info, [&](writer& w) {
             w.bytes(song);
             w.i32(0);
             w.u32(1);
             w.bytes(outside ? "" : "n");
         });
     }, ch::wire_fault::text_length},
    {"known_seconds_negative",
     [](bool outside) {
         return framed(ch::kind::open_pull, [&](writer& w) {
             w.bytes(song);
             // The smallest double below zero: a comparison with some tolerance would accept it.
             w.f64(outside ? -std::numeric_limits<double>::denorm_min() : 0.0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"known_seconds_nan",
     [](bool outside) {
         return framed(ch::kind::open_pull, [&](writer& w) {
             w.bytes(song);
             // A NaN is false in every ordered comparison, so a test for "less than zero" alone
             // would let it pass.
             w.f64(outside ? not_a_number : 1.0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"seek_infinite",
     [](bool outside) {
         return framed(ch::kind::seek, [&](writer& w) {
             // A seek may be negative, even by this much, as long as it is finite; the range of
             // known_seconds does not apply to it.
             w.f64(outside ? -infinity : -1e300);
             w.u32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"seek_nan",
     [](bool outside) {
         return framed(ch::kind::seek, [&](writer& w) {
             // The NaN is negated to set its sign bit, so that together with known_seconds_nan
             // both signs are tried.
             w.f64(outside ? -not_a_number : 0.0);
             w.u32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    // Answers and notices.
    {"report_status", [](bool outside) { return report(outside, 0, 2, 3); }, ch::wire_fault::number_out_of_range},
    {"report_cause", [](bool outside) { return report(outside, 2, 15, 16); }, ch::wire_fault::number_out_of_range},
    {"report_flags", [](bool outside) { return report(outside, 7, 0x1F, 0x20); }, ch::wire_fault::number_out_of_range},
    {"report_flags_top_bit", [](bool outside) { return report(outside, 7, 1, 0x80000001); }, ch::wire_fault::number_out_of_range},
    {"report_file_name", [](bool outside) { return report(outside, 9, 0, 0, 1, 255, 256); }, ch::wire_fault::text_length},
    {"report_reason", [](bool outside) { return report(outside, 9, 0, 0, 4, 1024, 1025); }, ch::wire_fault::text_length},
    {"report_description", [](bool outside) { return report(outside, 9, 0, 0, 5, 1024, 1025); }, ch::wire_fault::text_length},
    {"report_extensions", [](bool outside) { return report(outside, 9, 0, 0, 6, 16384, 16385); }, ch::wire_fault::text_length},
    // Single zero bytes between the items of the list, never an empty item.
    {"report_extensions_double_zero",
     [](bool outside) {
         // Lengths are given because of the zero bytes: 3 + 1 + 10 = 14, and 15 with the second
         // zero, which makes an empty item in the middle.
         return report_extensions(outside ? std::string("MP3\0\0MPEG audio", 15)
                                          : std::string("MP3\0MPEG audio", 14));
     }, ch::wire_fault::text_not_allowed},
    {"report_extensions_leading_zero",
     [](bool outside) {
         return report_extensions(outside ? std::string("\0MP3\0MPEG audio", 15)
                                          : std::string("MP3\0MPEG audio", 14));
     }, ch::wire_fault::text_not_allowed},
    {"report_extensions_trailing_zero",
     [](bool outside) {
         // The length 15 takes in the zero written in the literal, which would end the list with
         // an empty item. Single zeros only separate.
         return report_extensions(outside ? std::string("MP3\0MPEG audio\0", 15)
                                          : std::string("MP3\0MPEG audio", 14));
     }, ch::wire_fault::text_not_allowed},
    {"report_zero_byte_in_reason",
     [](bool outside) {
         return framed(ch::kind::plugin_report, [&](writer& w) {
             w.u32(1), w.bytes("f"), w.u32(3), w.u32(126);
             // Of the report's texts only the extension list may hold zero bytes; the same byte in
             // the reason is refused.
             w.bytes(outside ? std::string("not\0found", 9) : std::string("not found"));
             w.bytes(""), w.bytes(""), w.u32(0);
         });
     }, ch::wire_fault::text_not_allowed},
    {"info_ok_not_a_flag",
     [](bool outside) {
         return framed(ch::kind::file_info_answer,
                       [&](writer& w) { w.u32(outside ? 2 : 1), w.i32(0), w.bytes(""), w.u32(0); });
     }, ch::wire_fault::number_out_of_range},
    {"info_title",
     [](bool outside) {
         return framed(ch::kind::file_info_answer, [&](writer& w) {
             w.u32(1), w.i32(0), w.bytes(std::string(outside ? 4097 : 4096, 't')), w.u32(0);
         });
     }, ch::wire_fault::text_length},
    {"tag_count",
     [](bool outside) {
         return framed(ch::kind::file_info_answer, [&](writer& w) {
             w.u32(1), w.i32(0), w.bytes("");
             const std::uint32_t count = outside ? 65 : 64;
             w.u32(count);
             // Name and value for each tag counted, so the list is complete and only its length is
             // at fault.
             for (std::uint32_t i = 0; i < count; ++i) w.bytes("genre"), w.bytes("x");
         });
     }, ch::wire_fault::list_too_long},
    {"tag_name_empty",
     [](bool outside) {
         return framed(ch::kind::file_info_answer, [&](writer& w) {
             // The value is empty on both sides and passes: a tag may have no value, but not an
             // empty name.
             w.u32(1), w.i32(0), w.bytes(""), w.u32(1), w.bytes(outside ? "" : "g"), w.bytes("");
         });
     }, ch::wire_fault::text_length},
    {"tag_value",
     [](bool outside) {
         return framed(ch::kind::file_info_answer, [&](writer& w) {
             w.u32(1), w.i32(0), w.bytes(""), w.u32(1), w.bytes("lyrics");
             w.bytes(std::string(outside ? 16385 : 16384, 'v'));
         });
     }, ch::wire_fault::text_length},
    {"opened_rate",
     [](bool outside) {
         return framed(ch::kind::opened, [&](writer& w) {
             w.u32(1), w.i32(outside ? 1000001 : 1000000), w.i32(16), w.i32(2), w.i32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"opened_rate_negative",
     [](bool outside) {
         return framed(ch::kind::opened, [&](writer& w) {
             // The flag says the opening did not succeed, and zeros are then accepted for the
             // format. The range still holds: a negative rate is refused either way.
             w.u32(0), w.i32(outside ? -1 : 0), w.i32(0), w.i32(0), w.i32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"opened_bits",
     [](bool outside) {
         return framed(ch::kind::opened, [&](writer& w) {
             // The bit depths are single values and not a range: 12 lies between the accepted 8
             // and 16 and is refused.
             w.u32(1), w.i32(44100), w.i32(outside ? 12 : 8), w.i32(1), w.i32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"opened_channels",
     [](bool outside) {
         return framed(ch::kind::opened, [&](writer& w) {
             w.u32(1), w.i32(44100), w.i32(24), w.i32(outside ? 33 : 32), w.i32(0);
         });
     }, ch::wire_fault::number_out_of_range},
    {"opened_requested_bits",
     [](bool outside) {
         return framed(ch::kind::opened, [&](writer& w) {
             // A narrower rule than for the actual bits: 32 is accepted there and refused here.
             w.u32(1), w.i32(44100), w.i32(24), w.i32(2), w.i32(outside ? 32 : 24);
         });
     }, ch::wire_fault::number_out_of_range},
    {"length_negative",
     [](bool outside) {
         return framed(ch::kind::length_answer,
                       [&](writer& w) { w.u32(1), w.f64(outside ? -0.001 : 0.001); });
     }, ch::wire_fault::number_out_of_range},
    {"length_infinite",
     [](bool outside) {
         return framed(ch::kind::length_answer, [&](writer& w) {
             // The largest finite double passes, so the limit on a length is finiteness and not
             // some longest duration.
             w.u32(1), w.f64(outside ? infinity : std::numeric_limits<double>::max());
         });
     }, ch::wire_fault::number_out_of_range},
    {"done_ok",
     [](bool outside) {
         return framed(ch::kind::done, [&](writer& w) { w.u32(outside ? 2 : 0); });
     }, ch::wire_fault::number_out_of_range},
    {"stopped_clean",
     [](bool outside) {
         // A flag is exactly 0 or 1 on the wire. All bits set is not read as true.
         return framed(ch::kind::stopped, [&](writer& w) { w.u32(outside ? 0xFFFFFFFF : 1); });
     }, ch::wire_fault::number_out_of_range},
    {"console_severity_low",
     [](bool outside) {
         // Severities run from 1 to 3; this case and the next take one end each. The empty text is
         // valid.
         return framed(ch::kind::console_line,
                       [&](writer& w) { w.i32(outside ? 0 : 1), w.bytes(""); });
     }, ch::wire_fault::number_out_of_range},
    {"console_severity_high",
     [](bool outside) {
         return framed(ch::kind::console_line,
                       [&](writer& w) { w.i32(outside ? 4 : 3), w.bytes(""); });
     }, ch::wire_fault::number_out_of_range},
    {"console_text",
     [](bool outside) {
         return framed(ch::kind::console_line, [&](writer& w) {
             w.i32(2), w.bytes(std::string(outside ? 4097 : 4096, 'c'));
         });
     }, ch::wire_fault::text_length},
    {"failed_what",
     [](bool outside) {
         return framed(ch::kind::failed,
                       [&](writer& w) { w.u32(outside ? 2 : 1), w.u32(0), w.bytes(""); });
     }, ch::wire_fault::number_out_of_range},
    {"failed_context",
     [](bool outside) {
         return framed(ch::kind::failed, [&](writer& w) {
             w.u32(0), w.u32(0), w.bytes(std::string(outside ? 1025 : 1024, 'c'));
         });
     }, ch::wire_fault::text_length},
};

INSTANTIATE_TEST_SUITE_P(Faults, ChannelMessagesDecode, ::testing::ValuesIn(rejections),
                         [](const ::testing::TestParamInfo<reject_case>& info) {
                             return std::string(info.param.name);
                         });

// --- what encoding refuses

struct refuse_case {
    const char* name;
    // Must break exactly one rule: encode is asked here for no reason, so a second fault would
    // hide that the named one is no longer caught.
    ch::message m;
};

class ChannelMessagesEncode : public ::testing::TestWithParam<refuse_case> {};

// The mirror of the decoding test: what decode would refuse must not be sent in the first place.
TEST_P(ChannelMessagesEncode, RefusesAndLeavesTheOutput) {
    // Filled beforehand, so that an encode that clears the output, or appends to it before it
    // finds the fault, is caught.
    bytes out = {1, 2, 3};
    EXPECT_FALSE(ch::encode(GetParam().m, 1, &out));
    // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas in the braces.
    EXPECT_EQ(out, (bytes{1, 2, 3}));
}

// Gives an answer whose encoded size is set by `extra`: three tags at the full value length and a
// fourth of `extra` bytes. With none it takes 49232 bytes; with 16384 it takes 65616, each field
// within its own limit and the whole past the cap.
ch::file_info_answer big_tags(std::size_t extra) {
    // Four values at the 16384 cap take the message past 65536 bytes.
    ch::file_info_answer a{true, 0, "",
                           std::vector<ch::tag>(3, ch::tag{"t", std::string(16384, 'v')})};
    a.tags.push_back(ch::tag{"u", std::string(extra, 'w')});
    return a;
}

// Out-of-range enum values are made with casts, and strings with a zero byte are given their
// length. The rest are ordinary values just past a limit or of a form the rules refuse.
const refuse_case refusals[] = {
    {"role", ch::load_plugin{static_cast<ch::plugin_role>(3), dll, 0}},
    {"module_path_relative", ch::load_plugin{ch::plugin_role::scan, "in_x.dll", 0}},
    {"zero_byte_in_path", ch::open_play{std::string("C:\\a\0b", 6)}},
    {"path_not_utf8", ch::open_play{"C:\\\xE9t\xE9"}},
    {"path_too_long", ch::open_play{std::string(4097, 'p')}},
    {"field_count", ch::file_info{song, 0, names(65, 4)}},
    {"known_seconds_nan", ch::open_pull{song, not_a_number}},
    {"seek_infinite", ch::seek{infinity, 0}},
    {"report_flags", ch::plugin_report{ch::plugin_status::loaded, "", 0, 0, "", "", "", 0x40}},
    {"report_cause", bare_report(ch::plugin_status::loaded, 16)},
    {"tag_count", ch::file_info_answer{true, 0, "", std::vector<ch::tag>(65, ch::tag{"a", ""})}},
    {"tag_value", ch::file_info_answer{true, 0, "", {ch::tag{"a", std::string(16385, 'v')}}}},
    {"over_the_cap", big_tags(16384)},
    {"opened_bits", ch::opened{true, 44100, 20, 2, 0}},
    {"length_negative", ch::length_answer{true, -1.0}},
    {"console_severity", ch::console_line{0, "x"}},
    {"failed_what", ch::failed{static_cast<ch::failure>(2), 0, ""}},
};

INSTANTIATE_TEST_SUITE_P(Faults, ChannelMessagesEncode, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refuse_case>& info) {
                             return std::string(info.param.name);
                         });

// The cap is on the whole message: one of exactly 65536 bytes goes, four bytes more do not.
TEST(ChannelMessages, FillsUpToTheCapAndNoFurther) {
    // Measured and not written as a number, so the test follows the layout. It comes to 49232,
    // leaving 16304 for the last value, a multiple of four that needs no padding.
    const std::size_t base = encoded(big_tags(0)).size();
    ASSERT_LT(base, ch::max_message_bytes);
    const bytes full = encoded(big_tags(ch::max_message_bytes - base));
    EXPECT_EQ(full.size(), ch::max_message_bytes);
    ch::message m;
    EXPECT_TRUE(ch::decode(full.data(), full.size(), &m));

    bytes out;
    // One character more, 16305, is padded to 16308, so the message would have 65540 bytes.
    EXPECT_FALSE(ch::encode(big_tags(ch::max_message_bytes - base + 1), 1, &out));
    EXPECT_TRUE(out.empty());
}

// The reader fails for good at the first fault: later reads that would fit give nothing.
TEST(ChannelMessages, ReaderFailureSticks) {
    // A string of 9 bytes, all there, read with a cap of 8; then a word.
    const std::uint8_t b[20] = {9,   0,   0,   0,   'a', 'a', 'a', 'a', 'a',
                                'a', 'a', 'a', 'a', 0,   0,   0,   5};
    // The nine characters and their three padding bytes fill 12 bytes, and the word 5 follows.
    // Everything is present, so the string fails on its cap alone.
    ch::byte_reader r(b, sizeof b);
    std::string s = "kept";
    EXPECT_FALSE(r.bytes(&s, 8));
    EXPECT_EQ(s, "kept");
    std::uint32_t v = 42;
    // Four bytes are there to be read wherever the failed read stopped, so a false here comes from
    // the earlier failure. The variable keeps its 42.
    EXPECT_FALSE(r.u32(&v));
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(r.ok());
    // A failed reader does not claim to be at the end, so a caller that asks only this cannot take
    // a broken body for a complete one.
    EXPECT_FALSE(r.at_end());

    // The first word takes 4 of the 8 bytes, and "abc" needs a length word and a padded word,
    // which makes 12. The last word would fit into the 4 bytes left but must not clear the
    // failure.
    ch::byte_writer w(8);
    w.u32(1);
    w.bytes("abc");  // 8 bytes more: past the cap
    w.u32(2);
    EXPECT_FALSE(w.ok());
    // An upper bound only: how much of the refused string was written is left open, but the cap
    // must hold.
    EXPECT_LE(w.data().size(), 8u);
}

TEST(ChannelMessages, PeeksOnlyAValidHeader) {
    const bytes b = encoded(ch::stopped{true}, 3);
    // Values the encoded header does not have, so both refusals below can be told from a header
    // that was filled in.
    ch::header head{ch::kind::quit, 99, 99};
    EXPECT_FALSE(ch::peek_header(b.data(), ch::header_bytes - 1, &head));
    // The length claims more than enough, so the null pointer itself has to be refused before
    // anything is read.
    EXPECT_FALSE(ch::peek_header(nullptr, 64, &head));
    EXPECT_EQ(head.type, ch::kind::quit);
    ASSERT_TRUE(ch::peek_header(b.data(), ch::header_bytes, &head));
    EXPECT_EQ(head.type, ch::kind::stopped);
    // One word of body, the flag of stopped, read from the header although no body was passed.
    EXPECT_EQ(head.size, 4u);
    EXPECT_EQ(head.sequence, 3u);
}

}  // namespace
