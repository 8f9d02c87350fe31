// The decoder object the host drives: its slots, open with each flag, the block conversion
// into the host's sample blocks, seeking, and an item over HTTP from staging to release.
#include "wa_input.h"

#include <vector>

#include "input_fixture.h"
#include "local_file.h"
#include "loopback_http_server.h"

namespace {

using input_test::file_exists;
using input_test::folder_exists;
using input_test::parent_of;

// Calls a virtual slot by index, the way the host's compiled code does.
template <class R, class... A>
R call_slot(host::input_service* object, int slot, A... args) {
    using fn = R(__attribute__((thiscall))*)(void*, A...);
    // The object's first word points to its table of virtual functions, and slots are counted from
    // zero.
    void** vtable = *reinterpret_cast<void***>(object);
    // The cast removes all type checking, so R and A must be spelled by each caller exactly as the
    // slot declares them. Under thiscall the callee takes its stack arguments off itself, so a
    // wrong list would leave the stack unbalanced. The object goes in as the explicit first
    // argument.
    return reinterpret_cast<fn>(vtable[slot])(object, args...);
}

// Gives the tests a scratch folder for local items and a decoder object bound to the shared
// registry; the plug-in logs and the in-memory files come from the base fixture.
class WaInput : public input_test::host_fixture {
protected:
    // A failed write is reported but does not stop the test, which then goes on with the path of a
    // file that may not exist.
    std::string item(const std::string& name, const std::string& body) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(input_test::write_file(path, body));
        return path;
    }
    // The new object already holds one reference, its caller's, so each test has to release it; an
    // object left open could keep the registry in use for the tests after it.
    static wa::wa_input* make() { return new wa::wa_input(registry()); }
    input_test::scratch_folder dir_{"wa_input"};
};

// Walks the table from slot 1 to 13, then goes back to slot 0 and ends with 14, since the last one
// destroys the object. The reference count runs 1 at creation, 2 after slot 1, 3 after the
// accepted class query, 4 after slot 1 again, and 3 after slot 0. Reordering or inserting a
// virtual method shifts the slots behind it and breaks these calls.
TEST_F(WaInput, SlotsStandInTheHostsOrder) {
    // A plug-in without output: its object can decode (silence) but not seek.
    const std::string path = item("quiet.noout", input_test::tone("eof_after_ms=20000\n"));
    mh::item_info info(path.c_str());
    host::input_service* o = make();

    EXPECT_TRUE((call_slot<bool, void*, host::item_info*, unsigned>(o, 3, nullptr, &info, 2u)));
    EXPECT_EQ(call_slot<int>(o, 1), 2);
    EXPECT_EQ((call_slot<void*, const GUID*>(o, 2, &host::input_service_class)), o);
    EXPECT_EQ((call_slot<void*, const GUID*>(o, 2, &host::console_class)), nullptr);
    EXPECT_EQ(call_slot<int>(o, 1), 4);  // the class query took one, the other none
    EXPECT_FALSE((call_slot<bool, host::item_info*, unsigned>(o, 4, &info, 0u)));
    EXPECT_TRUE((call_slot<bool, const char*, const char*>(o, 5, "a", "noout")));
    EXPECT_FALSE((call_slot<bool, const char*, const char*>(o, 5, "a", "none")));
    EXPECT_EQ((call_slot<int, const char*, unsigned>(o, 6, "a", 0u)), 1);
    EXPECT_TRUE(call_slot<bool>(o, 7));

    mh::sample_block chunk;
    // The answer is in bytes, the chunk's count in frames: 1024 bytes of 16-bit stereo are 512
    // values, or 256 frames.
    EXPECT_EQ((call_slot<int, host::sample_block*>(o, 8, &chunk)), 1024);
    EXPECT_EQ(chunk.sample_count(), 256u);
    EXPECT_EQ(chunk.channels(), 2u);
    EXPECT_EQ(chunk.sample_rate(), 11025u);
    for (unsigned i = 0; i < 512; ++i) ASSERT_EQ(chunk.sample_buffer()[i], 0.0);

    // Seeking is accepted here even though the next slot says the object cannot seek; the two
    // answers are independent.
    EXPECT_TRUE((call_slot<bool, double>(o, 9, 1.0)));
    EXPECT_FALSE(call_slot<bool>(o, 10));
    call_slot<void>(o, 11);
    EXPECT_FALSE((call_slot<bool, const char*, const char*, unsigned>(o, 12, "a", "b", 0u)));

    const void* data = nullptr;
    int bytes = 0, rate = 0, bits = 0, channels = 0;
    // This slot hands out the raw block, and its size matches the 1024 bytes the chunk conversion
    // reported above.
    EXPECT_EQ((call_slot<int, const void**, int*, int*, int*, int*>(o, 13, &data, &bytes, &rate,
                                                                    &bits, &channels)),
              1024);
    EXPECT_EQ(rate, 11025);
    EXPECT_EQ(bits, 16);

    // One of the four references goes, so the object stays alive and the player stays taken until
    // slot 14 is called.
    EXPECT_EQ(call_slot<int>(o, 0), 3);
    EXPECT_TRUE(registry()->in_use());
    call_slot<void, unsigned>(o, 14, 1u);  // destroys whatever the count says
    EXPECT_FALSE(registry()->in_use());
}

