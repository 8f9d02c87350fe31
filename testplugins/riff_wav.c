/* Walks the RIFF chunks bounded by the bytes actually present, so a lying size field can
 * neither move the reader outside the file nor claim data the file does not hold. */
#include "riff_wav.h"

#include <string.h>

/* Turns an in-memory WAV image into a format description plus the place and length of its samples.
   wav_parse steps from chunk to chunk, hands the format chunk to parse_fmt, and notes the data
   chunk. The two may come in either order, and the output is written only when both were found. */
enum { FORMAT_PCM = 1, FORMAT_EXTENSIBLE = 0xFFFE };

static const unsigned char pcm_subformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

static uint32_t le16(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}
static uint32_t le32(const unsigned char* p) {
    return le16(p) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static int parse_fmt(const unsigned char* body, size_t size, wav_format* f) {
    if (size < 16) return 0;
    uint32_t tag = le16(body);
    if (tag == FORMAT_EXTENSIBLE) {
        if (size < 40 || le16(body + 16) < 22) return 0;
        if (memcmp(body + 24, pcm_subformat, sizeof pcm_subformat) != 0) return 0;
    } else if (tag != FORMAT_PCM) {
        return 0;
    }
    uint32_t channels = le16(body + 2);
    uint32_t rate = le32(body + 4);
    uint32_t block_align = le16(body + 12);
    uint32_t bits = le16(body + 14);
    if (channels < 1 || channels > 8) return 0;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
    if (rate < 1 || rate > 768000) return 0;
    /* Two channels of 16 bits must give 4. A match also proves block_align nonzero, which
       wav_parse relies on when dividing by it. */
    if (block_align != channels * bits / 8) return 0;
    f->rate = (int)rate;
    f->channels = (int)channels;
    f->bits = (int)bits;
    f->block_align = (int)block_align;
    return 1;
}

int wav_parse(const unsigned char* file, size_t size, wav_format* out) {
    if (size < 12 || memcmp(file, "RIFF", 4) != 0 || memcmp(file + 8, "WAVE", 4) != 0) return 0;
    wav_format f;
    memset(&f, 0, sizeof f);
    int have_fmt = 0, have_data = 0;
    uint32_t data_bytes = 0;
    size_t pos = 12;
    /* pos never exceeds size here, so the unsigned subtraction cannot wrap. */
    while (size - pos >= 8 && !(have_fmt && have_data)) {
        const unsigned char* id = file + pos;
        uint32_t chunk = le32(file + pos + 4);
        size_t body = pos + 8;
        size_t present = size - body;
        if (memcmp(id, "fmt ", 4) == 0) {
            if (chunk > present || !parse_fmt(file + body, chunk, &f)) return 0;
            have_fmt = 1;
        } else if (memcmp(id, "data", 4) == 0) {
            f.data_offset = body;
            data_bytes = chunk > present ? (uint32_t)present : chunk;
            have_data = 1;
        }
        if (chunk > present) break;
        /* Chunks are padded to even length: a 5-byte body advances pos by 6. The pad byte may be
           absent at the end of the file, hence the check that follows. */
        pos = body + chunk + (chunk & 1u);
        if (pos > size) break;
    }
    if (!have_fmt || !have_data) return 0;
    /* Drops a trailing partial frame: 10 bytes at block_align 4 become 8. */
    f.data_size = data_bytes - data_bytes % (uint32_t)f.block_align;
    *out = f;
    return 1;
}
