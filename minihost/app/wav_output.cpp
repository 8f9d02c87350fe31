#include "wav_output.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "win_util.h"

namespace app {
namespace {

// Blocks from the component are a few kilobytes; writing each on its own costs more under
// Wine than the decoding does.
constexpr size_t write_size = 1 << 20;

// The temporary file a fault filter removes, kept where it needs no allocation. The path and
// handle are written while the state is `claimed` and read only while it is `set`; the owner
// lowers it before it closes, renames or deletes the file itself.
enum progress_state { unused, claimed, set };
std::atomic<int> progress{unused};
wchar_t progress_path[32768];  // the longest path Windows takes, and its terminator
std::atomic<HANDLE> progress_file{INVALID_HANDLE_VALUE};

bool note_in_progress(const std::wstring& path, HANDLE file) {
    if (path.size() >= sizeof(progress_path) / sizeof(progress_path[0])) return false;
    int expected = unused;
    if (!progress.compare_exchange_strong(expected, claimed)) return false;
    std::memcpy(progress_path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    progress_file.store(file);
    progress.store(set, std::memory_order_release);
    return true;
}

void forget_in_progress() {
    progress.store(unused, std::memory_order_release);
}

}  // namespace

void remove_output_in_progress() {
    int expected = set;
    if (!progress.compare_exchange_strong(expected, claimed, std::memory_order_acquire)) return;
    // Closed first: a file still open for writing without delete sharing cannot be deleted.
    CloseHandle(progress_file.exchange(INVALID_HANDLE_VALUE));
    DeleteFileW(progress_path);
}

wav_output::wav_output(std::wstring target, wav_kind kind)
    : target_(std::move(target)),
      temp_(temporary_name_for(target_)),
      kind_(kind),
      convert_(sse2_converter(kind)) {}

wav_output::~wav_output() {
    if (in_progress_) forget_in_progress();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) DeleteFileW(temp_.c_str());
}

bool wav_output::create(std::string* error) {
    file_ = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + narrow(temp_) + ": " + error_text();
        return false;
    }
    in_progress_ = note_in_progress(temp_, file_);
    // Room for the header, written for real once the sizes are known.
    const std::vector<std::uint8_t> header = wav_header(kind_, 0, 0, 0);
    return put(header.data(), header.size(), error);
}

bool wav_output::write_samples(const double* samples, size_t count, std::string* error) {
    const size_t bytes = count * bytes_per_sample(kind_);
    if (data_bytes_ + bytes > max_data_bytes(kind_)) {
        *error = "the output is larger than a WAV file can describe (4 GiB)";
        return false;
    }
    if (pending_size_ + bytes > pending_capacity_) {
        if (!flush(error)) return false;
        if (bytes > pending_capacity_) {
            // Room for the write size and one more block of this size.
            pending_capacity_ = write_size + bytes;
            pending_.reset(new std::uint8_t[pending_capacity_]);
        }
    }
    convert_(samples, count, pending_.get() + pending_size_);
    pending_size_ += bytes;
    data_bytes_ += bytes;
    return pending_size_ < write_size || flush(error);
}

bool wav_output::commit(unsigned rate, unsigned channels, std::string* error) {
    if (!flush(error)) return false;
    // An odd-sized chunk (24-bit, odd channels and frames) is followed by a pad byte.
    static const std::uint8_t pad = 0;
    if ((data_bytes_ & 1) && !put(&pad, 1, error)) return false;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN)) {
        *error = "cannot write " + narrow(temp_) + ": " + error_text();
        return false;
    }
    const std::vector<std::uint8_t> header =
        wav_header(kind_, rate, channels, static_cast<std::uint32_t>(data_bytes_));
    if (!put(header.data(), header.size(), error)) return false;
    // From here on the file is this object's alone again: the destructor deletes it if the
    // rename fails.
    if (in_progress_) forget_in_progress();
    in_progress_ = false;
    const BOOL closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!closed || !rename_over(temp_, target_)) {
        *error = "cannot put the output in place as " + narrow(target_) + ": " + error_text();
        return false;
    }
    committed_ = true;
    return true;
}

bool wav_output::flush(std::string* error) {
    if (pending_size_ == 0) return true;
    const bool ok = put(pending_.get(), pending_size_, error);
    pending_size_ = 0;
    return ok;
}

bool wav_output::put(const std::uint8_t* bytes, size_t size, std::string* error) {
    DWORD put = 0;
    if (!WriteFile(file_, bytes, static_cast<DWORD>(size), &put, nullptr) || put != size) {
        *error = "cannot write " + narrow(temp_) + ": " + error_text();
        return false;
    }
    return true;
}

}  // namespace app
