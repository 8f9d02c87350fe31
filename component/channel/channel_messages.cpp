// What each message holds, in which order and within which bounds, and the messages
// encoded and decoded by that one list.
#include "channel_messages.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "file_names.h"

namespace wa::channel {

namespace {

// --- what each field may hold

bool finite(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The shift drops the 52 fraction bits and the mask drops the sign, leaving the exponent. All
    // ones there means infinity or NaN; 1.0 gives 0x3FF and passes.
    return (bits >> 52 & 0x7FF) != 0x7FF;
}

enum class zeros { none, separators };

// What a text field may hold. min and max count bytes, not characters, and both ends are allowed.
struct text_rule {
    std::uint32_t min, max;
    zeros zero_bytes = zeros::none;
    bool utf8 = false;
    bool module = false;  // a full path
};

constexpr text_rule path_rule{1, 4096, zeros::none, true};
constexpr text_rule module_rule{1, 4096, zeros::none, true, true};
constexpr text_rule name_rule{1, 64};
constexpr text_rule extensions_rule{0, 16384, zeros::separators};
constexpr std::uint32_t max_fields = 64;
constexpr std::uint32_t max_tags = 64;
// A cap raised past the general list limit stops the build here.
static_assert(max_fields <= max_list_entries && max_tags <= max_list_entries);

constexpr text_rule text_of(std::uint32_t max) {
    return text_rule{0, max};
}

// The one test for texts in both directions: field_reader::text runs it after reading,
// field_writer::text before writing. The path test comes last, so it sees only text that passed
// the length, zero-byte and UTF-8 tests.
bool allowed(const std::string& s, const text_rule& rule) {
    if (s.size() < rule.min || s.size() > rule.max) return false;
    if (rule.zero_bytes == zeros::none) {
        if (std::memchr(s.data(), 0, s.size())) return false;
    } else if (!s.empty()) {
        // Single zero bytes between items, so no item is empty.
        if (s.front() == 0 || s.back() == 0) return false;
        // "mp3", zero, "MP3 files" passes; two zeros in a row would make an empty item, which a
        // reader walking the list by strlen takes for its end.
        for (std::size_t i = 1; i < s.size(); ++i)
            if (s[i] == 0 && s[i - 1] == 0) return false;
    }
    if (rule.utf8 && !valid_utf8(s)) return false;
    return !rule.module || host::full_windows_path(s);  // loaded by exactly this path
}

bool one_of(std::int32_t value, std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values)
        if (v == value) return true;
    return false;
}

enum class sign { any, non_negative };

// Each kind lists its fields once, in wire order, with their ranges; the reader and the
// writer walk that one list, so the two directions cannot disagree.

class field_reader {
public:
    // Read by the alias as, which hands the field lists a message they can change when reading and
    // a const one when writing.
    static constexpr bool writes = false;
    explicit field_reader(byte_reader& r) : r_(r) {}

