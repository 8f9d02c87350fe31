// Drives the test plug-in DLLs directly, with a minimal output module and a hidden window on
// the test's thread, to show what the component's own tests cannot: that the bytes a
// plug-in writes are exactly the file's data or the documented tone, and that its switches
// act as named.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "own_windows.h"
#include "settings_plugin.h"
#include "test_plugin_api.h"
#include "tone_signal.h"
#include "winamp_records.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- The output module: always drained, with a room the test chooses -------------------

struct OpenArgs {
    int rate, channels, bits;
    bool operator==(const OpenArgs& o) const {
        return rate == o.rate && channels == o.channels && bits == o.bits;
    }
};

// Everything the plug-in does to the output ends up here, partly from its decode thread while the
// test thread runs. The lock guards the vectors; room and closes are atomics, so they need no
// lock. Tests read the vectors directly, without the lock, once playback has ended or been
// stopped.
struct Sink {
    std::mutex lock;
    Bytes written;                   // everything Write received, in order
    // Lets a test cut written into stretches of one format: after a second Open, the bytes before
    // open_marks[1] belong to the first format and those from it on to the second.
    std::vector<size_t> open_marks;  // size of written at each Open
    std::vector<OpenArgs> opens;
    std::vector<int> write_lengths;
    std::vector<int> flushes;
    // What CanWrite answers, in bytes. Zero holds the decoder back before its first block; the
    // default of 1048576 is far above any regular block, so playback runs as fast as the plug-in
    // can decode.
    std::atomic<int> room{1 << 20};
    std::atomic<int> closes{0};
    // Both events are manual-reset and never reset, so a test that starts waiting after the call
    // has already happened still gets through.
    HANDLE flushed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Sink() {
        CloseHandle(flushed);
        CloseHandle(closed);
    }
};
// The output callbacks are plain C functions without a context argument, so this pointer is their
// way to the running test's sink. SetUp sets it and TearDown clears it, only after Stop and Quit:
// a callback arriving later would dereference null.
Sink* g_sink = nullptr;

// The two ignored arguments are the buffer settings. The answer is a latency in the Winamp output
// interface, where a negative number would mean failure, so 1 counts as opened.
int __cdecl out_open(int rate, int channels, int bits, int, int) {
    std::lock_guard<std::mutex> g(g_sink->lock);
    g_sink->opens.push_back({rate, channels, bits});
    g_sink->open_marks.push_back(g_sink->written.size());
    return 1;
}
void __cdecl out_close() {
    ++g_sink->closes;
    SetEvent(g_sink->closed);
}
int __cdecl out_write(char* buf, int len) {
    std::lock_guard<std::mutex> g(g_sink->lock);
    // A length beyond any block (write_len=) claims bytes the plug-in does not have.
    if (len > 0 && len <= (1 << 20)) g_sink->written.insert(g_sink->written.end(), buf, buf + len);
    // The length is recorded even where the bytes were not copied, so a test can check an
    // impossible claim such as 0x7FFFFFF0 without the buffer behind it ever being read that far.
    // The answer 0 means the data was accepted.
    g_sink->write_lengths.push_back(len);
    return 0;
}
int __cdecl out_can_write() {
    return g_sink->room.load();
}
// Reports nothing left to play, so a plug-in that waits for its output to drain before it ends the
// item does not have to wait.
int __cdecl out_is_playing() {
    return 0;
}
// The position is stored before the event is set, so a test woken by flushed finds it in flushes.
// The event is set outside the lock, which keeps the woken thread from running into it.
void __cdecl out_flush(int t) {
    {
        std::lock_guard<std::mutex> g(g_sink->lock);
        g_sink->flushes.push_back(t);
    }
    SetEvent(g_sink->flushed);
}
// Serves for callbacks of several signatures. Under __cdecl the caller removes the arguments, so a
// function that takes none can be called with some.
void __cdecl nothing() {}
int __cdecl zero() {
    return 0;
}

// ---- The plug-in's main window on the test's thread -------------------------------------

std::atomic<int> g_eof_messages{0};
// Like the end-message counter, this outlives a single test, so SetUp has to zero both.
std::atomic<int> g_close_messages{0};

// Runs on the test's thread, and for messages from the decode thread only while that thread pumps:
// a plug-in that sends a message from there stays blocked until pump_until dispatches it.
LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_WA_MPEG_EOF) {
        ++g_eof_messages;
        return 0;
    }
    if (msg == WM_CLOSE) {
        ++g_close_messages;  // counted, not obeyed: the window outlives the test
        return 0;
    }
    // Only the version query is answered. Other WM_WA_IPC requests fall through to DefWindowProcA,
    // which returns 0 for messages it does not know.
    if (msg == WM_WA_IPC && lp == WA_IPC_GETVERSION) return 0x5010;
    return DefWindowProcA(w, msg, wp, lp);
}

// Pumps the test thread's messages until done() holds or ms pass.
bool pump_until(const std::function<bool()>& done, DWORD ms = 10000) {
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFFF0
    // to 0x10 is 0x20, or 32 ms.
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        // Wakes for a posted or sent message, but after 20 ms at the latest, because some
        // conditions, such as a field of the plug-in's log, change without any message reaching
        // this thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    return true;
}

// ---- Files --------------------------------------------------------------------------------