// The count starts at one, so a single release answers 0. The second object shows what destruction
// takes with it: the staged copy of a remote item.
TEST_F(WaInput, ReleaseOfTheLastReferenceDestroysTheObject) {
    EXPECT_EQ(wa::create_wa_input()->release(), 0);
    memory_fs_.items["mem://host/song.twav"].bytes = input_test::tone();
    mh::item_info info("mem://host/song.twav");
    host::input_service* o = wa::create_wa_input();
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->open(nullptr, &info, 0));
    // The path is copied into a string of its own because the staged file object must not be
    // touched after the release below.
    const std::string copy = static_cast<wa::wa_input*>(o)->staged()->local_path();
    EXPECT_TRUE(file_exists(copy));
    EXPECT_EQ(o->release(), 0);
    EXPECT_FALSE(file_exists(copy));
}

// An extension the user keeps for the player: not accepted, and neither opened nor
// described, local or remote, with nothing staged and no plug-in called.
TEST_F(WaInput, AnExcludedExtensionReachesNoPlugin) {
    // The setting is given in capitals while the items end in lower case, so the match must ignore
    // case. It is shared by the whole process and has to be emptied again below, or later tests
    // would find twav refused.
    wa::excluded_extensions().set({"TWAV"});
    memory_fs_.items["mem://host/song.twav"].bytes = input_test::tone();
    const std::string local = item("local.twav", input_test::tone());
    for (const std::string& path : {local, std::string("mem://host/song.twav")}) {
        SCOPED_TRACE(path);
        mh::item_info info(path.c_str());
        wa::wa_input* o = make();
        EXPECT_FALSE(o->accepts_file(path.c_str(), "twav"));
        // Both description and decoding are asked for, so the counters checked after the loop
        // cover both ways a plug-in could be reached.
        EXPECT_FALSE(o->open(nullptr, &info, host::input_service::open_info | 2u));
        EXPECT_EQ(o->staged(), nullptr) << "nothing staged";
        o->release();
    }
    EXPECT_EQ(testwav_log()->getfileinfo_calls + testwav_log()->play_calls, 0);
    wa::excluded_extensions().set({});
    // With the list empty again a new object accepts the same extension, which shows that the
    // refusals came from the setting.
    wa::wa_input* o = make();
    EXPECT_TRUE(o->accepts_file(local.c_str(), "twav"));
    o->release();
}

// Staging does not depend on the flags: with none set the remote item is still copied, but the
// info stays unwritten, no plug-in is called, and decoding answers 0 as at the end of a stream.
TEST_F(WaInput, OpenWithoutFlagsStagesButDecodesNothing) {
    memory_fs_.items["mem://host/song.twav"].bytes = input_test::tone();
    mh::item_info info("mem://host/song.twav");
    wa::wa_input* o = make();
    EXPECT_TRUE(o->open(nullptr, &info, 0));
    EXPECT_TRUE(file_exists(o->staged()->local_path()));
    mh::sample_block chunk;
    EXPECT_EQ(o->decode_chunk(&chunk), 0);
    EXPECT_TRUE(info.write_log().empty());
    EXPECT_EQ(testwav_log()->getfileinfo_calls + testwav_log()->play_calls, 0);
    o->release();
}

