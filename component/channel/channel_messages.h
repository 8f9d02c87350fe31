// The messages between the player and a plug-in host and their bytes on the wire. Free of
// Win32 so that it builds natively for fuzzing: the player takes whatever the plug-in host
// writes as hostile, so every length and every field is checked before anything is used.
//
// A message is a header of four little-endian uint32 (kind, body size, sequence, reserved
// = 0) and a body of fields in a fixed order: uint32 and int32 in 4 bytes, doubles in 8
// (IEEE, little-endian), byte strings as a uint32 length, the bytes and zero padding up to a
// multiple of 4. Everything stays 4-aligned, so a body's size is a multiple of 4.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "fixed_lines.h"
#include "plugin_model.h"
#include "strict_utf8.h"

namespace wa::channel {

constexpr std::uint32_t protocol_version = 1;
constexpr std::size_t header_bytes = 16;
// A whole message, header included; it must fit one lane of the shared region.
constexpr std::size_t max_message_bytes = 65536;
// Caps for any string and any list, whatever a field allows.
constexpr std::uint32_t max_string_bytes = 32768;
constexpr std::uint32_t max_list_entries = 256;

enum class kind : std::uint32_t {
    // Requests, player -> plug-in host.
    load_plugin = 2,
    file_info = 3,
    open_play = 4,
    open_pull = 5,
    seek = 6,
    get_length = 7,
    stop = 8,
    config = 9,
    about = 10,
    quit = 11,
    // Answers, plug-in host -> player.
    plugin_report = 21,
    file_info_answer = 22,
    opened = 23,
    length_answer = 24,
    done = 25,
    stopped = 26,
    // Notices, plug-in host -> player, unasked.
    console_line = 40,
    failed = 41,
    component_line = 42,
};

struct header {
    kind type;
    std::uint32_t size;  // body bytes
    std::uint32_t sequence;
};

// Why bytes from a plug-in host were refused: a fixed list, so that a line can say which rule
// was broken without echoing a byte of the peer's.
enum class wire_fault : std::uint32_t {
    none,
    // One message.
    short_header,
    unknown_kind,
    reserved_not_zero,
    size_not_whole_words,
    size_past_cap,
    size_not_the_bytes,
    field_cut_short,
    number_out_of_range,
    text_length,
    text_not_allowed,  // a zero byte, bytes that are not UTF-8, a path that is not full
    padding_not_zero,
    list_too_long,
    bytes_left_over,
    line_not_the_components,  // an unknown line code, or numbers its rule does not take
    // Beyond one message.
    wrong_kind,          // an answer of another kind than the request's, or not an answer
    answer_unasked,      // an answer of a request never made
    answer_past_lane,    // an answer's size past its lane
    notice_past_queue,   // a notice whose length or positions are past the queue
    notice_out_of_place, // a request or an answer among the notices
    ring_position,       // a PCM ring position out of range
    block_format,        // a PCM block outside any sound, or not of whole frames
};

// "ring position out of range": the words a console line gives the fault.
const char* wire_fault_text(wire_fault fault);

// Paths and folders are UTF-8, 1..4096 bytes, no zero byte. Text from a plug-in is bytes as
// the plug-in gave them, with no zero byte; only `extensions` may hold zero bytes.

struct plugin_report;
struct file_info_answer;
struct opened;
struct length_answer;
struct done;
struct stopped;

// Each request names the answer it gets (`answer`): call<R> returns that type, and a plug-in
// host's handler of R must give it.

enum class plugin_role : std::uint32_t { playback = 0, primary = 1, scan = 2 };

struct load_plugin {
    static constexpr kind type = kind::load_plugin;
    using answer = plugin_report;
    plugin_role role = plugin_role::playback;
    std::string module_path;               // full path: "X:\..." or "\\..."
    std::uint32_t request_timeout_ms = 0;  // 0: the default; at most 600000
};

struct file_info {
    static constexpr kind type = kind::file_info;
    using answer = file_info_answer;
    std::string path;
    std::int32_t length_ms_in = 0;
    std::vector<std::string> fields;  // tag names to look up: at most 64, each 1..64 bytes
};

struct open_play {
    static constexpr kind type = kind::open_play;
    using answer = opened;
    std::string path;
};

struct open_pull {
    static constexpr kind type = kind::open_pull;
    using answer = opened;
    std::string path;
    double known_seconds = 0;  // finite, >= 0
};

struct seek {
    static constexpr kind type = kind::seek;
    using answer = done;
    double seconds = 0;  // finite; a negative time means 0
    std::uint32_t epoch = 0;
};

struct get_length {
    static constexpr kind type = kind::get_length;
    using answer = length_answer;
};

struct stop {
    static constexpr kind type = kind::stop;
    using answer = stopped;
};

struct config {
    static constexpr kind type = kind::config;
    using answer = done;
    std::uint32_t parent_window = 0;  // an HWND as a 32-bit number
};

struct about {
    static constexpr kind type = kind::about;
    using answer = done;
    std::uint32_t parent_window = 0;
};

struct quit {
    static constexpr kind type = kind::quit;
    using answer = done;
};

enum class plugin_status : std::uint32_t { loaded = 0, not_loaded = 1, scan_finished = 2 };

namespace plugin_flag {
constexpr std::uint32_t seekable = 1u << 0;
constexpr std::uint32_t uses_output_plug = 1u << 1;
constexpr std::uint32_t unicode = 1u << 2;
constexpr std::uint32_t has_tags = 1u << 3;
constexpr std::uint32_t has_extended_read = 1u << 4;
constexpr std::uint32_t all = (1u << 5) - 1;
}  // namespace plugin_flag

struct plugin_report {
    static constexpr kind type = kind::plugin_report;
    plugin_status status = plugin_status::loaded;
    std::string file_name;    // 0..255 bytes
    std::uint32_t cause = 0;  // 0..15
    std::uint32_t error_code = 0;
    std::string reason;       // 0..1024
    std::string description;  // 0..1024
    std::string extensions;   // 0..16384: pairs separated by single zero bytes
    std::uint32_t flags = 0;  // plugin_flag bits, no others
};

struct tag {
    std::string name;   // 1..64 bytes
    std::string value;  // 0..16384
};

struct file_info_answer {
    static constexpr kind type = kind::file_info_answer;
    bool ok = false;
    std::int32_t length_ms = 0;
    std::string title;      // 0..4096
    std::vector<tag> tags;  // at most 64
};

struct opened {
    static constexpr kind type = kind::opened;
    bool ok = false;
    std::int32_t sample_rate = 0;     // 0 or 1..1000000
    std::int32_t bits = 0;            // 0, 8, 16, 24 or 32
    std::int32_t channels = 0;        // 0..32
    std::int32_t requested_bits = 0;  // 0, 16 or 24
};

struct length_answer {
    static constexpr kind type = kind::length_answer;
    bool ok = false;
    double seconds = 0;  // finite, >= 0
};

struct done {
    static constexpr kind type = kind::done;
    bool ok = false;
};

struct stopped {
    static constexpr kind type = kind::stopped;
    bool clean = false;  // no thread of the plug-in was left running
};

struct console_line {
    static constexpr kind type = kind::console_line;
    std::int32_t severity = 1;  // 1..3
    std::string text;           // 0..4096
};

// One of the component's own lines (fixed_lines.h), said by its code in the plug-in host: the
// player writes it, with its own text and severity.
struct component_line {
    static constexpr kind type = kind::component_line;
    std::uint32_t code = 0;            // a known fixed_line
    std::vector<std::int32_t> args;  // exactly as many as the code's rule takes
};

enum class failure : std::uint32_t { exception = 0, bound_passed = 1 };

struct failed {
    static constexpr kind type = kind::failed;
    failure what = failure::exception;
    std::uint32_t code = 0;
    std::string context;  // 0..1024
};

using request = std::variant<load_plugin, file_info, open_play, open_pull, seek, get_length, stop,
                             config, about, quit>;
using message =
    std::variant<load_plugin, file_info, open_play, open_pull, seek, get_length, stop, config,
                 about, quit, plugin_report, file_info_answer, opened, length_answer, done,
                 stopped, console_line, failed, component_line>;

kind kind_of(const message& m);
bool is_request(kind k);

// Strict UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF, nothing cut short):
// the rule the host shares. A zero byte passes here; each text field says whether it may
// hold one.
using host::valid_utf8;

// The message's bytes with the given sequence number; false, and `out` untouched, when a
// field is out of its range or the message would pass max_message_bytes.
bool encode(const message& m, std::uint32_t sequence, std::vector<std::uint8_t>* out);

// The header of the n bytes, without the body: false unless there are 16 bytes, the kind is
// known, reserved is 0 and the size is 4-aligned and fits max_message_bytes. The body may
// still be to come (n may be short of it).
bool peek_header(const void* bytes, std::size_t n, header* out);

// Exactly one message in the n bytes. False, and `out` and `sequence` untouched, on any
// fault: the header's, n other than 16 + size, a length or a field out of its range, bytes
// left over in the body; *why (when given) then names the first rule broken.
bool decode(const void* bytes, std::size_t n, message* out, std::uint32_t* sequence = nullptr,
            wire_fault* why = nullptr);
// One request in the n bytes, as decode; a message that is not a request is wrong_kind.
bool decode_request(const void* bytes, std::size_t n, request* out, wire_fault* why = nullptr);

// A loaded plug-in's report made from its model, and the model made from a report: the
// only place the wire's flags and extension pairs meet the model's offers and list.
plugin_report report_of(const plugin_model& model);
plugin_model model_of(const plugin_report& report);

// Reads little-endian fields from a byte range. A read that does not fit, or a string
// longer than its cap, fails the reader for good: each later read fails too and leaves its
// output alone, so a caller checks once at the end; fault() names the first failure.
class byte_reader {
public:
    byte_reader(const void* bytes, std::size_t size)
        : at_(static_cast<const std::uint8_t*>(bytes)), left_(size) {}