std::string temp_path(const std::string& name) {
    // GetTempPathA ends its result with a backslash, so the name can follow at once. The process
    // number keeps simultaneous runs apart. Tests that compare titles rebuild this "tp_<pid>_"
    // prefix by hand and must change along with it.
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "tp_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// Lowest byte first, as RIFF stores numbers: 0x1234 in 2 bytes becomes 34 12. At most 4 bytes may
// be asked for, as a shift by 32 is undefined for a 32-bit value.
void put_le(Bytes& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}
void put_tag(Bytes& b, const char* tag) {
    b.insert(b.end(), tag, tag + 4);
}

// The defaults describe a valid stereo 16-bit PCM file, so a test changes just the field it is
// about. With extensible set, format_tag is ignored and 0xFFFE is written in its place.
struct WavLayout {
    int rate = 44100, channels = 2, bits = 16;
    bool extensible = false;
    int format_tag = 1;
    int block_align = -1;  // -1: the right one
    bool odd_chunk_before_data = false;
    bool with_data = true;
};

// A RIFF WAV around the given data bytes.
Bytes make_wav(const WavLayout& s, const Bytes& data) {
    Bytes fmt;
    // The bytes of one frame, for instance 2 * 16 / 8 = 4, or 8 * 24 / 8 = 24 for eight channels
    // of 24 bits. A given block_align also goes into the byte rate, so a wrong one stays
    // consistent between the two fields.
    int align = s.block_align >= 0 ? s.block_align : s.channels * s.bits / 8;
    put_le(fmt, s.extensible ? 0xFFFE : (uint32_t)s.format_tag, 2);
    put_le(fmt, (uint32_t)s.channels, 2);
    put_le(fmt, (uint32_t)s.rate, 4);
    put_le(fmt, (uint32_t)(s.rate * align), 4);
    put_le(fmt, (uint32_t)align, 2);
    put_le(fmt, (uint32_t)s.bits, 2);
    if (s.extensible) {
        static const unsigned char pcm[16] = {0x01, 0, 0, 0,    0, 0,    0x10, 0,
                                              0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        // The extension's own size: 2 bytes of valid bits, 4 of channel mask and 16 of subformat
        // make 22. With the 2 bytes of this field the fmt chunk grows from 16 to 40 bytes. The
        // zero mask assigns no speaker positions.
        put_le(fmt, 22, 2);
        put_le(fmt, (uint32_t)s.bits, 2);
        put_le(fmt, 0, 4);
        fmt.insert(fmt.end(), pcm, pcm + 16);
    }
    Bytes body;
    put_tag(body, "WAVE");
    put_tag(body, "fmt ");
    put_le(body, (uint32_t)fmt.size(), 4);
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (s.odd_chunk_before_data) {
        put_tag(body, "LIST");
        // A RIFF chunk size leaves out the pad byte, so the chunk says 5 while 6 bytes follow. A
        // reader that skips only 5 lands on the pad and misses the data tag.
        put_le(body, 5, 4);
        body.insert(body.end(), {'I', 'N', 'F', 'O', 'x', 0});  // five bytes and the pad
    }
    if (s.with_data) {
        put_tag(body, "data");
        put_le(body, (uint32_t)data.size(), 4);
        body.insert(body.end(), data.begin(), data.end());
    }
    Bytes file;
    put_tag(file, "RIFF");
    // Counts everything after this field, the WAVE tag included, but not the 8 bytes of RIFF tag
    // and size. With a plain fmt chunk and 64 data bytes that is 4 + 24 + 72 = 100, in a file of
    // 108 bytes.
    put_le(file, (uint32_t)body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Bytes without a pattern a decoder could produce by accident.
Bytes noise(size_t n) {
    Bytes b(n);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The
    // multiplication wraps at 32 bits, which is defined for unsigned numbers, and the byte is
    // taken from bit 16 up because the low bits of such a generator repeat after a short period.
    uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = (unsigned char)(x >> 16);
    }
    return b;
}

// Builds the interleaved bytes expected of signal=ramp. first is a frame number counted from the
// start of the item, so the same function gives the tail after a seek or the part after a format
// switch: ramp(10000, 6000, 2, 16) is 24000 bytes beginning with frame 10000.
Bytes ramp(uint32_t first, uint32_t frames, int channels, int bits) {
    Bytes b((size_t)frames * channels * (bits / 8));
    unsigned char* p = b.data();
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c, p += bits / 8)
            tone_put(p, tone_sample(first + f, c, bits, channels), bits);
    return b;
}

// The file exists exactly as long as the object, so the scope of a variable decides when a plug-in
// can find it. CREATE_ALWAYS replaces whatever an earlier run left under the same name.
class TempFile {
public:
    TempFile(const std::string& name, const void* data, size_t n) : path_(temp_path(name)) {
        HANDLE f = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD done = 0;
        if (f != INVALID_HANDLE_VALUE) {
            WriteFile(f, data, (DWORD)n, &done, nullptr);
            CloseHandle(f);
        }
    }
    TempFile(const std::string& name, const Bytes& b) : TempFile(name, b.data(), b.size()) {}
    TempFile(const std::string& name, const std::string& text)
        : TempFile(name, text.data(), text.size()) {}
    ~TempFile() { DeleteFileA(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// The step through void* lets the generic pointer GetProcAddress returns take any function type. A
// missing export comes back as null, and F has to match the export's real signature, as nothing
// checks it.
template <class F>
F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// ---- The fixture: one plug-in loaded and given its fields as the component gives them ---

class PluginTest : public ::testing::Test {
protected:
    // Follows the order a host uses: load the module, fetch the record, fill in the host's fields,
    // then call Init. The tests create their files themselves and call this before anything that
    // uses rec_ or log_.
    void load(const char* dll = "testplugins\\in_testwav.dll") {
        module_ = LoadLibraryA(dll);
        ASSERT_NE(module_, nullptr) << dll;
        auto get = proc<winampGetInModule2_fn>(module_, "winampGetInModule2");
        // The log is fetched and cleared before Init, so that Init is the first call it holds and
        // its counts start from zero. They then run on across several Play calls in one test.
        log_ = (proc<test_plugin_log_fn>(module_, TEST_PLUGIN_LOG_EXPORT))();
        (proc<test_plugin_reset_fn>(module_, TEST_PLUGIN_RESET_EXPORT))();
        ASSERT_NE(get, nullptr);
        rec_ = get();
        ASSERT_NE(rec_, nullptr);
        rec_->hMainWindow = nullptr;
        rec_->hDllInstance = module_;
        // The four visualisation callbacks have different types, so one address is copied into
        // each by its bytes instead of being cast four times.
        auto nop = (void*)&nothing;
        std::memcpy(&rec_->SAVSAInit, &nop, sizeof nop);
        std::memcpy(&rec_->SAVSADeInit, &nop, sizeof nop);
        std::memcpy(&rec_->SAAddPCMData, &nop, sizeof nop);
        std::memcpy(&rec_->VSAAddPCMData, &nop, sizeof nop);
        // Answers that no DSP is active. In the Winamp interface an active one makes a plug-in
        // provide room for twice the samples.
        rec_->dsp_isactive = &zero;
        out_.Open = &out_open;
        out_.Close = &out_close;
        out_.Write = &out_write;
        out_.CanWrite = &out_can_write;
        out_.IsPlaying = &out_is_playing;
        out_.Flush = &out_flush;
        rec_->outMod = &out_;
        rec_->Init();
        // Set only after Init, so the plug-in has no window to ask while it starts up.
        // LogsCallsInOrderAndNeverOverflows relies on this: it expects a null window at Init and
        // this one at Play.
        rec_->hMainWindow = window_;
    }

    void SetUp() override {
        g_sink = &sink_;
        g_eof_messages = 0;
        g_close_messages = 0;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = main_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "tp_test_main";
        // From the second test in a process on, this fails because the class is already there,
        // which does no harm: the window is then made from the existing class with the same
        // procedure.
        RegisterClassA(&wc);
        // A message-only window is never shown and gets no broadcasts, so only messages meant for
        // it reach main_proc. It belongs to the thread that creates it, which must therefore be
        // the one that pumps.
        window_ = CreateWindowExA(0, "tp_test_main", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
    }

    // The order matters: Stop and Quit end the plug-in's work while its code, the window and the
    // sink still exist; only then may they go. googletest runs this even after a fatal failure in
    // SetUp or the test, hence the checks for null. A test that calls Quit itself sets rec_ to
    // null to prevent a second one.
    void TearDown() override {
        if (rec_) {
            rec_->Stop();
            rec_->Quit();
        }
        if (module_) FreeLibrary(module_);
        DestroyWindow(window_);
        g_sink = nullptr;
    }

    // Plays to the end message and stops; returns Play's result.
    int play_to_end(const char* path) {
        // A refused Play is returned at once, as no end message would follow. The message counter
        // is cleared only in SetUp, so this can wait for just one end per test: a second call
        // would find the counter already above zero and stop the item immediately.
        int result = rec_->Play(path);
        if (result == 0) {
            EXPECT_TRUE(pump_until([] { return g_eof_messages > 0; })) << "no end message";
            rec_->Stop();
        }
        return result;
    }

    HMODULE module_ = nullptr;
    In_Module* rec_ = nullptr;
    // Obtained from the loaded module, which stays in memory until TearDown, so tests can still
    // read it after Quit.
    test_plugin_log* log_ = nullptr;
    // Zeroed, so output functions that load() does not fill in stay null. The plug-in keeps a
    // pointer to this record, which as a member outlives the module.
    Out_Module out_ = {};
    Sink sink_;
    HWND window_ = nullptr;
};

// ---- WAV: the data chunk, byte for byte ---------------------------------------------------

struct WavCase {
    // Used for the temporary file and as the test's suffix, so it may hold only letters, digits
    // and underscores.
    const char* name;
    int bits, channels;
    bool extensible, odd_chunk;
    uint32_t frames;
};

class WavDecode : public PluginTest, public ::testing::WithParamInterface<WavCase> {};

TEST_P(WavDecode, WritesTheDataChunkExactly) {
    const WavCase& c = GetParam();
    WavLayout s;
    // Not the default 44100, so the rate seen by Open must come from this file's header.
    s.rate = 22050;
    s.bits = c.bits;
    s.channels = c.channels;
    s.extensible = c.extensible;
    s.odd_chunk_before_data = c.odd_chunk;
    Bytes data = noise((size_t)c.frames * c.channels * c.bits / 8);
    TempFile file(std::string(c.name) + ".twav", make_wav(s, data));
    load();

    ASSERT_EQ(play_to_end(file.path()), 0);

    ASSERT_EQ(sink_.opens.size(), 1u);
    EXPECT_EQ(sink_.opens[0], (OpenArgs{22050, c.channels, c.bits}));
    EXPECT_TRUE(sink_.written == data) << sink_.written.size() << " of " << data.size();
    EXPECT_EQ(log_->bytes_written, (LONG)data.size());
    // No Write may carry more than 576 frames. For s24_stereo that is 576 * 2 * 3 = 3456 bytes,
    // while the data has 577 * 6 = 3462, so its last frame needs a Write of its own.
    for (int len : sink_.write_lengths) EXPECT_LE(len, 576 * c.channels * c.bits / 8);
    EXPECT_EQ(log_->eof_posts, 1);
    EXPECT_EQ(sink_.closes, 1) << "only Stop closes";
}

// The frame counts aim at block edges: 577 is one more than a full block, and 0 must still give
// one Open, an end message and a Close without any data. Two cases put an odd-sized chunk in front
// of the data.
INSTANTIATE_TEST_SUITE_P(Formats, WavDecode,
                         ::testing::Values(WavCase{"u8_mono", 8, 1, false, false, 1000},
                                           WavCase{"s16_stereo_list", 16, 2, false, true, 1500},
                                           WavCase{"s24_stereo", 24, 2, false, false, 577},
                                           WavCase{"s32_6ch_ext", 32, 6, true, false, 1200},
                                           WavCase{"s24_8ch_ext", 24, 8, true, true, 600},
                                           WavCase{"s16_empty", 16, 2, false, false, 0}),
                         [](const ::testing::TestParamInfo<WavCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- Tone: the documented ramp ---------------------------------------------------------

struct ToneCase {
    int bits, channels;
};

class ToneRamp : public PluginTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneRamp, MatchesToneSample) {
    const ToneCase& c = GetParam();
    // The text also tries the parser: a comment line, spaces around the equals sign and a CRLF
    // ending among plain LF ones must all be accepted.
    std::string tone = "# ramp\nrate = 8000\r\nchannels=" + std::to_string(c.channels) +
                       "\nbits=" + std::to_string(c.bits) + "\nframes=1000\nsignal=ramp\n";
    TempFile file("ramp.tone", tone);
    load();

    ASSERT_EQ(play_to_end(file.path()), 0);

    EXPECT_EQ(sink_.opens.at(0), (OpenArgs{8000, c.channels, c.bits}));
    EXPECT_TRUE(sink_.written == ramp(0, 1000, c.channels, c.bits));
}

INSTANTIATE_TEST_SUITE_P(Widths, ToneRamp,
                         ::testing::Values(ToneCase{8, 1}, ToneCase{16, 3}, ToneCase{24, 2},
                                           ToneCase{32, 1}),
                         [](const ::testing::TestParamInfo<ToneCase>& i) {
                             return std::to_string(i.param.bits) + "bit_" +
                                    std::to_string(i.param.channels) + "ch";
                         });

TEST(ToneSignal, DiffersPerFrameAndChannelAndIsCentred) {
    for (int bits : {8, 16, 24, 32}) {
        // Without a difference from frame to frame, a lost or repeated frame would go unnoticed in
        // the ramp tests; without one from channel to channel, swapped channels would.
        EXPECT_NE(tone_sample(0, 0, bits, 2), tone_sample(1, 0, bits, 2)) << bits;
        EXPECT_NE(tone_sample(5, 0, bits, 2), tone_sample(5, 1, bits, 2)) << bits;
    }
    EXPECT_EQ(tone_sample(0, 0, 8, 1), 0x00u);     // r = 0 is the most negative sample
    EXPECT_EQ(tone_sample(0, 0, 16, 1), 0x8000u);  // -32768 in two's complement
    // Frame 1 adds 7 and channel 1 adds 1013, so r is 1020. Less the centre of 32768 that is
    // -31748, which in 16 bits is 0x83FC.
    EXPECT_EQ(tone_sample(1, 1, 16, 2), (uint32_t)(7 + 1013 - 32768) & 0xFFFFu);
    // 8-bit WAV samples are unsigned with their middle at 128, so a signed zero is stored as 0x80.
    EXPECT_EQ(tone_store_value(0, 8), 0x80u);
}

// ---- Files the plug-in cannot read -------------------------------------------------------

struct BadFile {
    const char* name;
    Bytes content;
};

Bytes text(const char* s) {
    return Bytes(s, s + std::strlen(s));
}
// Starts from a valid file with 64 data bytes, 16 whole frames of the default format, so the
// edited field alone makes it unreadable. The edit is a plain function pointer, which takes a
// lambda only if it captures nothing.
Bytes wav_with(void (*edit)(WavLayout&)) {
    WavLayout s;
    edit(s);
    return make_wav(s, noise(64));
}

class Unreadable : public PluginTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(Unreadable, PlayFailsAndInfoWritesNothing) {
    TempFile file(std::string(GetParam().name) + ".twav", GetParam().content);
    load();
    char title[2048];
    // The buffer is filled to its last byte and length gets a value no test expects as an answer,
    // so that even a lone terminator or a zero length written by GetFileInfo would show up below.
    std::memset(title, 'x', sizeof title);
    int length = -7;

    rec_->GetFileInfo(file.path(), title, &length);
    EXPECT_NE(rec_->Play(file.path()), 0);

    EXPECT_EQ(length, -7);
    EXPECT_EQ(std::string(title, sizeof title), std::string(sizeof title, 'x'));
    EXPECT_EQ(log_->decode_thread_alive, 0);
    EXPECT_TRUE(sink_.opens.empty());
}

// Most WAV cases break one field while the rest stays consistent: bits12 still gets its matching
// block size of 2 * 12 / 8 = 3, whereas wrong_align puts 3 where 4 belongs. riff_only ends right
// after the WAVE tag. 2147483648 is one more than an int can hold.
INSTANTIATE_TEST_SUITE_P(
    Files, Unreadable,
    ::testing::Values(BadFile{"empty", {}}, BadFile{"garbage", text("hello, not audio\n")},
                      BadFile{"riff_only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
                      BadFile{"float", wav_with([](WavLayout& s) { s.format_tag = 3; })},
                      BadFile{"bits12", wav_with([](WavLayout& s) { s.bits = 12; })},
                      BadFile{"nine_channels", wav_with([](WavLayout& s) { s.channels = 9; })},
                      BadFile{"wrong_align", wav_with([](WavLayout& s) { s.block_align = 3; })},
                      BadFile{"no_data", wav_with([](WavLayout& s) { s.with_data = false; })},
                      BadFile{"tone_unknown_key", text("signal=ramp\nloudness=11\n")},
                      BadFile{"tone_without_signal", text("rate=8000\n")},
                      BadFile{"tone_bad_bits", text("signal=ramp\nbits=20\n")},
                      BadFile{"tone_write_len_beyond_int",
                              text("signal=ramp\nwrite_len=2147483648\n")},
                      BadFile{"tone_negative_title_bytes", text("signal=ramp\ntitle_bytes=-1\n")},
                      BadFile{"tone_bad_pull_overrun", text("signal=ramp\npull_overrun=2\n")}),
    [](const ::testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

TEST_F(PluginTest, MissingFileFailsPlay) {
    load();
    EXPECT_EQ(rec_->Play(temp_path("absent.twav").c_str()), 1);
}

// ---- Seeking: the decode thread moves on its next turn and flushes ----------------------

const char seek_tone[] = "rate=8000\nseconds=2\nsignal=ramp\n";

// A WAV file seeks as a tone file does: it has no keys to ask for anything else.
class Seeking : public PluginTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Seeking, MovesTheDecoderAndFlushes) {
    const bool wav = GetParam();
    WavLayout layout;
    layout.rate = 8000;
    // Both sources hold the same 2 seconds, 16000 stereo 16-bit frames, so one expectation serves
    // for both. The tone text is copied without its terminating zero.
    TempFile file(wav ? "seek.twav" : "seek.tone",
                  wav ? make_wav(layout, ramp(0, 16000, 2, 16))
                      : Bytes(std::begin(seek_tone), std::end(seek_tone) - 1));
    load();
    sink_.room = 0;  // nothing is written until the seek is taken
    ASSERT_EQ(rec_->Play(file.path()), 0);
    // At 8000 frames a second, 1250 ms is frame 10000, which leaves 6000 of the 16000 frames to be
    // written.
    rec_->SetOutputTime(1250);
    ASSERT_EQ(WaitForSingleObject(sink_.flushed, 5000), WAIT_OBJECT_0);
    // Room is given only after the flush was seen. Any earlier and frames from the start of the
    // item could be written ahead of the seek, so written would no longer begin with frame 10000.
    sink_.room = 1 << 20;
    ASSERT_TRUE(pump_until([] { return g_eof_messages > 0; }));
    rec_->Stop();

    EXPECT_EQ(sink_.flushes, std::vector<int>{1250});
    EXPECT_EQ(log_->last_seek_ms, 1250);
    EXPECT_TRUE(sink_.written == ramp(10000, 6000, 2, 16));
}

INSTANTIATE_TEST_SUITE_P(Sources, Seeking, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "WavFile" : "ToneFile";
                         });

// ---- File information --------------------------------------------------------------------

struct InfoCase {
    const char* name;
    const char* tone;
    const char* title;  // expected; nullptr: the file name without folder and extension
    int length;         // expected from GetFileInfo and GetLength
    // fills_last_byte expects the plug-in to write up to title[2047], although the title itself
    // ends much earlier. silent expects GetFileInfo to touch neither title nor length, while
    // GetLength still answers.
    bool fills_last_byte, silent;
};

class FileInfo : public PluginTest, public ::testing::WithParamInterface<InfoCase> {};

// Asks for a file by name, then for the playing item by an empty and by a null name.
TEST_P(FileInfo, WritesTitleAndLength) {
    const InfoCase& c = GetParam();
    TempFile file(std::string(c.name) + ".tone", std::string(c.tone));
    std::string stem = "tp_" + std::to_string(GetCurrentProcessId()) + "_" + c.name;
    load();
    // The order of the three matters. The path is asked about before anything plays, the empty
    // name starts playback first, and the null name depends on that item still being the current
    // one.
    for (const char* asked : {file.path(), "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(asked ? asked : "(null)");
        if (asked && !*asked) {
            ASSERT_EQ(rec_->Play(file.path()), 0);
        }
        char title[2048];
        std::memset(title, 'x', sizeof title);
        int length = -7;
        rec_->GetFileInfo(asked, title, &length);
        if (c.silent) {
            EXPECT_EQ(std::string(title, sizeof title), std::string(sizeof title, 'x'));
            EXPECT_EQ(length, -7);
        } else {
            EXPECT_STREQ(title, c.title ? c.title : stem.c_str());
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(title[2047], c.fills_last_byte ? '\0' : 'x');
        }
        // GetLength speaks of the playing item, so it is checked only in the two rounds after
        // Play.
        if (!(asked && *asked)) {
            EXPECT_EQ(rec_->GetLength(), c.length);
        }
    }
}

// Lengths come from frames and rate, 12000 / 8000 = 1500 ms, or from seconds, 2.5 giving 2500.
// Items that name neither last 1000 ms. length_ms overrides the real length, even with -1, and the
// spaces around a title are dropped.
INSTANTIATE_TEST_SUITE_P(
    Keys, FileInfo,
    ::testing::Values(InfoCase{"plain_name", "signal=silence\nrate=8000\nframes=12000\n", nullptr,
                               1500, false, false},
                      InfoCase{"titled", "signal=sine\ntitle= A title \nseconds=2.5\n", "A title",
                               2500, false, false},
                      InfoCase{"claimed", "signal=ramp\nlength_ms=-1\n", nullptr, -1, false, false},
                      InfoCase{"filled", "signal=ramp\ntitle_fill=1\n", nullptr, 1000, true, false},
                      InfoCase{"silent", "signal=ramp\ninfo_silent=1\n", nullptr, 1000, false,
                               true}),
    [](const ::testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

// A tone file naming companions is read only while each lies beside it, holding a byte at
// least: "%n" is the item's file name, "%s" the same without extension, the rest literal.
TEST_F(PluginTest, CompanionKeyNeedsItsFilesBesideTheItem) {
    // Written out in full with the prefix temp_path adds, since this companion is named literally.
    // For the item tp_<pid>_parts.tone the other two patterns become tp_<pid>_parts.tone.txth and
    // tp_<pid>_parts.2.
    const std::string shared = "tp_" + std::to_string(GetCurrentProcessId()) + "_shared.txth";
    TempFile file("parts.tone", "signal=ramp\nrate=8000\ncompanion=%n.txth;%s.2;" + shared + "\n");
    load();
    // Asks in both ways, through GetFileInfo and through Play, and requires the same verdict from
    // them. A length of 1000 marks a readable item; otherwise the title must be left as it was.
    auto readable = [&] {
        char title[2048] = "untouched";
        int length = -7;
        rec_->GetFileInfo(file.path(), title, &length);
        const bool info = length == 1000;
        EXPECT_EQ(std::string(title),
                  info ? "tp_" + std::to_string(GetCurrentProcessId()) + "_parts" : "untouched");
        const int play = rec_->Play(file.path());
        rec_->Stop();
        EXPECT_EQ(play == 0, info);
        return info;
    };
    EXPECT_FALSE(readable());
    TempFile sidecar("parts.tone.txth", std::string("x"));
    TempFile part("parts.2", std::string("x"));
    EXPECT_FALSE(readable());
    {
        // Lives only inside these braces, so the empty file is gone before the one with content is
        // created under the same name.
        TempFile folder_wide("shared.txth", std::string(""));
        EXPECT_FALSE(readable()) << "an empty companion is as good as none";
    }
    TempFile folder_wide("shared.txth", std::string("x"));
    EXPECT_TRUE(readable());
}

// The files in samples/ are what people try first: both must stay readable.
TEST_F(PluginTest, BundledSamplesAreReadable) {
    load();
    const struct {
        const char* file;
        const char* title;
        int length;
    } samples[] = {{"sample.twav", "sample", 4000}, {"tone_example.tone", "Example tone", 2500}};
    for (const auto& s : samples) {
        // Wine maps drive Z: to the root of the host's file system, so the absolute path of the
        // samples folder becomes a Windows path by putting the drive in front.
        std::string path = std::string("Z:") + TP_SAMPLES_DIR + "/" + s.file;
        char title[2048] = "";
        int length = -7;
        rec_->GetFileInfo(path.c_str(), title, &length);
        EXPECT_STREQ(title, s.title) << path;
        EXPECT_EQ(length, s.length) << path;
    }
}

// ---- Switches that change what reaches the output ---------------------------------------

TEST_F(PluginTest, SecondOpenSwitchesToMono8Bit) {
    TempFile file("second.tone",
                  std::string("rate=8000\nframes=2000\nsignal=ramp\nsecond_open=1\n"));
    load();
    ASSERT_EQ(play_to_end(file.path()), 0);

    ASSERT_EQ(sink_.opens.size(), 2u);
    EXPECT_EQ(sink_.opens[1], (OpenArgs{8000, 1, 8}));
    size_t mark = sink_.open_marks[1];
    Bytes first(sink_.written.begin(), sink_.written.begin() + mark);
    Bytes second(sink_.written.begin() + mark, sink_.written.end());
    // The first format has 4 bytes per frame, so the mark gives the frame at which the switch
    // came. A mark of 4608, for instance, means frame 1152 and leaves 848 frames, one byte each in
    // mono 8-bit. The ramp must go on from there without a gap or a repeat.
    uint32_t switched_at = (uint32_t)(mark / 4);
    EXPECT_GE(switched_at, 1000u);
    EXPECT_TRUE(first == ramp(0, switched_at, 2, 16));
    EXPECT_TRUE(second == ramp(switched_at, 2000 - switched_at, 1, 8));
}

TEST_F(PluginTest, OverwriteExceedsTheReportedRoom) {
    TempFile file("over.tone", std::string("rate=8000\nframes=4000\nsignal=ramp\noverwrite=100\n"));
    load();
    sink_.room = 4000;
    ASSERT_EQ(play_to_end(file.path()), 0);

    ASSERT_FALSE(sink_.write_lengths.empty());
    // The room of 4000 plus the 100 of overwrite. The last Write is held to this as well, although
    // the item's 16000 bytes do not divide evenly by 4100.
    for (int len : sink_.write_lengths) EXPECT_EQ(len, 4100);
}

// A hostile plug-in's output calls: Open with a format no sound has, then a first Write that
// claims 0x7FFFFFF0 bytes of its one block's buffer; the Writes after it are the real blocks.
TEST_F(PluginTest, OpenAndFirstWriteClaimWhatTheKeysSay) {
    TempFile file("claims.tone", std::string("rate=8000\nframes=2000\nsignal=ramp\n"
                                             "open_rate=2000000000\nopen_channels=1000\n"
                                             "open_bits=13\nwrite_len=2147483632\n"));
    load();
    ASSERT_EQ(play_to_end(file.path()), 0);

    ASSERT_EQ(sink_.opens.size(), 1u);
    EXPECT_EQ(sink_.opens[0], (OpenArgs{2000000000, 1000, 13}));
    // 2000 frames make three blocks of 576 and one of 272. The first claims 2147483632 bytes,
    // which out_write records but does not copy, so written starts at frame 576 and holds the
    // other 1424.
    ASSERT_EQ(sink_.write_lengths.size(), 4u);
    EXPECT_EQ(sink_.write_lengths[0], 0x7FFFFFF0);
    EXPECT_EQ(sink_.write_lengths[1], 576 * 4);
    EXPECT_TRUE(sink_.written == ramp(576, 2000 - 576, 2, 16));
}

// title_bytes writes as far as it says into whatever buffer it is given, and ends the text
// only inside the 2048 it assumes; ANSI and wide.
TEST_F(PluginTest, TitleBytesFillTheBufferAsFarAsAsked) {
    const size_t room = 65536;  // characters, more than either count
    for (const char* dll : {"testplugins\\in_testwav.dll", "testplugins\\in_unicode.dll"}) {
        const bool wide = std::strstr(dll, "unicode") != nullptr;
        SCOPED_TRACE(dll);
        // The module of the previous round has to be shut down and unloaded before load() replaces
        // the pointers. rec_ is set to null so that TearDown does not call into an unloaded module
        // should the next load fail.
        if (rec_) rec_->Quit();
        if (module_) FreeLibrary(module_);
        rec_ = nullptr;
        load(dll);
        ASSERT_EQ((rec_->version & IN_UNICODE) != 0, wide);
        for (size_t n : {size_t{100}, size_t{60000}}) {
            SCOPED_TRACE(n);
            TempFile file("long_title.tone",
                          "signal=ramp\nrate=8000\ntitle_bytes=" + std::to_string(n) + "\n");
            int length = -7;
            std::u16string got;
            if (wide) {
                std::vector<wchar_t> title(room, L'x');
                const std::wstring path(file.path(), file.path() + std::strlen(file.path()));
                // The record declares GetFileInfo with narrow strings; a module with IN_UNICODE in
                // its version expects wide ones through the same field, so the pointer must be
                // cast before the call.
                reinterpret_cast<in_getfileinfo_wide_fn>(rec_->GetFileInfo)(path.c_str(),
                                                                            title.data(), &length);
                got.assign(title.begin(), title.begin() + n + 1);
            } else {
                std::vector<char> title(room, 'x');
                rec_->GetFileInfo(file.path(), title.data(), &length);
                got.assign(title.begin(), title.begin() + n + 1);
            }
            // One character past the title is compared too. With 100 it is the terminator; with
            // 60000 it is still the filler, because beyond the assumed 2048 no terminator is
            // written.
            EXPECT_EQ(got, std::u16string(n, u't') + (n < 2048 ? u'\0' : u'x'));
            EXPECT_EQ(length, 1000);
        }
    }
}

// pull_overrun: getData writes twice the asked length, the item's frames first, and answers
// that count.
TEST(PullReader, OverrunWritesAndAnswersTwiceTheAskedLength) {
    TempFile file("overrun.pull", std::string("signal=ramp\nrate=8000\nframes=1000\n"
                                              "pull_overrun=1\n"));
    HMODULE m = LoadLibraryA("testplugins\\in_pull.dll");
    ASSERT_NE(m, nullptr);
    using open_fn = intptr_t(__cdecl*)(const char*, int*, int*, int*, int*);
    using data_fn = intptr_t(__cdecl*)(intptr_t, char*, int, int*);
    using close_fn = void(__cdecl*)(intptr_t);
    auto open = proc<open_fn>(m, "winampGetExtendedRead_open");
    auto get_data = proc<data_fn>(m, "winampGetExtendedRead_getData");
    auto close = proc<close_fn>(m, "winampGetExtendedRead_close");
    ASSERT_TRUE(open && get_data && close);
    int size = 0, bps = 16, nch = 2, srate = 0, killswitch = 0;
    const intptr_t h = open(file.path(), &size, &bps, &nch, &srate);
    ASSERT_NE(h, 0);
    // The filler shows where writing stopped: 2000 bytes are expected, and dest[2000] must still
    // be 0xEE.
    Bytes dest(4096, 0xEE);
    // An asked length of 1000 gives 2000 bytes, or 500 frames of 4 bytes. The second request, for
    // 1500, gives 3000: the remaining 500 frames and 1000 zeros.
    EXPECT_EQ(get_data(h, reinterpret_cast<char*>(dest.data()), 1000, &killswitch), 2000);
    EXPECT_TRUE(Bytes(dest.begin(), dest.begin() + 2000) == ramp(0, 500, 2, 16));
    EXPECT_EQ(dest[2000], 0xEE);
    // At the item's end the rest of twice the length is zeros, still answered in full.
    EXPECT_EQ(get_data(h, reinterpret_cast<char*>(dest.data()), 1500, &killswitch), 3000);
    EXPECT_TRUE(Bytes(dest.begin(), dest.begin() + 2000) == ramp(500, 500, 2, 16));
    EXPECT_EQ(Bytes(dest.begin() + 2000, dest.begin() + 3000), Bytes(1000, 0));
    close(h);
    FreeLibrary(m);
}

TEST_F(PluginTest, NoEofClosesInsteadOfPosting) {
    TempFile file("noeof.tone", std::string("rate=8000\nframes=100\nsignal=ramp\nno_eof=1\n"));
    load();
    ASSERT_EQ(rec_->Play(file.path()), 0);
    // The Close seen here comes from the plug-in itself, as Stop has not been called yet.
    ASSERT_EQ(WaitForSingleObject(sink_.closed, 5000), WAIT_OBJECT_0);
    pump_until([] { return false; }, 50);  // an end message would have arrived by now

    EXPECT_EQ(g_eof_messages, 0);
    EXPECT_EQ(log_->eof_posts, 0);
    EXPECT_EQ(sink_.closes, 1);
}

TEST_F(PluginTest, CloseWindowSendsWmCloseToTheMainWindow) {
    TempFile file("closer.tone",
                  std::string("rate=8000\nframes=100\nsignal=ramp\nclose_window=1\n"));
    load();
    // main_proc does not destroy the window on WM_CLOSE, so the end message this waits for can
    // still arrive.
    ASSERT_EQ(play_to_end(file.path()), 0);
    EXPECT_EQ(g_close_messages, 1);
}

// The one slow case: a sticky thread outlives Stop by design, and Quit waits for it.
TEST_F(PluginTest, StickyThreadOutlivesStop) {
    TempFile file("sticky.tone", std::string("rate=8000\nseconds=30\nsignal=ramp\nsticky=1\n"));
    load();
    // With no room and 30 seconds of sound the decoder cannot reach its end, so the thread is sure
    // to be running when Stop is called.
    sink_.room = 0;
    ASSERT_EQ(rec_->Play(file.path()), 0);
    rec_->Stop();
    EXPECT_EQ(log_->decode_thread_alive, 1);
    EXPECT_EQ(sink_.closes, 1);
    rec_->Quit();
    // Quit has run, so TearDown must not call it again. The log can still be read because the
    // module stays loaded.
    rec_ = nullptr;
    EXPECT_EQ(log_->decode_thread_alive, 0);
}

TEST_F(PluginTest, PlayResultIsReturned) {
    TempFile file("refuse.tone", std::string("signal=ramp\nplay_result=-1\n"));
    load();
    EXPECT_EQ(rec_->Play(file.path()), -1);
    EXPECT_EQ(log_->decode_thread_alive, 0);
}

// ---- The log -----------------------------------------------------------------------------

TEST_F(PluginTest, LogsCallsInOrderAndNeverOverflows) {
    TempFile file("log.tone", std::string("rate=8000\nframes=100\nsignal=ramp\n"));
    load();
    char title[2048];
    int length = 0;
    rec_->GetFileInfo(file.path(), title, &length);
    ASSERT_EQ(play_to_end(file.path()), 0);
    rec_->Quit();
    EXPECT_STREQ(log_->calls, "Init;GetFileInfo;Play;Stop;Quit;");
    EXPECT_EQ(log_->init_calls, 1);
    EXPECT_EQ(log_->ipc_version_answer, 0) << "no window at Init";
    EXPECT_EQ(log_->main_window_at_init, nullptr);
    EXPECT_EQ(log_->main_window_at_play, window_);
    EXPECT_STREQ(log_->last_play_path, file.path());
    EXPECT_STREQ(log_->last_info_path, file.path());

    // Far more calls than the text has room for. Stopping less than 12 characters short of the end
    // shows the log was really filled, and a last character of ';' shows no name was cut in half.
    // The counter must go on to 500 even after the text is full.
    for (int i = 0; i < 500; ++i) rec_->GetLength();
    size_t used = strnlen(log_->calls, sizeof log_->calls);
    EXPECT_LT(used, sizeof log_->calls);
    EXPECT_GT(used, sizeof log_->calls - 12);
    EXPECT_EQ(log_->calls[used - 1], ';');
    EXPECT_EQ(log_->getlength_calls, 500);
    rec_ = nullptr;  // Quit has run
}

// ---- Variants ----------------------------------------------------------------------------

struct Variant {
    const char* dll;  // testplugins\in_<name>.dll
    const char* description;
    const char* extensions;  // groups only, '/'-joined
    int uses_output, seekable;
};

class Variants : public ::testing::TestWithParam<Variant> {};

TEST_P(Variants, RecordDescribesTheVariant) {
    const Variant& v = GetParam();
    HMODULE m = LoadLibraryA(v.dll);
    ASSERT_NE(m, nullptr);
    auto get = proc<winampGetInModule2_fn>(m, "winampGetInModule2");
    ASSERT_NE(get, nullptr);
    In_Module* r = get();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->description, v.description);
    std::string groups;
    // The list alternates between extensions and descriptions, each ended by a zero, with an empty
    // string at the end. From twav, its description, tone and its description, only the first and
    // third are kept and joined to "twav/tone".
    for (const char* p = r->FileExtensions; *p;) {
        groups += (groups.empty() ? "" : "/") + std::string(p);
        p += std::strlen(p) + 1;  // to the group's description
        if (!*p) break;
        p += std::strlen(p) + 1;
    }
    EXPECT_EQ(groups, v.extensions);
    EXPECT_EQ(r->UsesOutputPlug, v.uses_output);
    EXPECT_EQ(r->is_seekable, v.seekable);
    EXPECT_NE(r->EQSet, nullptr);
    FreeLibrary(m);
}

// The ANSI name is split into several literals because a hex escape takes in every hex digit after
// it: written in one piece, the c of "codeur" would become part of \xE9.
INSTANTIATE_TEST_SUITE_P(
    Dlls, Variants,
    ::testing::Values(
        Variant{"testplugins\\in_testwav.dll", "Test WAV decoder", "twav/tone", 1, 1},
        Variant{"testplugins\\in_twin.dll", "Twin WAV decoder", "twav", 1, 1},
        Variant{"testplugins\\in_ansi.dll",
                "D\xE9"
                "codeur \xC0"
                " l'essai",
                "ansi", 1, 1},
        Variant{"testplugins\\in_noout.dll", "Test decoder without output", "noout", 0, 0},
        Variant{"testplugins\\in_tagsw.dll", "Tagged tone decoder (wide tags)", "wtag", 1, 1},
        Variant{"testplugins\\in_tagsa.dll", "Tagged tone decoder (ANSI tags)", "atag", 1, 1},
        Variant{"testplugins\\in_unicode.dll", "Unicode test decoder", "uni", 1, 1},
        Variant{"testplugins\\in_short.dll", "Test tone decoder (short extension)", "tns", 1, 1}),
    [](const ::testing::TestParamInfo<Variant>& i) {
        std::string dll = i.param.dll;
        // Cuts off the 3 characters of "in_" and the 4 of ".dll", 7 in all: in_ansi.dll has 11,
        // which leaves the 4 of "ansi" as the test's suffix.
        return dll.substr(dll.find("in_") + 3, dll.size() - dll.find("in_") - 7);
    });

TEST(BrokenModules, EachFailsItsOwnWay) {
    const struct {
        const char* dll;
        DWORD error;
    } refused[] = {{"testplugins-broken\\in_bad.dll", ERROR_BAD_EXE_FORMAT},
                   {"testplugins-broken\\in_pe64.dll", ERROR_BAD_EXE_FORMAT},
                   {"testplugins-broken\\in_needsdll.dll", ERROR_MOD_NOT_FOUND},
                   {"testplugins-broken\\in_initfail.dll", ERROR_DLL_INIT_FAILED}};
    for (const auto& r : refused) {
        EXPECT_EQ(LoadLibraryA(r.dll), nullptr) << r.dll;
        // Has to follow the load directly, as another API call could replace the error code.
        EXPECT_EQ(GetLastError(), r.error) << r.dll;
    }

    HMODULE m = LoadLibraryA("testplugins-broken\\in_noexport.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetProcAddress(m, "winampGetInModule2"), nullptr);
    // The log export is there, so the null above means that this one name is missing and not that
    // looking up exports fails in general.
    EXPECT_NE(GetProcAddress(m, TEST_PLUGIN_LOG_EXPORT), nullptr);
    FreeLibrary(m);

    m = LoadLibraryA("testplugins-broken\\in_nullrec.dll");
    ASSERT_NE(m, nullptr);
    auto get = proc<winampGetInModule2_fn>(m, "winampGetInModule2");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(), nullptr);
    FreeLibrary(m);
}

TEST_F(PluginTest, NoOutputPostsTheEndAfterItsDelay) {
    TempFile file("late.noout", std::string("signal=silence\neof_after_ms=50\n"));
    load("testplugins\\in_noout.dll");
    // load() gives every plug-in an output, so it is taken away again before Play: this variant
    // has to get to its end message without one.
    rec_->outMod = nullptr;
    ASSERT_EQ(rec_->Play(file.path()), 0);
    ASSERT_TRUE(pump_until([] { return g_eof_messages > 0; }));
    rec_->Stop();
    EXPECT_EQ(log_->eof_posts, 1);
    EXPECT_EQ(sink_.closes, 0);
}

// ---- Plug-ins that need something of their host -----------------------------------------

// in_ipc.dll asks its main window for the version from GetFileInfo and from its decode
// thread; a window that cannot answer leaves it without a title and without a song.
TEST_F(PluginTest, IpcPluginNeedsAnAnswerFromItsMainWindow) {
    TempFile file("asks.ipc", std::string("rate=8000\nframes=1000\nsignal=ramp\n"));
    load("testplugins\\in_ipc.dll");
    char title[2048] = "";
    // Sent from the thread that owns the window, so main_proc is called directly and no pumping is
    // needed. The plug-in also has to cope with a null length.
    rec_->GetFileInfo(file.path(), title, nullptr);
    EXPECT_STREQ(title, "ipc ok");
    ASSERT_EQ(play_to_end(file.path()), 0);  // answered from this thread's message loop
    EXPECT_EQ(log_->bytes_written, 1000 * 4);
    EXPECT_EQ(log_->ipc_answers, 2);
    EXPECT_EQ(log_->ipc_last_answer, 0x5010);

    // Gives a handle value that no longer belongs to a window, so asking it returns no version.
    HWND gone = CreateWindowExA(0, "tp_test_main", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    DestroyWindow(gone);
    rec_->hMainWindow = gone;
    rec_->GetFileInfo(file.path(), title, nullptr);
    EXPECT_STREQ(title, "no answer");
    ASSERT_EQ(rec_->Play(file.path()), 0);
    // No end message is expected this time, so the wait is for the thread itself to finish.
    EXPECT_TRUE(pump_until([&] { return log_->decode_thread_alive == 0; }));
    rec_->Stop();
    EXPECT_EQ(log_->bytes_written, 1000 * 4) << "nothing more written";
    EXPECT_EQ(log_->eof_posts, 1);
    // Counted over the whole test: GetFileInfo and the decode thread ask once each per window,
    // which makes four, and only the two questions to the living window were answered.
    EXPECT_EQ(log_->ipc_asks, 4);
    EXPECT_EQ(log_->ipc_answers, 2);
}

// in_settings.dll keeps a value as real plug-ins keep their settings: read at Init from the
// file beside the module, raised by OK in its Config dialog and left by closing it, written
// back only at Quit. Every title names the value in memory.
TEST(TestPluginSettings, ConfigChangesTheValueAndQuitKeepsIt) {
    // Of this run's own: Wine gives an ended process's number to a later one, and a run that
    // was ended by force left its folder behind.
    const std::string folder = temp_path("settings_" + std::to_string(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string dll = folder + "\\in_settings.dll";
    const std::string ini = folder + "\\" SETTINGS_FILE_NAME;
    // The plug-in keeps its file beside the module, so a copy in a folder of its own starts
    // without a settings file and leaves nothing among the shared test plug-ins.
    ASSERT_TRUE(CopyFileA("testplugins\\in_settings.dll", dll.c_str(), FALSE));
    // An ordinary top-level window, never shown, because the Config dialog needs one as its owner.
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);

    HMODULE module = nullptr;
    In_Module* rec = nullptr;
    // An ASSERT leaves only this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the
    // test as well. No output module is set, as nothing is played here.
    auto start = [&] {
        module = LoadLibraryA(dll.c_str());
        ASSERT_NE(module, nullptr);
        rec = proc<winampGetInModule2_fn>(module, "winampGetInModule2")();
        rec->hMainWindow = nullptr;
        rec->hDllInstance = module;
        rec->Init();
    };
    // Unloading is part of the check: the next start gets a fresh module, so a value of 1 can then
    // come only from the file.
    auto quit = [&] {
        rec->Quit();
        FreeLibrary(module);
    };
    auto title = [&] {
        char t[2048] = "";
        rec->GetFileInfo("any.settings", t, nullptr);
        return std::string(t);
    };
    // Runs Config on a thread of its own, as it is modal, and ends its dialog with message;
    // this thread keeps dispatching, as the owner's thread must while a dialog it owns runs.
    auto configure = [&](UINT message, WPARAM wp) {
        std::atomic<bool> done{false};
        std::thread config([&] {
            rec->Config(owner);
            done = true;
        });
        HWND dialog = nullptr;
        EXPECT_TRUE(pump_until([&] {
            return (dialog = testsupport::find_own_window(SETTINGS_DIALOG_CAPTION)) != nullptr;
        }));
        if (dialog) {
            EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner);
            // Acts as a click on OK or on the close box would. SendMessageA returns only once the
            // dialog's thread has handled the message.
            SendMessageA(dialog, message, wp, 0);
        }
        // Pumping until Config has returned comes before join: joining straight away would stop
        // this thread from dispatching, and the dialog may need its owner to answer before it can
        // close. The join also keeps done alive for as long as the thread uses it.
        EXPECT_TRUE(pump_until([&] { return done.load(); }));
        config.join();
    };

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(title(), "value=0") << "no file yet";
    configure(WM_COMMAND, IDOK);
    EXPECT_EQ(title(), "value=1");
    configure(WM_CLOSE, 0);
    EXPECT_EQ(title(), "value=1");
    // OK changed only the value in memory; the file must not appear before Quit.
    EXPECT_EQ(GetFileAttributesA(ini.c_str()), INVALID_FILE_ATTRIBUTES);
    quit();

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(title(), "value=1") << "read back at Init";
    quit();

    DestroyWindow(owner);
    // Possible only after quit(), as Windows does not delete a DLL that is still loaded, and the
    // folder must be empty before it can be removed.
    DeleteFileA(ini.c_str());
    DeleteFileA(dll.c_str());
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