// Without a player there is nothing to move, so seek is refused, while can_seek still answers
// true.
TEST_F(WaInput, InfoOnlyFillsTheInfoWithoutAPlayer) {
    const std::string path = item("song.tone", input_test::tone("title=Song\n"));
    mh::item_info info(path.c_str());
    wa::wa_input* o = make();
    EXPECT_TRUE(o->open(nullptr, &info, host::input_service::open_info));
    EXPECT_STREQ(info.get_meta_field("title", 0), "Song");
    EXPECT_FALSE(input_test::plays(o));
    EXPECT_FALSE(registry()->in_use());
    EXPECT_FALSE(o->seek(1.0));
    EXPECT_TRUE(o->can_seek());
    o->release();
}

// No plug-in takes this extension, so the description fails first. The flag for decoding is set
// too, yet open must return before it takes the player, or a failed open would leave the registry
// in use.
TEST_F(WaInput, FailingInfoStopsBeforeAPlayerIsAskedFor) {
    const std::string path = item("x.none", input_test::tone());
    mh::item_info info(path.c_str());
    wa::wa_input* o = make();
    EXPECT_FALSE(o->open(nullptr, &info, host::input_service::open_info | 2u));
    EXPECT_FALSE(input_test::plays(o));
    EXPECT_FALSE(registry()->in_use());
    EXPECT_EQ(testwav_log()->play_calls, 0);
    o->release();
}

// Path and extension disagree on purpose: a .wav path with "twav" is accepted and a .twav path
// with "none" is refused, so the path has no say. Case is ignored, and the path may be empty.
TEST_F(WaInput, AcceptsFileAnswersByExtensionAlone) {
    wa::wa_input* o = make();
    EXPECT_TRUE(o->accepts_file("C:\\a\\one.wav", "twav"));
    EXPECT_TRUE(o->accepts_file("http://elsewhere/x", "twav"));
    EXPECT_TRUE(o->accepts_file("", "TWAV"));
    EXPECT_FALSE(o->accepts_file("C:\\a\\one.twav", "none"));
    o->release();
}

// A null registry is a permitted state, not a crash: with each combination of the two flags open
// fails before it stages or writes anything, and the object is still counted and released as
// usual.
TEST_F(WaInput, WithoutARegistryNothingIsAcceptedOrOpened) {
    const std::string path = item("song.tone", input_test::tone());
    for (unsigned flags : {0u, 1u, 2u, 3u}) {
        mh::item_info info(path.c_str());
        wa::wa_input* o = new wa::wa_input(nullptr);
        EXPECT_FALSE(o->accepts_file(path.c_str(), "tone"));
        EXPECT_FALSE(o->open(nullptr, &info, flags)) << flags;
        EXPECT_EQ(o->staged(), nullptr);
        EXPECT_TRUE(info.write_log().empty());
        EXPECT_EQ(o->release(), 0);
    }
}

// The first block covers an object that has only staged a file, the second one that is already
// playing; in both the refused open must leave the pointers as they were.
TEST_F(WaInput, SecondOpenIsRefusedAndKeepsWhatTheFirstMade) {
    memory_fs_.items["mem://host/song.twav"].bytes = input_test::tone();
    const std::string path = item("song.tone", input_test::tone());
    {
        mh::item_info info("mem://host/song.twav");
        wa::wa_input* o = make();
        ASSERT_TRUE(o->open(nullptr, &info, 0));
        const wa::local_file* first = o->staged();
        const std::string copy = first->local_path();
        EXPECT_FALSE(o->open(nullptr, &info, 0));
        EXPECT_EQ(o->staged(), first);
        EXPECT_TRUE(file_exists(copy));
        o->release();
        // The copy's folder goes along with the copy, so staging leaves nothing behind.
        EXPECT_FALSE(folder_exists(parent_of(copy)));
    }
    {
        mh::item_info info(path.c_str());
        wa::wa_input* o = make();
        ASSERT_TRUE(o->open(nullptr, &info, 2));
        wa::decoder_session* session = o->session();
        EXPECT_FALSE(o->open(nullptr, &info, 2));
        EXPECT_EQ(o->session(), session);
        // One Play call and no "Plugin is using." line show that the second open is turned away
        // before it asks for the player, which this same object holds.
        EXPECT_EQ(testwav_log()->play_calls, 1);
        EXPECT_EQ(host_->count_lines("Plugin is using."), 0u);
        o->release();
        EXPECT_FALSE(registry()->in_use());
    }
}