    void u32(std::uint32_t& v, std::uint32_t lo = 0, std::uint32_t hi = UINT32_MAX) {
        std::uint32_t x;
        // check runs only when the read succeeded, so a range fault is not reported for a field
        // that was cut short. The target keeps its old value unless both pass; the other readers
        // below follow the same pattern.
        if (r_.u32(&x) && check(x >= lo && x <= hi)) v = x;
    }
    void bits(std::uint32_t& v, std::uint32_t mask) {
        std::uint32_t x;
        // Any bit outside mask refuses the whole number; unknown bits are not silently dropped.
        if (r_.u32(&x) && check((x & ~mask) == 0)) v = x;
    }
    void flag(bool& v) {
        std::uint32_t x;
        // Only 0 and 1 are taken, the two values the writer produces for a flag.
        if (r_.u32(&x) && check(x <= 1)) v = x != 0;
    }
    template <class E>
    void choice(E& v, std::uint32_t count) {
        std::uint32_t x;
        // count is one past the largest value, so 3 admits 0, 1 and 2. The cast comes after the
        // test, so no value past the range reaches the enum.
        if (r_.u32(&x) && check(x < count)) v = static_cast<E>(x);
    }
    void i32(std::int32_t& v, std::int32_t lo = INT32_MIN, std::int32_t hi = INT32_MAX) {
        std::int32_t x;
        if (r_.i32(&x) && check(x >= lo && x <= hi)) v = x;
    }
    void i32(std::int32_t& v, std::initializer_list<std::int32_t> values) {
        std::int32_t x;
        if (r_.i32(&x) && check(one_of(x, values))) v = x;
    }
    void seconds(double& v, sign s) {
        double x;
        // The finite test comes first and applies to both signs; sign::any still refuses infinity
        // and NaN.
        if (r_.f64(&x) && check(finite(x) && (s == sign::any || x >= 0))) v = x;
    }
    void text(std::string& v, const text_rule& rule) {
        std::string x;
        // bytes already refuses a length above rule.max, before copying the text. allowed then
        // adds the minimum and the content rules, and too_short_or_not picks which fault to
        // report.
        if (r_.bytes(&x, rule.max) && check(allowed(x, rule), too_short_or_not(x, rule)))
            v = std::move(x);
    }
    template <class T, class Each>
    void list(std::vector<T>& v, std::uint32_t cap, Each each) {
        std::uint32_t count;
        // The count is tested before assign makes the entries, so with a cap of 64 a count of
        // 4000000000 costs no memory.
        if (!r_.u32(&count) || !check(count <= cap, wire_fault::list_too_long)) return;
        v.assign(count, T{});
        // The loop does not stop at a bad entry; the fault is picked up by decode, which tests the
        // reader once all fields have been walked.
        for (T& entry : v) each(entry);
    }
    // A rule between fields, checked once they are read.
    void holds(bool rule, wire_fault why) { check(rule, why); }

private:
    // A text outside its length bounds, or holding what its rule forbids.
    static wire_fault too_short_or_not(const std::string& x, const text_rule& rule) {
        return x.size() < rule.min || x.size() > rule.max ? wire_fault::text_length
                                                          : wire_fault::text_not_allowed;
    }
    bool check(bool fits, wire_fault why = wire_fault::number_out_of_range) {
        if (!fits) r_.fail(why);
        return fits;
    }
    byte_reader& r_;
};

// Mirrors field_reader's method names so that one field list serves both. It applies the same
// ranges on the way out, so a message the reader would refuse for a field's value makes encode
// fail instead of being sent.
class field_writer {
public:
    static constexpr bool writes = true;
    explicit field_writer(byte_writer& w) : w_(w) {}

