// The decode command's output file: samples go to a temporary file beside the target and
// only commit renames it into place, so a failed decode never leaves a WAV that looks
// complete. One thread at a time; no console, no progress.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sample_convert.h"
#include "wav_format.h"

namespace app {

// Closes and deletes the temporary file of the output being written, if any: for the
// program's fault filter, so it allocates nothing, takes no lock and may run on any thread.
// Only the first output made at a time is known to it (the program makes one).
void remove_output_in_progress();

class wav_output {
public:
    wav_output(std::wstring target, wav_kind kind);
    // Deletes an uncommitted temporary file.
    ~wav_output();
    wav_output(const wav_output&) = delete;
    wav_output& operator=(const wav_output&) = delete;

    // Creates the temporary file. False with a message.
    bool create(std::string* error);
    // Converts count samples (whole frames) and queues them; writes once enough is queued.
    bool write_samples(const double* samples, size_t count, std::string* error);
    // Writes the rest and the real header, closes the file and renames it over the target.
    bool commit(unsigned rate, unsigned channels, std::string* error);

    const std::wstring& target() const { return target_; }
    wav_kind kind() const { return kind_; }

private:
    bool flush(std::string* error);
    bool put(const std::uint8_t* bytes, size_t size, std::string* error);

    std::wstring target_, temp_;
    wav_kind kind_;
    sample_converter convert_;  // chosen once for the stream
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint64_t data_bytes_ = 0;
    // Samples not yet written: the first pending_size_ of pending_capacity_ bytes. Not a
    // vector, which would clear every byte before the conversion overwrites it.
    std::unique_ptr<std::uint8_t[]> pending_;
    size_t pending_size_ = 0, pending_capacity_ = 0;
    bool committed_ = false;
    bool in_progress_ = false;  // this output's file is the one remove_output_in_progress knows
};

}  // namespace app