TEST_F(WaInput, SeekIsTakenWhilePlayingWhateverThePlayerAnswers) {
    struct {
        const char* extra;
        long seeks;                                  // SetOutputTime calls that reached the plug-in
    } cases[] = {{"", 1}, {"close_window=1\n", 0}};  // the second closes its main window
    for (const auto& c : cases) {
        // The log outlives a decoder object, so without the reset the second case would count the
        // first one's seek.
        input_test::registry_environment::reset_log("in_testwav.dll");
        const std::string path =
            item("seek.tone", input_test::tone("seconds=5\n" + std::string(c.extra)));
        mh::item_info info(path.c_str());
        wa::wa_input* o = make();
        ASSERT_TRUE(o->open(nullptr, &info, 2)) << c.extra;
        EXPECT_TRUE(o->can_seek());
        // Seek answers true in both cases, even when the plug-in's window is gone and the request
        // never reaches it. Where it does arrive, 2.5 seconds become 2500 milliseconds.
        EXPECT_TRUE(o->seek(2.5)) << c.extra;
        EXPECT_EQ(testwav_log()->seek_calls, c.seeks) << c.extra;
        if (c.seeks) {
            EXPECT_EQ(testwav_log()->last_seek_ms, 2500);
        }
        o->release();
    }
}

// A raw-PCM source that hands out one scripted block, then the end.
class scripted_decoder final : public wa::pcm_decoder_base {
public:
    // These fields are the script. A call does not use them up: the same block comes again until
    // the test changes them.
    std::vector<unsigned char> bytes;
    int result = 0, rate = 44100, bits = 16, channels = 2;

    // The pointer handed out leads into the bytes member, so the vector must not be changed while
    // a block is being converted.
    int fetch_pcm(const void** data, int* n, int* sample_rate, int* bits_out,
                  int* channels_out) override {
        *data = bytes.data();
        *n = static_cast<int>(bytes.size());
        *sample_rate = rate;
        *bits_out = bits;
        *channels_out = channels;
        // The answer is scripted apart from the byte count, so a test sets both; 0 stands for the
        // end of the stream.
        return result;
    }
    // Deletes nothing, because the tests keep this object on the stack. The overrides from here on
    // only make the class concrete; the tests use the base's decode_chunk, which gets its data
    // through fetch_pcm.
    int release() override { return 0; }
    int add_ref() override { return 1; }
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
    bool open(void*, host::item_info*, unsigned) override { return false; }
    bool write_info(host::item_info*, unsigned) override { return false; }
    bool accepts_file(const char*, const char*) override { return false; }
    int fixed_answer_one(const void*, unsigned) override { return 1; }
    bool can_reopen() override { return true; }
    bool seek(double) override { return false; }
    bool can_seek() override { return false; }
    void on_idle() override {}
    bool set_hint(const char*, const char*, unsigned) override { return false; }
};

// The fields from bytes to channels script the decoder and fail_resize the chunk; those from
// answer on are what the conversion must return and leave in the chunk.
struct block_case {
    const char* label;
    std::vector<unsigned char> bytes;
    int result, rate, bits, channels;
    bool fail_resize;
    int answer;
    unsigned count, rate_out, channels_out;
    std::vector<double> values;  // the first values of the chunk
};

void PrintTo(const block_case& c, std::ostream* os) {
    *os << c.label;
}

class DecodeChunk : public ::testing::TestWithParam<block_case> {};

// The chunk starts with values that no converted block here produces, so it shows whether
// decode_chunk wrote to it. At the end of the stream 99, 8000 and 1 must survive; a format that
// cannot be converted, or a buffer that cannot grow, must set all three to 0.
TEST_P(DecodeChunk, ConvertsTheFetchedBlockIntoTheChunk) {
    const block_case& c = GetParam();
    scripted_decoder d;
    d.bytes = c.bytes;
    d.result = c.result;
    d.rate = c.rate;
    d.bits = c.bits;
    d.channels = c.channels;
    mh::sample_block chunk;
    chunk.set_sample_count(99);  // what an earlier block left
    chunk.set_sample_rate(8000);
    chunk.set_channels(1);
    chunk.fail_resize(c.fail_resize);
    EXPECT_EQ(d.decode_chunk(&chunk), c.answer);
    EXPECT_EQ(chunk.sample_count(), c.count);
    EXPECT_EQ(chunk.sample_rate(), c.rate_out);
    EXPECT_EQ(chunk.channels(), c.channels_out);
    // Exact comparison is sound here: the samples are divided by powers of two, which a double
    // holds without rounding.
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(chunk.sample_buffer()[i], c.values[i]);
}

