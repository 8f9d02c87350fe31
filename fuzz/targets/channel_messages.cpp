// The channel's messages: any bytes of any kind and length either decode or are refused
// without a read outside them, naming the rule they broke; what is refused leaves the
// caller's message alone, and what decodes encodes again to exactly the same bytes.
#include "channel_messages.h"

#include <vector>

#include "fuzz_check.h"

namespace {

namespace ch = wa::channel;
using bytes = std::vector<std::uint8_t>;

const ch::kind kinds[] = {
    ch::kind::load_plugin,      ch::kind::file_info,     ch::kind::open_play,
    ch::kind::open_pull,        ch::kind::seek,          ch::kind::get_length,
    ch::kind::stop,             ch::kind::config,        ch::kind::about,
    ch::kind::quit,             ch::kind::plugin_report, ch::kind::file_info_answer,
    ch::kind::opened,           ch::kind::length_answer, ch::kind::done,
    ch::kind::stopped,          ch::kind::console_line,  ch::kind::failed,
    ch::kind::component_line,
};

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> 8 * i);
}

bool known(std::uint32_t k) {
    for (ch::kind each : kinds)
        if (static_cast<std::uint32_t>(each) == k) return true;
    return false;
}

void check(const std::uint8_t* data, std::size_t size) {
    fuzz::exact_copy copy(data, size);
    const ch::message held = ch::console_line{2, "held"};
    bytes held_bytes;
    FUZZ_CHECK(ch::encode(held, 5, &held_bytes));

    ch::message m = held;
    std::uint32_t sequence = 0x5EED;
    ch::wire_fault why = ch::wire_fault::none;
    const bool decoded = ch::decode(copy.c_str(), size, &m, &sequence, &why);
    // A refusal names its rule, and only a refusal does.
    FUZZ_CHECK(decoded == (why == ch::wire_fault::none));
    // A request decodes as one exactly when it is one.
    ch::request r;
    ch::wire_fault request_why = ch::wire_fault::none;
    const bool as_request = ch::decode_request(copy.c_str(), size, &r, &request_why);
    FUZZ_CHECK(as_request == (decoded && ch::is_request(ch::kind_of(m))));
    FUZZ_CHECK(as_request || request_why != ch::wire_fault::none);
    ch::header head{};
    const bool peeked = ch::peek_header(copy.c_str(), size, &head);
    if (peeked) {
        FUZZ_CHECK(known(static_cast<std::uint32_t>(head.type)));
        FUZZ_CHECK(head.size % 4 == 0 && head.size <= ch::max_message_bytes - ch::header_bytes);
        FUZZ_CHECK(le32(data + 12) == 0);
    }

    if (!decoded) {
        bytes after;
        FUZZ_CHECK(ch::encode(m, 5, &after) && after == held_bytes);
        FUZZ_CHECK(sequence == 0x5EED);
        return;
    }
    FUZZ_CHECK(peeked && head.size == size - ch::header_bytes);
    FUZZ_CHECK(head.type == ch::kind_of(m) && head.sequence == sequence);
    bytes again;
    FUZZ_CHECK(ch::encode(m, sequence, &again));
    FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(data, size);
    if (size < ch::header_bytes || size - ch::header_bytes > ch::max_message_bytes) return 0;
    // The same bytes under a header made to fit (a known kind, the size of the rest,
    // reserved 0), so that whatever the body holds reaches its fields.
    bytes fitted(data, data + size);
    const std::uint32_t k = le32(data);
    if (!known(k)) put32(&fitted[0], static_cast<std::uint32_t>(kinds[k % std::size(kinds)]));
    put32(&fitted[4], static_cast<std::uint32_t>(size - ch::header_bytes));
    put32(&fitted[12], 0);
    check(fitted.data(), fitted.size());
    return 0;
}
