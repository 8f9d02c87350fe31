/* Reading the format and the data chunk of a PCM RIFF WAV file held in memory. Pure C, no
 * Win32. */
#ifndef RIFF_WAV_H
#define RIFF_WAV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wav_format {
    int rate, channels, bits;
    int block_align;    /* bytes per frame */
    size_t data_offset; /* where the data chunk's bytes start in the file */
    uint32_t data_size; /* bytes of whole frames in the data chunk that the file holds */
} wav_format;

/* Accepts integer PCM (format tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format),
 * 8, 16, 24 or 32 bits, 1 to 8 channels. Returns 1 and fills *out, or 0. */
int wav_parse(const unsigned char* file, size_t size, wav_format* out);

#ifdef __cplusplus
}
#endif

#endif