    void u32(std::uint32_t v, std::uint32_t lo = 0, std::uint32_t hi = UINT32_MAX) {
        if (check(v >= lo && v <= hi)) w_.u32(v);
    }
    void bits(std::uint32_t v, std::uint32_t mask) {
        if (check((v & ~mask) == 0)) w_.u32(v);
    }
    void flag(bool v) { w_.u32(v ? 1 : 0); }
    template <class E>
    void choice(E v, std::uint32_t count) {
        const auto x = static_cast<std::uint32_t>(v);
        if (check(x < count)) w_.u32(x);
    }
    void i32(std::int32_t v, std::int32_t lo = INT32_MIN, std::int32_t hi = INT32_MAX) {
        if (check(v >= lo && v <= hi)) w_.i32(v);
    }
    void i32(std::int32_t v, std::initializer_list<std::int32_t> values) {
        if (check(one_of(v, values))) w_.i32(v);
    }
    void seconds(double v, sign s) {
        if (check(finite(v) && (s == sign::any || v >= 0))) w_.f64(v);
    }
    void text(const std::string& v, const text_rule& rule) {
        if (check(allowed(v, rule))) w_.bytes(v, rule.max);
    }
    template <class T, class Each>
    void list(const std::vector<T>& v, std::uint32_t cap, Each each) {
        // The size is compared before it is narrowed to 32 bits, and a list that is too long
        // writes neither count nor entries.
        if (!check(v.size() <= cap)) return;
        w_.u32(static_cast<std::uint32_t>(v.size()));
        for (const T& entry : v) each(entry);
    }
    // The fault is ignored because encode answers only true or false.
    void holds(bool rule, wire_fault) { check(rule); }

private:
    bool check(bool fits) {
        if (!fits) w_.fail();
        return fits;
    }
    byte_writer& w_;
};

// The message as the walker takes it: const for the writer.
template <class C, class M>
using as = std::conditional_t<C::writes, const M, M>;

// One overload for each message type. C cannot be deduced through the alias as, so callers name
// it, as in fields<field_reader>(f, body), and the message's type then selects the overload. The
// order of calls inside is the wire order: moving, adding or removing a line changes the format
// for both directions, and both ends must then change together.
template <class C>
void fields(C& c, as<C, load_plugin>& m) {
    c.choice(m.role, 3);
    c.text(m.module_path, module_rule);
    // At most 600000 ms, which is ten minutes.
    c.u32(m.request_timeout_ms, 0, 600000);
}
template <class C>
void fields(C& c, as<C, file_info>& m) {
    c.text(m.path, path_rule);
    c.i32(m.length_ms_in);
    c.list(m.fields, max_fields, [&](auto& name) { c.text(name, name_rule); });
}
template <class C>
void fields(C& c, as<C, open_play>& m) {
    c.text(m.path, path_rule);
}
template <class C>
void fields(C& c, as<C, open_pull>& m) {
    c.text(m.path, path_rule);
    c.seconds(m.known_seconds, sign::non_negative);
}
template <class C>
void fields(C& c, as<C, seek>& m) {
    // A negative position is accepted here as long as it is finite.
    c.seconds(m.seconds, sign::any);
    c.u32(m.epoch);
}
template <class C>
void fields(C&, as<C, get_length>&) {}
template <class C>
void fields(C&, as<C, stop>&) {}
template <class C>
void fields(C& c, as<C, config>& m) {
    c.u32(m.parent_window);
}
template <class C>
void fields(C& c, as<C, about>& m) {
    c.u32(m.parent_window);
}
template <class C>
void fields(C&, as<C, quit>&) {}
template <class C>
void fields(C& c, as<C, plugin_report>& m) {
    c.choice(m.status, 3);
    // No UTF-8 rule on these texts, so report_of may cut them at a byte count even in the middle
    // of a character.
    c.text(m.file_name, text_of(255));
    c.u32(m.cause, 0, 15);
    c.u32(m.error_code);
    c.text(m.reason, text_of(1024));
    c.text(m.description, text_of(1024));
    c.text(m.extensions, extensions_rule);
    c.bits(m.flags, plugin_flag::all);
}
template <class C>
void fields(C& c, as<C, file_info_answer>& m) {
    c.flag(m.ok);
    c.i32(m.length_ms);
    c.text(m.title, text_of(4096));
    c.list(m.tags, max_tags, [&](auto& t) {
        c.text(t.name, name_rule);
        c.text(t.value, text_of(16384));
    });
}
template <class C>
void fields(C& c, as<C, opened>& m) {
    c.flag(m.ok);
    c.i32(m.sample_rate, 0, 1000000);
    // Only the listed sizes pass. Zero lies within the ranges of all four numbers, so an answer
    // with ok false can leave them at zero.
    c.i32(m.bits, {0, 8, 16, 24, 32});
    c.i32(m.channels, 0, 32);
    c.i32(m.requested_bits, {0, 16, 24});
}
template <class C>
void fields(C& c, as<C, length_answer>& m) {
    c.flag(m.ok);
    c.seconds(m.seconds, sign::non_negative);
}
template <class C>
void fields(C& c, as<C, done>& m) {
    c.flag(m.ok);
}
template <class C>
void fields(C& c, as<C, stopped>& m) {
    c.flag(m.clean);
}
template <class C>
void fields(C& c, as<C, console_line>& m) {
    c.i32(m.severity, 1, 3);
    c.text(m.text, text_of(4096));
}
template <class C>
void fields(C& c, as<C, failed>& m) {
    c.choice(m.what, 2);
    c.u32(m.code);
    c.text(m.context, text_of(1024));
}
template <class C>
void fields(C& c, as<C, component_line>& m) {
    c.u32(m.code);
    c.list(m.args, max_fixed_line_args, [&](auto& n) { c.i32(n); });
    // The code decides how many arguments belong to the line. An unknown code gives a null rule
    // and fails; a known one fails when the list is shorter or longer than its rule says.
    const fixed_line_rule* rule = fixed_line_rule_of(m.code);
    c.holds(rule && rule->args == m.args.size(), wire_fault::line_not_the_components);
}

// --- dispatch on the kind

template <class T>
struct type_tag {
    using type = T;
};

// Calls f(type_tag<T>) for the message type of k; false for a kind no message has.
template <class F>
bool with_type(kind k, F&& f) {
    // No default case: a kind cast from a wire word may match no enumerator, and it then falls
    // through to the false below. A new message type needs a case here, or header_fault refuses it
    // as unknown.
    switch (k) {
        case kind::load_plugin:
            return f(type_tag<load_plugin>{});
        case kind::file_info:
            return f(type_tag<file_info>{});
        case kind::open_play:
            return f(type_tag<open_play>{});
        case kind::open_pull:
            return f(type_tag<open_pull>{});
        case kind::seek:
            return f(type_tag<seek>{});
        case kind::get_length:
            return f(type_tag<get_length>{});
        case kind::stop:
            return f(type_tag<stop>{});
        case kind::config:
            return f(type_tag<config>{});
        case kind::about:
            return f(type_tag<about>{});
        case kind::quit:
            return f(type_tag<quit>{});
        case kind::plugin_report:
            return f(type_tag<plugin_report>{});
        case kind::file_info_answer:
            return f(type_tag<file_info_answer>{});
        case kind::opened:
            return f(type_tag<opened>{});
        case kind::length_answer:
            return f(type_tag<length_answer>{});
        case kind::done:
            return f(type_tag<done>{});
        case kind::stopped:
            return f(type_tag<stopped>{});
        case kind::console_line:
            return f(type_tag<console_line>{});
        case kind::failed:
            return f(type_tag<failed>{});
        case kind::component_line:
            return f(type_tag<component_line>{});
    }
    return false;
}

// Reads four bytes unchecked; header_fault makes sure the whole header is there before calling it.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

// Describes a loaded plug-in within the bounds its field list sets: the texts are cut to 255 and
// 1024 bytes here, since the writer refuses a longer text and does not shorten it. The fields for
// a failure keep their defaults.
plugin_report report_of(const plugin_model& model) {
    plugin_report r;
    r.status = plugin_status::loaded;
    r.file_name = model.file_name.substr(0, 255);
    r.description = model.description.substr(0, 1024);
    // Pairs separated by single zero bytes: the list's strings up to its empty one.
    for (const char* at = model.extensions.c_str(); *at; at += std::strlen(at) + 1) {
        // Each step moves past one string and its zero. A list that is not empty must hold a
        // closing zero of its own, so that the terminator of c_str() is the empty string that ends
        // the walk.
        const std::size_t n = std::strlen(at);
        // The same 16384 as in extensions_rule. The 1 is for the separator, so with 16000 bytes
        // held an item of 383 still fits and one of 384 ends the copy. Items are never cut in the
        // middle.
        if (r.extensions.size() + n + 1 > 16384) break;
        // The separator goes before each item but the first, so the text neither starts nor ends
        // with a zero byte, as allowed demands.
        if (!r.extensions.empty()) r.extensions.push_back('\0');
        r.extensions.append(at, n);
    }
    const plugin_offers& o = model.offers;
    r.flags = (o.seekable ? plugin_flag::seekable : 0) |
              (o.uses_output ? plugin_flag::uses_output_plug : 0) |
              (o.unicode ? plugin_flag::unicode : 0) | (o.tags ? plugin_flag::has_tags : 0) |
              (o.direct_read ? plugin_flag::has_extended_read : 0);
    return r;
}

// The way back from report_of. It reads neither status nor the failure fields, so the caller has
// to look at those itself. What report_of cut off stays lost.
plugin_model model_of(const plugin_report& report) {
    plugin_model m;
    m.file_name = report.file_name;
    m.description = report.description;
    m.extensions = report.extensions;
    m.extensions.append(2, '\0');  // the list's end, as FileExtensions has it
    m.offers.seekable = (report.flags & plugin_flag::seekable) != 0;
    m.offers.uses_output = (report.flags & plugin_flag::uses_output_plug) != 0;
    m.offers.unicode = (report.flags & plugin_flag::unicode) != 0;
    m.offers.tags = (report.flags & plugin_flag::has_tags) != 0;
    m.offers.direct_read = (report.flags & plugin_flag::has_extended_read) != 0;
    return m;
}

// Taken from the static type member of whichever struct the variant holds, so the kind cannot
// differ from the body.
kind kind_of(const message& m) {
    return std::visit([](const auto& body) { return std::decay_t<decltype(body)>::type; }, m);
}

// Writes four header words (kind, size, sequence, a zero) and then the fields. *out is changed
// only on success; a value out of range or a message too large for the writer gives false.
bool encode(const message& m, std::uint32_t sequence, std::vector<std::uint8_t>* out) {
    byte_writer w;
    w.u32(static_cast<std::uint32_t>(kind_of(m)));
    w.u32(0);  // the size, once known
    w.u32(sequence);
    w.u32(0);
    field_writer f(w);
    std::visit([&](const auto& body) { fields<field_writer>(f, body); }, m);
    if (!w.ok()) return false;
    // The size counts the body only. A load_plugin with the path C:\a.dll has 4 for the role, 4 +
    // 8 for the path and 4 for the timeout, so 20 goes into bytes 4 to 7, lowest byte first.
    std::vector<std::uint8_t>& bytes = w.data();
    const auto size = static_cast<std::uint32_t>(bytes.size() - header_bytes);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(size >> 8 * i);
    *out = std::move(bytes);
    return true;
}

namespace {

// The checks shared by peek_header and decode. The length comes first because everything after it
// reads from the header; *out is filled only when all of them pass.
wire_fault header_fault(const void* bytes, std::size_t n, header* out) {
    if (!bytes || n < header_bytes) return wire_fault::short_header;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    const auto type = static_cast<kind>(le32(p));
    const std::uint32_t size = le32(p + 4);
    // with_type serves here as a membership test: the lambda answers true for any kind that has a
    // message type.
    if (!with_type(type, [](auto) { return true; })) return wire_fault::unknown_kind;
    if (size % 4 != 0) return wire_fault::size_not_whole_words;
    // The header's share is taken off the cap, so a huge size from the wire is never added to
    // anything.
    if (size > max_message_bytes - header_bytes) return wire_fault::size_past_cap;
    if (le32(p + 12) != 0) return wire_fault::reserved_not_zero;
    *out = header{type, size, le32(p + 8)};
    return wire_fault::none;
}

// Stores the fault and answers false in one expression; callers that do not want the reason pass
// null.
bool refuse(wire_fault* why, wire_fault fault) {
    if (why) *why = fault;
    return false;
}

}  // namespace

// Judges the header alone and does not compare its size with n, so it also works when only the
// header has been read so far. *out is untouched on failure.
bool peek_header(const void* bytes, std::size_t n, header* out) {
    header head;
    if (header_fault(bytes, n, &head) != wire_fault::none) return false;
    *out = head;
    return true;
}

bool decode(const void* bytes, std::size_t n, message* out, std::uint32_t* sequence,
            wire_fault* why) {
    header head;
    const wire_fault fault = header_fault(bytes, n, &head);
    if (fault != wire_fault::none) return refuse(why, fault);
    // header_fault has ensured n is at least header_bytes, so the subtraction cannot wrap. The
    // body must be exactly as long as announced.
    if (n - header_bytes != head.size) return refuse(why, wire_fault::size_not_the_bytes);
    byte_reader r(static_cast<const std::uint8_t*>(bytes) + header_bytes, head.size);
    return with_type(head.type, [&](auto which) {
        using T = typename decltype(which)::type;
        // Decoded into a local and moved out only after both tests below, so a refused message
        // leaves *out and *sequence as they were.
        T body;
        field_reader f(r);
        fields<field_reader>(f, body);
        if (!r.ok()) return refuse(why, r.fault());
        // Catches a body longer than its fields: a stop has none, so one announcing and carrying 4
        // bytes passes the header checks and is refused here.
        if (!r.at_end()) return refuse(why, wire_fault::bytes_left_over);
        *out = std::move(body);
        if (sequence) *sequence = head.sequence;
        return true;
    });
}

// decode_request relies on this list. A new request kind has to be added here as well as to the
// request type, or it is refused as the wrong kind.
bool is_request(kind k) {
    return k == kind::load_plugin || k == kind::file_info || k == kind::open_play ||
           k == kind::open_pull || k == kind::seek || k == kind::get_length || k == kind::stop ||
           k == kind::config || k == kind::about || k == kind::quit;
}

bool decode_request(const void* bytes, std::size_t n, request* out, wire_fault* why) {
    message m;
    // The sequence is not handed on; a caller that needs it can get it from peek_header.
    if (!decode(bytes, n, &m, nullptr, why)) return false;
    return std::visit(
        [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            // Has to be decided at compile time, because the assignment below would not compile
            // for a body that request cannot hold. The run-time test of the kind then keeps out a
            // type that merely converts.
            if constexpr (std::is_constructible_v<request, T>) {
                if (is_request(T::type)) {
                    *out = std::move(body);
                    return true;
                }
            }
            return refuse(why, wire_fault::wrong_kind);
        },
        m);
}

// Answers string literals, so the result is never null, needs no freeing and stays valid.
const char* wire_fault_text(wire_fault fault) {
    switch (fault) {
        case wire_fault::none:
            return "no fault";
        case wire_fault::short_header:
            return "a header cut short";
        case wire_fault::unknown_kind:
            return "a kind no message has";
        case wire_fault::reserved_not_zero:
            return "a reserved word not zero";
        case wire_fault::size_not_whole_words:
            return "a size not of whole words";
        case wire_fault::size_past_cap:
            return "a size past the largest message";
        case wire_fault::size_not_the_bytes:
            return "a size other than the bytes sent";
        case wire_fault::field_cut_short:
            return "a field cut short";
        case wire_fault::number_out_of_range:
            return "a number out of its range";
        case wire_fault::text_length:
            return "a text too long or too short for its field";
        case wire_fault::text_not_allowed:
            return "a text its field does not take";
        case wire_fault::padding_not_zero:
            return "padding not zero";
        case wire_fault::list_too_long:
            return "a list past its length";
        case wire_fault::bytes_left_over:
            return "bytes left over";
        case wire_fault::line_not_the_components:
            return "a line code not the component's";
        case wire_fault::wrong_kind:
            return "an answer of the wrong kind";
        case wire_fault::answer_unasked:
            return "an answer of a request never made";
        case wire_fault::answer_past_lane:
            return "an answer past its lane";
        case wire_fault::notice_past_queue:
            return "a notice past its queue";
        case wire_fault::notice_out_of_place:
            return "a request or an answer among the notices";
        case wire_fault::ring_position:
            return "ring position out of range";
        case wire_fault::block_format:
            return "a block outside any sound";
    }
    // Reached only by a value that is none of the enumerators listed above.
    return "an unknown fault";
}

}  // namespace wa::channel