// Five little-endian 16-bit values: 0x8000 is -32768 and gives -1.0, 0x7FFF gives 32767/32768,
// 0x4000 gives 0.5, then 0, and 0xC000 gives -0.5.
const std::vector<unsigned char> five_s16 = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0, 0, 0x00, 0xC0};

// With five values in stereo, the count is rounded down to 2 whole frames, though the fifth value
// is still converted into the buffer. Eight-bit samples are unsigned around 128, so 0xFF gives
// 127/128 = 0.9921875. A failed resize still answers the 10 bytes fetched, while an unusable
// format answers 0, as the end does.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DecodeChunk,
    ::testing::Values(block_case{"silence", std::vector<unsigned char>(1024, 0), 1024, 11025, 16, 2,
                                 false, 1024, 256, 11025, 2, std::vector<double>(512, 0.0)},
                      block_case{"odd value count",
                                 five_s16,
                                 10,
                                 44100,
                                 16,
                                 2,
                                 false,
                                 10,
                                 2,
                                 44100,
                                 2,
                                 {-1.0, 32767.0 / 32768.0, 0.5, 0.0, -0.5}},
                      block_case{"8-bit unsigned",
                                 {0x00, 0x80, 0xFF},
                                 3,
                                 8000,
                                 8,
                                 1,
                                 false,
                                 3,
                                 3,
                                 8000,
                                 1,
                                 {-1.0, 0.0, 0.9921875}},
                      block_case{
                          "no sample buffer", five_s16, 10, 44100, 16, 2, true, 10, 0, 0, 0, {}},
                      block_case{"under 8 bits", five_s16, 10, 44100, 4, 2, false, 0, 0, 0, 0, {}},
                      block_case{"no channel", five_s16, 10, 44100, 16, 0, false, 0, 0, 0, 0, {}},
                      block_case{"end of stream", {}, 0, 44100, 16, 2, false, 0, 99, 8000, 1, {}}));

// Only the first of three equal blocks may resize the buffer; resizing for each block would repeat
// the work throughout a stream.
TEST(DecodeChunkBuffer, EqualBlocksReuseTheChunksBuffer) {
    scripted_decoder d;
    d.bytes.assign(4096, 0x11);
    d.result = 4096;
    mh::sample_block chunk;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(d.decode_chunk(&chunk), 4096);
    EXPECT_EQ(chunk.resize_calls(), 1u);
}

// The converter is kept for the stream, but a block of another width is converted by its own.
TEST(DecodeChunkBuffer, BlockOfAnotherWidthIsConvertedByItsOwnWidth) {
    // Each width encodes the same levels, so a converter kept from the block before would give
    // wrong values or a wrong count. The 64-bit block is read as signed integers: its top bytes
    // 0x80 and 0x40 give -1.0 and 0.5. The last block goes back to 16 bits, to catch a switch that
    // works only once.
    const struct {
        int bits;
        std::vector<unsigned char> bytes;
        std::vector<double> values;
    } blocks[] = {{16, {0x00, 0x80, 0x00, 0x40}, {-1.0, 0.5}},
                  {24, {0x00, 0x00, 0x80, 0x00, 0x00, 0x40}, {-1.0, 0.5}},
                  {8, {0x00, 0xC0}, {-1.0, 0.5}},
                  {64, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x40}, {-1.0, 0.5}},
                  {16, {0x00, 0xC0, 0xFF, 0x7F}, {-0.5, 32767.0 / 32768.0}}};
    scripted_decoder d;
    // With one channel a frame is a single value, so the sample count can be compared with the
    // number of values directly.
    d.channels = 1;
    mh::sample_block chunk;
    for (const auto& b : blocks) {
        d.bits = b.bits;
        d.bytes = b.bytes;
        d.result = static_cast<int>(b.bytes.size());
        ASSERT_EQ(d.decode_chunk(&chunk), d.result) << b.bits << " bits";
        ASSERT_EQ(chunk.sample_count(), b.values.size()) << b.bits << " bits";
        for (size_t i = 0; i < b.values.size(); ++i)
            EXPECT_EQ(chunk.sample_buffer()[i], b.values[i]) << b.bits << " bits, value " << i;
    }
}

