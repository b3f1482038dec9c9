/* Feedback suppressor: finds narrow persistent spectral peaks every 1024 samples, cuts them with up to 12
 * adaptive notches, and ducks the whole signal when the notches run out or many peaks ring at once. */
#include "AudioDSP/AudioDSP.h"

#include <math.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

enum {
    FBK_WINDOW = 2048,
    FBK_HOP = 1024,
    FBK_BINS = 1024,
    FBK_MAX_NOTCHES = 12,
    FBK_DEPTH_STEPS = 5,
    FBK_DEFAULT_RATE = 48000,
    /* A notch goes at the analysis after it has gone this many without its peak. */
    FBK_IDLE_LIMIT = 150,
};

static const float FBK_DEPTH_STEPS_DB[FBK_DEPTH_STEPS] = {6.0f, 12.0f, 18.0f, 24.0f, 30.0f};

#define FBK_PI 3.14159265358979323846f
#define FBK_BAND_LOW_HZ 200.0f
#define FBK_BAND_HIGH_HZ 8000.0f
#define FBK_PEAK_DB 12.0f
#define FBK_NEAR 0.03f
#define FBK_DUCK_STEP_UP 2.5f
#define FBK_DUCK_STEP_DOWN 0.3f
#define FBK_DUCK_MAX 12.0f
#define FBK_GAIN_DOWN 0.004f
#define FBK_GAIN_UP 0.0005f

typedef struct {
    float frequency;
    int32_t depth_step;
    int32_t idle;
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
} fbk_notch;

struct ac_fbk {
    int32_t sample_rate;
    float analysis[FBK_WINDOW];
    int32_t fill;
    uint16_t persistence[FBK_BINS];
    float previous_magnitude[FBK_BINS];
    fbk_notch notches[FBK_MAX_NOTCHES];
    int32_t notch_count;
    float duck_db;
    int32_t howl_run;
    /* Read by display threads; the count is released after the frequencies are in place. */
    _Atomic int32_t published_count;
    _Atomic float published_frequencies[FBK_MAX_NOTCHES];
    _Atomic int32_t published_duck;
    float gain;

    float spectrum_re[FBK_WINDOW], spectrum_im[FBK_WINDOW];
    float magnitude[FBK_BINS];
    unsigned char peak[FBK_BINS];

    /* Window and transform tables, filled at create from the same expressions the analysis would evaluate
     * each time, so the results do not change; stage of length L keeps its L/2 twiddles from L/2 - 1. */
    float window[FBK_WINDOW];
    float twiddle_re[FBK_WINDOW - 1], twiddle_im[FBK_WINDOW - 1];
    uint16_t bit_reverse[FBK_WINDOW];
};

/* ---- tables and transform ---------------------------------------------------------------------------- */

static float twiddle_angle(size_t j, size_t length) {
    return -2.0f * FBK_PI * (float)j / (float)length;
}

static float hann(size_t i) {
    return 0.5f * (1.0f - cosf(2.0f * FBK_PI * (float)i / (float)(FBK_WINDOW - 1)));
}

