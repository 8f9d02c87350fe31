// The plug-in host's side. A lane is served by one thread at a time; notices may come from
// any thread, so posting them holds a lock.
#include "channel_endpoint.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

namespace wa::channel {

namespace {

bool is_space(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The N of `-channel N` after the program's name; false when it is missing or not a
// decimal number of 32 bits other than 0.
bool channel_value(const wchar_t* line, std::uint32_t* value) {
    if (!line) return false;
    const wchar_t* p = line;
    while (is_space(*p)) ++p;
    // A quoted program name runs to its closing quote, since it may hold blanks; an unquoted one
    // ends at the first blank or tab. A quote that is never closed takes the whole line, and no
    // switch is found.
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) {
        }
        if (*p) ++p;
    } else {
        while (*p && !is_space(*p)) ++p;
    }
    bool after_switch = false;
    while (*p) {
        while (is_space(*p)) ++p;
        const wchar_t* token = p;
        while (*p && !is_space(*p)) ++p;
        const std::wstring word(token, p);
        if (word.empty()) break;
        // Other words are skipped until the switch is seen. The word right after it decides the
        // result, so `-channel x -channel 5` is refused.
        if (!after_switch) {
            after_switch = word == L"-channel";
            continue;
        }
        // Ten digits are enough for 4294967295, and whatever passes fits 64 bits: 9999999999 is
        // parsed whole and then refused by the range test.
        if (word.size() > 10 || !std::all_of(word.begin(), word.end(),
                                             [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            return false;
        const unsigned long long n = std::wcstoull(word.c_str(), nullptr, 10);
        if (n == 0 || n > UINT32_MAX) return false;
        *value = static_cast<std::uint32_t>(n);
        return true;
    }
    return false;
}

bool valid_lane(int lane) {
    return lane >= 0 && lane < static_cast<int>(lane_count);
}

}  // namespace

std::unique_ptr<channel_endpoint> channel_endpoint::attach(const wchar_t* command_line,
                                                           std::string* why) {
    auto fail = [why](const std::string& text) {
        if (why) *why = text;
        return nullptr;
    };
    std::uint32_t value = 0;
    if (!channel_value(command_line, &value)) return fail("no -channel N on the command line");
    std::unique_ptr<channel_endpoint> e(new (std::nothrow) channel_endpoint());
    if (!e) return fail("out of memory");

    const HANDLE mapping = ULongToHandle(value);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view)
        return fail("handle " + std::to_string(value) + " is not the channel's region (error " +
                    std::to_string(GetLastError()) + ")");
    // The handle is taken over only once it has mapped, so a number that maps nothing is never
    // adopted. From here on a failing return destroys e, whose destructor unmaps the view.
    e->mapping_.reset(mapping);
    e->region_ = static_cast<region_fixed*>(view);
    // The size of the view has to be known before the header is read, as a shorter region would be
    // read past its end.
    MEMORY_BASIC_INFORMATION mapped{};
    if (!VirtualQuery(view, &mapped, sizeof mapped) || mapped.RegionSize < sizeof(region_header))
        return fail("the channel's region is too small");
    // The checks and the handle values below use this one copy, so what was checked is what gets
    // used.
    region_header header;
    std::memcpy(&header, &e->region_->header, sizeof header);
    if (header.magic != region_magic) return fail("the channel's region has no channel header");
    if (header.version != region_version)
        return fail("the channel's region is of version " + std::to_string(header.version) +
                    ", not " + std::to_string(region_version));
    if (!layout_matches(header) || header.total_bytes > mapped.RegionSize)
        return fail("the channel's region is laid out otherwise");
    e->ring_bytes_ = header.ring_bytes;

    e->parent_process_.reset(ULongToHandle(header.player_process));
    for (std::uint32_t i = 0; i < lane_count; ++i) {
        e->request_events_[i].reset(ULongToHandle(header.request_event[i]));
        e->answer_events_[i].reset(ULongToHandle(header.answer_event[i]));
    }
    e->ring_consumer_event_.reset(ULongToHandle(header.ring_consumer_event));
    e->ring_producer_event_.reset(ULongToHandle(header.ring_producer_event));

    // No request has been taken yet, so taken_[0] is 0 and the hello goes out with sequence 0. It
    // comes last because answer() needs the region and the lane's answer event in place.
    const std::uint32_t hello = region_version;
    if (!e->answer(0, &hello, sizeof hello))
        return fail("could not tell the player (error " + std::to_string(GetLastError()) + ")");
    return e;
}

channel_endpoint::~channel_endpoint() {
    if (region_) UnmapViewOfFile(region_);
}

HANDLE channel_endpoint::request_event(int lane) const {
    return valid_lane(lane) ? request_events_[lane].get() : nullptr;
}

bool channel_endpoint::take_request(int lane, std::vector<std::uint8_t>* bytes) {
    if (!valid_lane(lane) || !bytes) return false;
    lane_side& request = region_->lanes[lane].request;
    // The player stores 0 while it writes; the same sequence before and after the copy
    // means the copy is of one request, whole.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto sequence = static_cast<std::uint32_t>(request.sequence);
        std::atomic_thread_fence(std::memory_order_acquire);
        // A sequence equal to the last one taken is the same request still lying in the lane. Only
        // equality counts, so the number may wrap.
        if (sequence == 0 || sequence == taken_[lane]) return false;
        const auto size = static_cast<std::uint32_t>(request.size);
        // The size is checked before the copy, which would otherwise read past the lane. The
        // malformed request is marked as taken, so an answer sent after it carries its sequence.
        if (size > lane_bytes) {
            taken_[lane] = sequence;
            return false;
        }
        bytes->assign(request.bytes, request.bytes + size);
        std::atomic_thread_fence(std::memory_order_acquire);
        // A changed sequence means the copy may mix two requests, so it is made again. After four
        // attempts taken_ is still unchanged and a later call can take the request.
        if (static_cast<std::uint32_t>(request.sequence) == sequence) {
            taken_[lane] = sequence;
            return true;
        }
    }
    return false;
}

bool channel_endpoint::answer(int lane, const void* bytes, std::uint32_t size) {
    if (!valid_lane(lane) || size > lane_bytes || (size && !bytes)) return false;
    lane_side& answer = region_->lanes[lane].answer;
    // The order matters: bytes, size, sequence, then the event. A player that sees the new
    // sequence finds the bytes and size already there.
    if (size) std::memcpy(answer.bytes, bytes, size);
    InterlockedExchange(&answer.size, static_cast<LONG>(size));
    InterlockedExchange(&answer.sequence, static_cast<LONG>(taken_[lane]));
    return SetEvent(answer_events_[lane].get()) != 0;
}

bool channel_endpoint::post_notice(const void* bytes, std::uint32_t size) {
    if (size && !bytes) return false;
    std::lock_guard<critical_section> hold(notices_lock_);
    notice_queue& queue = region_->notices;
    const auto written = static_cast<std::uint32_t>(queue.written);
    const auto read = static_cast<std::uint32_t>(queue.read);
    // The player's copy out of the room it freed is done before the room is written again.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Both counters run on and are reduced only when indexing, so the unsigned difference holds
    // across a wrap: written 0x10 and read 0xFFFFFFF0 give 0x20, 32 bytes queued.
    const std::uint32_t queued = written - read;
    // queued is compared with notice_bytes first, because the subtraction after it would wrap to a
    // huge room if the counters disagreed.
    if (size > max_notice_bytes || queued > notice_bytes ||
        notice_bytes - queued < notice_record_bytes(size)) {
        InterlockedIncrement(&queue.dropped);
        return false;
    }
    // The size is copied in one piece, which needs four bytes left before the queue's end at this
    // position; only the body is split.
    std::memcpy(&queue.bytes[written % notice_bytes], &size, sizeof size);
    const std::uint32_t from = (written + 4) % notice_bytes;
    // With 10 bytes left before the end and a notice of 24, first is 10 and the other 14 go to the
    // start of the queue.
    const std::uint32_t first = std::min(size, notice_bytes - from);
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    if (first) std::memcpy(&queue.bytes[from], in, first);
    if (size > first) std::memcpy(&queue.bytes[0], in + first, size - first);
    // Moving written is what makes the record visible, so it comes after the bytes.
    InterlockedExchange(&queue.written, static_cast<LONG>(written + notice_record_bytes(size)));
    return true;
}

// The ring lies directly behind the fixed part of the region; null when the header gave it no
// bytes.
void* channel_endpoint::ring_memory() const {
    return ring_bytes_ ? reinterpret_cast<char*>(region_) + sizeof(region_fixed) : nullptr;
}

}  // namespace wa::channel
