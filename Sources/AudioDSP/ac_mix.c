/* Frame mixer: a 32-bit accumulator per sample, clamped to 16 bits once per frame. */
#include "AudioDSP/AudioDSP.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void ac_mix_accumulate(int32_t* acc, const int16_t* samples, size_t count) {
    /* Wrapping 32-bit addition done in unsigned arithmetic, where overflow is defined behaviour. */
    for (size_t i = 0; i < count; ++i) {
        acc[i] = (int32_t)((uint32_t)acc[i] + (uint32_t)(int32_t)samples[i]);
    }
}

void ac_mix_finalize(int32_t* acc, int16_t* out, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    /* Packing with signed saturation is exactly the clamp to -32768..32767, eight samples at a time; the
     * compiler does not find it on its own. */
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        __m128i lo = _mm_loadu_si128((const __m128i*)(acc + i));
        __m128i hi = _mm_loadu_si128((const __m128i*)(acc + i + 4));
        _mm_storeu_si128((__m128i*)(out + i), _mm_packs_epi32(lo, hi));
        _mm_storeu_si128((__m128i*)(acc + i), zero);
        _mm_storeu_si128((__m128i*)(acc + i + 4), zero);
    }
#endif
    for (; i < count; ++i) {
        int32_t v = acc[i];
        out[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        acc[i] = 0;
    }
}