static inline void butterflies(float* restrict ar, float* restrict ai, float* restrict br, float* restrict bi,
                               const float* restrict wr, const float* restrict wi, size_t half) {
    for (size_t j = 0; j < half; j++) {
        const float tr = wr[j] * br[j] - wi[j] * bi[j];
        const float ti = wr[j] * bi[j] + wi[j] * br[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
    }
}

static void fft2048(const ac_fbk* fbk, float* re, float* im) {
    for (size_t i = 0; i < FBK_WINDOW; i++) {
        const size_t j = fbk->bit_reverse[i];
        if (i < j) {
            float t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
    for (size_t half = 1; half < FBK_WINDOW; half <<= 1) {
        const float* wr = fbk->twiddle_re + half - 1;
        const float* wi = fbk->twiddle_im + half - 1;
        for (size_t i = 0; i < FBK_WINDOW; i += 2 * half)
            butterflies(re + i, im + i, re + i + half, im + i + half, wr, wi, half);
    }
}

/* ---- notches ----------------------------------------------------------------------------------------- */

/* Peaking cut of the given depth, Q = 30. */
static void notch_design(fbk_notch* notch, float depth_db, int32_t sample_rate) {
    const float w0 = 2.0f * FBK_PI * notch->frequency / (float)sample_rate;
    const float alpha = sinf(w0) / 60.0f;
    const float a = powf(10.0f, -depth_db / 40.0f);
    const float cosine = cosf(w0);
    const float a0 = 1.0f + alpha / a;
    notch->b0 = (1.0f + alpha * a) / a0;
    notch->b1 = -2.0f * cosine / a0;
    notch->b2 = (1.0f - alpha * a) / a0;
    notch->a1 = -2.0f * cosine / a0;
    notch->a2 = (1.0f - alpha / a) / a0;
}

/* One step of ageing from the last notch to the first; peak may be NULL (no audio). */
static void age_notches(ac_fbk* fbk, const unsigned char* peak, float bin_width) {
    for (int32_t i = fbk->notch_count - 1; i >= 0; i--) {
        fbk_notch* notch = &fbk->notches[i];
        if (peak) {
            const long bin = lroundf(notch->frequency / bin_width);
            if (bin >= 0 && bin < FBK_BINS && peak[bin]) {
                notch->idle = 0;
                continue;
            }
        }
        const int32_t was = notch->idle;
        notch->idle = was + 1;
        if (was >= FBK_IDLE_LIMIT) {
            fbk->notch_count--;
            *notch = fbk->notches[fbk->notch_count];
        }
    }
}

static void publish(ac_fbk* fbk) {
    const int32_t count = fbk->notch_count < FBK_MAX_NOTCHES ? fbk->notch_count : FBK_MAX_NOTCHES;
    for (int32_t i = 0; i < count; i++)
        atomic_store_explicit(&fbk->published_frequencies[i], fbk->notches[i].frequency,
                              memory_order_relaxed);
    atomic_store_explicit(&fbk->published_count, count, memory_order_release);
    atomic_store_explicit(&fbk->published_duck, (int32_t)(fbk->duck_db * 100.0f), memory_order_relaxed);
}

/* ---- analysis ---------------------------------------------------------------------------------------- */

static void analyse(ac_fbk* fbk) {
    float* re = fbk->spectrum_re;
    float* im = fbk->spectrum_im;
    float* mag = fbk->magnitude;
    for (size_t i = 0; i < FBK_WINDOW; i++) {
        re[i] = fbk->analysis[i] * fbk->window[i];
        im[i] = 0.0f;
    }
    fft2048(fbk, re, im);
    for (size_t b = 0; b < FBK_BINS; b++)
        mag[b] = hypotf(re[b], im[b]);

    const float bin_width = (float)fbk->sample_rate / (float)FBK_WINDOW;
    int32_t lo = (int32_t)(FBK_BAND_LOW_HZ / bin_width);
    int32_t hi = (int32_t)(FBK_BAND_HIGH_HZ / bin_width);
    if (lo < 3) lo = 3;
    if (hi > 1020) hi = 1020;
    memset(fbk->peak, 0, sizeof fbk->peak);
    int32_t peaks = 0;

    for (int32_t m = lo; m <= hi; m++) {
        const float e = mag[m];
        if (e <= 0.000001f) continue;
        /* The local-maximum test is the cheapest, so it goes first; the tests have no side effects. */
        if (e < mag[m - 1] || e < mag[m + 1]) continue;
        float sum = 0.0f;
        int32_t count = 0;
        for (int32_t d = -8; d <= 8; d++) {
            if (d > -3 && d < 3) continue;
            if (m + d < 0 || m + d >= FBK_BINS) continue;
            sum += mag[m + d];
            count++;
        }
        const float mean = sum / (float)(count > 0 ? count : 1);
        if (mean <= 0.000000001f) continue;
        if (20.0f * log10f(e / mean) < FBK_PEAK_DB) continue;

        fbk->peak[m] = 1;
        peaks++;
        if (e >= 0.98f * fbk->previous_magnitude[m])
            fbk->persistence[m]++;
        else
            fbk->persistence[m] = 0;
        fbk->previous_magnitude[m] = e;

        const float f = bin_width * (float)m;
        fbk_notch* near = NULL;
        for (int32_t i = 0; i < fbk->notch_count; i++) {
            if (fabsf(fbk->notches[i].frequency - f) < FBK_NEAR * f) {
                near = &fbk->notches[i];
                break;
            }
        }
        /* A peak that comes back at a notch is trusted sooner than a new one. */
        if (fbk->persistence[m] < (near ? 2 : 3)) continue;
        if (near) {
            if (near->depth_step <= FBK_DEPTH_STEPS - 2) {
                near->depth_step++;
                notch_design(near, FBK_DEPTH_STEPS_DB[near->depth_step], fbk->sample_rate);
            }
            near->idle = 0;
        } else if (fbk->notch_count < FBK_MAX_NOTCHES) {
            fbk_notch* notch = &fbk->notches[fbk->notch_count];
            memset(notch, 0, sizeof *notch);
            notch->frequency = f;
            notch_design(notch, FBK_DEPTH_STEPS_DB[0], fbk->sample_rate);
            fbk->notch_count++;
        }
        fbk->persistence[m] = 0;
    }

    for (size_t b = 0; b < FBK_BINS; b++) {
        if (!fbk->peak[b] && fbk->persistence[b] != 0) {
            fbk->persistence[b] = 0;
            fbk->previous_magnitude[b] = 0.0f;
        }
    }

    if (peaks >= 3 && fbk->notch_count > 7)
        fbk->howl_run++;
    else
        fbk->howl_run = 0;

    if ((peaks > 0 && fbk->notch_count == FBK_MAX_NOTCHES) || fbk->howl_run >= 3)
        fbk->duck_db = fminf(fbk->duck_db + FBK_DUCK_STEP_UP, FBK_DUCK_MAX);
    else if (peaks == 0)
        fbk->duck_db = fmaxf(fbk->duck_db - FBK_DUCK_STEP_DOWN, 0.0f);

    age_notches(fbk, fbk->peak, bin_width);

    memmove(fbk->analysis, fbk->analysis + FBK_HOP, FBK_HOP * sizeof(float));
    fbk->fill = FBK_HOP;
}

/* ---- interface --------------------------------------------------------------------------------------- */

ac_fbk* ac_fbk_create(int32_t sample_rate) {
    ac_fbk* fbk = calloc(1, sizeof *fbk);
    if (!fbk) return NULL;
    fbk->sample_rate = sample_rate > 0 ? sample_rate : FBK_DEFAULT_RATE;
    fbk->gain = 1.0f;
    for (size_t i = 0; i < FBK_WINDOW; i++)
        fbk->window[i] = hann(i);
    for (size_t half = 1; half < FBK_WINDOW; half <<= 1) {
        for (size_t j = 0; j < half; j++) {
            const float angle = twiddle_angle(j, 2 * half);
            fbk->twiddle_re[half - 1 + j] = cosf(angle);
            fbk->twiddle_im[half - 1 + j] = sinf(angle);
        }
    }
    for (size_t i = 0; i < FBK_WINDOW; i++) {
        size_t r = 0;
        for (size_t bit = 1, mirror = FBK_WINDOW >> 1; bit < FBK_WINDOW; bit <<= 1, mirror >>= 1)
            if (i & bit) r |= mirror;
        fbk->bit_reverse[i] = (uint16_t)r;
    }
    return fbk;
}

void ac_fbk_destroy(ac_fbk* fbk) {
    free(fbk);
}

void ac_fbk_process(ac_fbk* fbk, int16_t* samples, size_t count) {
    if (!fbk || !samples) return;
    /* The duck only moves at an analysis, so its target gain is worked out once per run between them. */
    float target = powf(10.0f, -fbk->duck_db / 20.0f);
    for (size_t n = 0; n < count; n++) {
        float x = (float)samples[n] / 32768.0f;
        fbk->analysis[fbk->fill++] = x;

        for (int32_t i = 0; i < fbk->notch_count; i++) {
            fbk_notch* q = &fbk->notches[i];
            const float y = q->b0 * x + q->b1 * q->x1 + q->b2 * q->x2 - q->a1 * q->y1 - q->a2 * q->y2;
            q->x2 = q->x1;
            q->x1 = x;
            q->y2 = q->y1;
            q->y1 = y;
            x = y;
        }

        if (target < fbk->gain)
            fbk->gain += (target - fbk->gain) * FBK_GAIN_DOWN;
        else
            fbk->gain += (target - fbk->gain) * FBK_GAIN_UP;

        float v = x * fbk->gain * 32768.0f;
        v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
        samples[n] = (int16_t)v;

        if (fbk->fill == FBK_WINDOW) {
            analyse(fbk);
            target = powf(10.0f, -fbk->duck_db / 20.0f);
        }
    }
    publish(fbk);
}

void ac_fbk_idle(ac_fbk* fbk) {
    if (!fbk) return;
    fbk->duck_db = fmaxf(fbk->duck_db - FBK_DUCK_STEP_DOWN, 0.0f);
    age_notches(fbk, NULL, 0.0f);
    memset(fbk->persistence, 0, sizeof fbk->persistence);
    memset(fbk->previous_magnitude, 0, sizeof fbk->previous_magnitude);
    fbk->howl_run = 0;
    publish(fbk);
}

int32_t ac_fbk_active_notches(const ac_fbk* fbk, float* out, int32_t max) {
    if (!fbk || !out || max <= 0) return 0;
    /* The casts drop const only for the atomic loads, which do not write. */
    ac_fbk* shared = (ac_fbk*)fbk;
    int32_t count = atomic_load_explicit(&shared->published_count, memory_order_acquire);
    if (count > max) count = max;
    for (int32_t i = 0; i < count; i++)
        out[i] = atomic_load_explicit(&shared->published_frequencies[i], memory_order_relaxed);
    return count;
}

float ac_fbk_duck_db(const ac_fbk* fbk) {
    if (!fbk) return 0.0f;
    ac_fbk* shared = (ac_fbk*)fbk;
    return (float)atomic_load_explicit(&shared->published_duck, memory_order_relaxed) / 100.0f;
}