    bool u32(std::uint32_t* value);
    bool i32(std::int32_t* value);
    bool f64(double* value);
    // A length, that many bytes and zero padding to a multiple of 4.
    bool bytes(std::string* value, std::uint32_t max_bytes = max_string_bytes);

    void fail(wire_fault why) {
        if (ok_) fault_ = why;
        ok_ = false;
    }
    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && left_ == 0; }
    wire_fault fault() const { return fault_; }

private:
    bool take(void* to, std::size_t n);

    const std::uint8_t* at_;
    std::size_t left_;
    bool ok_ = true;
    wire_fault fault_ = wire_fault::none;
};

// Appends little-endian fields, failing for good at the first one that would take the
// whole past `max_bytes` or a string past its cap.
class byte_writer {
public:
    explicit byte_writer(std::size_t max_bytes = max_message_bytes) : max_(max_bytes) {}

    void u32(std::uint32_t value);
    void i32(std::int32_t value);
    void f64(double value);
    void bytes(const std::string& value, std::uint32_t max_bytes = max_string_bytes);

    void fail() { ok_ = false; }
    bool ok() const { return ok_; }
    std::vector<std::uint8_t>& data() { return data_; }

private:
    void put(const void* from, std::size_t n);

    std::vector<std::uint8_t> data_;
    std::size_t max_;
    bool ok_ = true;
};

}  // namespace wa::channel
