// The exact-sample seek rule on every double a host could pass (NaN, infinities,
// negatives, subnormals, huge) and every rate, Flush time and frame size a plug-in could
// give: no overflow (UndefinedBehaviorSanitizer stops on one), nothing negative, the
// request and the target frame monotonic in the time, each answer where integer math
// written here puts it, and the resume frame never past the target at audio rates.
// Input: two times and the rest as raw bits, read by FuzzedDataProvider.
#include "seek_rule.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>

#include "fuzz_check.h"

namespace {

// 128 bits on both builds: __int128 is not there with -m32, _BitInt(128) is (no division).
using int128 = _BitInt(128);

double as_double(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// round(n x 2^s), halves away from zero, for n >= 0.
int128 round_scaled(int128 n, int s) {
    if (s >= 0) return n << s;
    const int k = -s;
    const int128 q = n >> k;
    const int128 rest = n - (q << k);
    return q + (2 * rest >= (int128{1} << k) ? 1 : 0);
}

// floor(seconds x 1000) ms with the rule's nanosecond of tolerance: t x 1000 is exact in
// a long double (53 + 10 bits of mantissa), and the two double roundings on the way add
// less than another microsecond.
void check_request(double t, int ms) {
    FUZZ_CHECK(ms >= 0 && ms <= INT_MAX);
    if (!(t > 0)) return FUZZ_CHECK(ms == 0);
    const long double exact = static_cast<long double>(t) * 1000;
    const long double lowest = std::floor(exact);
    const long double highest = std::floor(exact + 2e-6L);
    if (lowest >= INT_MAX) return FUZZ_CHECK(ms == INT_MAX);
    FUZZ_CHECK(ms >= lowest);
    FUZZ_CHECK(ms <= highest || (ms == INT_MAX && highest >= INT_MAX - 1));
}

// round(t x rate): the product rounded to double is within half its ulp of the exact one
// (x87 code, as the component's i686 build and the -m32 one are, rounds it to 64 bits of
// mantissa first, which adds up to 2^-11 of an ulp), so the answer is the exact product's
// rounding wherever that margin either way keeps it, and between the roundings of those
// two ends elsewhere.
void check_target(double t, int rate, std::int64_t frame) {
    FUZZ_CHECK(frame >= 0);
    if (rate <= 0 || !(t > 0)) return FUZZ_CHECK(frame == 0);
    volatile double rounded = t * rate;  // stored: one rounding, to double
    const double product = rounded;
    // At the cut-off itself either rounding may decide.
    if (product >= 9.0e18 * (1 + 0x1p-50)) return FUZZ_CHECK(frame == INT64_MAX);
    if (frame == INT64_MAX) return FUZZ_CHECK(product >= 9.0e18 * (1 - 0x1p-50));
    if (product < 0.25) return FUZZ_CHECK(frame == 0);  // the exact one is below 0.5 too

    int e = 0;
    const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(std::frexp(t, &e), 53));
    const int exponent = e - 53;  // t = mantissa x 2^exponent
    const int128 exact = int128{mantissa} * rate;  // t x rate = exact x 2^exponent
    int product_e = 0;
    std::frexp(product, &product_e);
    const int half_ulp = product_e - 54;  // half the product's ulp is 2^half_ulp
    const int s = exponent < half_ulp - 10 ? exponent : half_ulp - 10;
    const int128 value = exact << (exponent - s);
    const int128 margin = (int128{1} << (half_ulp - s)) + (int128{1} << (half_ulp - 10 - s));
    const int128 low = round_scaled(value - margin, s);
    const int128 high = round_scaled(value + margin, s);
    FUZZ_CHECK(low <= frame && frame <= high);
    if (low == high) FUZZ_CHECK(frame == round_scaled(value, s));
}

// floor(ms x rate / 1000), ms the Flush time when it came and lies in the second up to
// the request, else the request; never negative.
void check_resume(int request, bool flushed, int flush_ms, int rate, std::int64_t resume) {
    const bool in_window = flush_ms <= request && std::int64_t{flush_ms} >= std::int64_t{request} - 1000;
    FUZZ_CHECK(wa::flush_time_in_window(request, flush_ms) == in_window);
    const std::int64_t ms = flushed && in_window ? flush_ms : request;
    if (rate <= 0 || ms <= 0) return FUZZ_CHECK(resume == 0);
    FUZZ_CHECK(resume == ms * rate / 1000);  // below 2^62
}

void check_drop(std::int64_t target, std::int64_t resume, std::uint32_t frame_bytes) {
    const std::int64_t frames = wa::seek_frames_to_drop(target, resume);
    FUZZ_CHECK(frames == (target > resume ? target - resume : 0));
    const int128 bytes = int128{frames} * frame_bytes;
    const std::int64_t dropped = wa::seek_drop_bytes(target, resume, frame_bytes);
    FUZZ_CHECK(dropped == (bytes > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(bytes)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    double t1 = as_double(in.ConsumeIntegral<std::uint64_t>());
    double t2 = as_double(in.ConsumeIntegral<std::uint64_t>());
    const int rate = in.ConsumeIntegral<int>();
    const int flush_ms = in.ConsumeIntegral<int>();
    const bool flushed = in.ConsumeBool();
    const std::uint32_t frame_bytes = in.ConsumeIntegral<std::uint32_t>();

    for (double t : {t1, t2}) {
        const int request = wa::seek_request_ms(t);
        check_request(t, request);
        const std::int64_t target = wa::seek_target_frame(t, rate);
        check_target(t, rate, target);
        const std::int64_t resume = wa::seek_resume_frame(request, flushed, flush_ms, rate);
        check_resume(request, flushed, flush_ms, rate, resume);
        check_drop(target, resume, frame_bytes);

        // A plug-in taken to resume at the request resumes at or before the target and at
        // most a millisecond's frames and one before it, at any rate up to 2^20 Hz (at
        // hundreds of MHz the nanosecond of tolerance is frames) and any time whose
        // request is not cut at INT_MAX.
        if (t >= 0 && rate > 0 && rate <= (1 << 20) && request < INT_MAX) {
            const std::int64_t unflushed = wa::seek_resume_frame(request, false, 0, rate);
            FUZZ_CHECK(unflushed <= target);
            FUZZ_CHECK(target - unflushed <= (rate + 999) / 1000 + 1);
        }
    }

    if (std::isnan(t1) || std::isnan(t2)) return 0;
    if (t2 < t1) std::swap(t1, t2);
    FUZZ_CHECK(wa::seek_request_ms(t1) <= wa::seek_request_ms(t2));
    FUZZ_CHECK(wa::seek_target_frame(t1, rate) <= wa::seek_target_frame(t2, rate));
    return 0;
}