// Follows one remote item all the way: a single request fetches it, the plug-in describes and
// plays the staged copy, and the release removes that copy with its folder.
TEST_F(WaInput, ItemOverHttpIsStagedDecodedBitForBitAndItsCopyRemoved) {
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    std::vector<short> samples;
    // Makes 3000 stereo frames. Every seventh value is the lowest a short can hold; the others are
    // spread over the range, such as 7919 - 32768 = -24849 for i = 1, so that swapped, lost or
    // rounded samples show.
    for (int i = 0; i < 2 * 3000; ++i)
        samples.push_back(static_cast<short>(i % 7 == 0 ? -32768 : (i * 7919) % 65536 - 32768));
    server.add("/music/song.twav", {input_test::wav16(44100, 2, samples)});

    mh::item_info info(server.url("/music/song.twav").c_str());
    wa::wa_input* o = make();
    ASSERT_TRUE(o->open(nullptr, &info, host::input_service::open_info | 2u));
    // Description and playback share the one staged copy; a second request would mean the item was
    // fetched twice.
    EXPECT_EQ(server.requests(), 1);
    const std::string copy = o->staged()->local_path();
    EXPECT_TRUE(file_exists(copy));
    EXPECT_STREQ(info.get_tech_field("codec"), "TWAV");
    EXPECT_STREQ(info.get_meta_field("title", 0), "song");

    std::vector<double> decoded;
    mh::sample_block chunk;
    // The bound keeps a decoder that never reports its end from hanging the test; the size check
    // below would then fail instead.
    for (int guard = 0; guard < 1000; ++guard) {
        const int n = o->decode_chunk(&chunk);
        if (n == 0) break;
        ASSERT_EQ(chunk.channels(), 2u);
        ASSERT_EQ(chunk.sample_rate(), 44100u);
        decoded.insert(decoded.end(), chunk.sample_buffer(),
                       chunk.sample_buffer() + chunk.sample_count() * 2);
    }
    // Has to stop the test on a mismatch, because the loop below indexes both vectors by the same
    // count.
    ASSERT_EQ(decoded.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(decoded[i], samples[i] / 32768.0) << "sample " << i;

    o->release();
    EXPECT_FALSE(file_exists(copy));
    EXPECT_FALSE(folder_exists(parent_of(copy)));
    EXPECT_FALSE(registry()->in_use());
}

// Encodes every byte, even plain letters: "A" becomes "%41" and the byte 0xE6 becomes "%E6".
std::string percent_encoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Must be unsigned: as a signed char a byte from 0x80 up would be negative and index in front
    // of the digit table.
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// A Unicode plug-in is chosen before the item is staged (by a URL's decoded name), so it
// gets local items and copies of remote ones under their own Japanese or Greek names, and
// plays them.
TEST_F(WaInput, UnicodePluginPlaysItemsUnderTheirOwnNames) {
    const char* const names[] = {
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb2",
        "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac"};
    for (const char* name : names) {
        const std::string file = std::string(name) + ".uni";
        const std::string local = item(file, input_test::tone("title=\n"));
        const std::string remote = "mem://host/music/" + file;
        // The query contains a slash, so a name cut after the last slash of the whole URL would be
        // "b"; the query has to go first, and then the escapes are decoded.
        const std::string encoded = "mem://host/music/" + percent_encoded(name) + ".uni?p=a/b";
        memory_fs_.items[remote].bytes = input_test::tone();
        memory_fs_.items[encoded].bytes = input_test::tone();
        for (const std::string& path : {local, remote, encoded}) {
            SCOPED_TRACE(path);
            mh::item_info info(path.c_str());
            wa::wa_input* o = make();
            ASSERT_TRUE(o->open(nullptr, &info, host::input_service::open_info | 2u));
            const std::string given = o->staged()->local_path();
            // All three paths must reach the plug-in under the same file name, with neither the
            // escapes nor the query left in it.
            EXPECT_EQ(given.substr(given.find_last_of('\\') + 1), file);
            if (path == local) {
                // A local item is played where it lies, without a copy.
                EXPECT_EQ(given, local);
            }
            EXPECT_EQ(std::string(unicode_log()->last_play_path), given);
            // The title expected is the file's own name without its extension, so the non-ASCII
            // text must also survive the way into the info.
            EXPECT_STREQ(info.get_meta_field("title", 0), name);
            mh::sample_block chunk;
            EXPECT_GT(o->decode_chunk(&chunk), 0);
            o->release();
        }
    }
}

}  // namespace
