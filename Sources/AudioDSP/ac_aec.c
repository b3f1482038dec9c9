/* Echo canceller: partitioned-block frequency-domain adaptive filter (overlap-save, 256-sample blocks,
 * 512-point transforms) with normalised LMS adaptation and a gradient constraint per partition. */
#include "AudioDSP/AudioDSP.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum {
    AEC_BLOCK = 256,
    AEC_FFT = 512,
    AEC_MIN_PARTITIONS = 3,
    AEC_MAX_PARTITIONS = 64,
    /* Partitions below this index would model delays under two blocks; they are left out. */
    AEC_FIRST_ACTIVE = 2,
    /* Index pairs that the bit-reversal permutation of 512 points exchanges (512 less the 32 palindromes,
     * halved). */
    AEC_SWAPS = 240,
};

#define AEC_PI 3.14159265358979323846
#define AEC_STEP 0.15
#define AEC_REGULARISATION 0.000001
#define AEC_LEAKAGE 0.9999
#define AEC_WEIGHT_LIMIT 8.0
#define AEC_SMOOTH_KEEP 0.999
#define AEC_SMOOTH_TAKE 0.001

/* The hot loops get a wider-vector copy chosen at load time. Only plain IEEE multiplies and adds are
 * vectorised (AVX2 without fused multiply-add), so every copy gives the same bits. */
/* ThreadSanitizer cannot run the load-time resolver (it runs before the sanitizer starts). */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define AEC_HOT __attribute__((target_clones("avx2", "default")))
#else
#define AEC_HOT
#endif

struct ac_aec {
    uint32_t partitions;
    double* weights_re;
    double* weights_im;
    double* history_re;
    double* history_im;
    uint32_t head;
    float previous_reference[AEC_BLOCK];
    double output_power;
    double mic_power;
    uint64_t bypassed_blocks;
    unsigned char frozen;

    double input_re[AEC_FFT], input_im[AEC_FFT];
    double echo_re[AEC_FFT], echo_im[AEC_FFT];
    double error_re[AEC_FFT], error_im[AEC_FFT];
    double error[AEC_BLOCK];

    /* Transform tables, filled at create from the very expressions the transform would evaluate per
     * butterfly, so the results are the same bit for bit; stage of length L keeps its L/2 twiddles from
     * offset L/2 - 1. */
    double twiddle_fwd_re[AEC_FFT - 1], twiddle_fwd_im[AEC_FFT - 1];
    double twiddle_inv_re[AEC_FFT - 1], twiddle_inv_im[AEC_FFT - 1];
    uint16_t swap_from[AEC_SWAPS], swap_to[AEC_SWAPS];
};

/* ---- transform --------------------------------------------------------------------------------------- */

static double twiddle_angle(size_t j, size_t length, bool inverse) {
    return (inverse ? 2.0 * AEC_PI : -2.0 * AEC_PI) * (double)j / (double)length;
}

static void bit_reverse_permute(double* re, double* im, size_t n) {
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            double t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
}

/* One group of butterflies; the halves never overlap, which lets the compiler vectorise the loop. */
static inline void butterflies(double* restrict ar, double* restrict ai, double* restrict br,
                               double* restrict bi, const double* restrict wr, const double* restrict wi,
                               size_t half) {
    for (size_t j = 0; j < half; j++) {
        const double tr = wr[j] * br[j] - wi[j] * bi[j];
        const double ti = wr[j] * bi[j] + wi[j] * br[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
    }
}

/* Any power-of-two size, twiddles evaluated with sine and cosine as it goes. */
static void fft_any(double* re, double* im, size_t n, bool inverse) {
    if (n >= 2) {
        bit_reverse_permute(re, im, n);
        for (size_t length = 2; length <= n; length <<= 1) {
            const size_t half = length / 2;
            for (size_t j = 0; j < half; j++) {
                const double angle = twiddle_angle(j, length, inverse);
                const double wr = cos(angle);
                const double wi = sin(angle);
                for (size_t i = 0; i < n; i += length)
                    butterflies(re + i + j, im + i + j, re + i + j + half, im + i + j + half, &wr, &wi, 1);
            }
        }
    }
    if (inverse) {
        for (size_t i = 0; i < n; i++) {
            re[i] /= (double)n;
            im[i] /= (double)n;
        }
    }
}

/* The 512-point transform of the hot path, from the tables. */
AEC_HOT static void fft512(const ac_aec* aec, double* re, double* im, bool inverse) {
    for (size_t p = 0; p < AEC_SWAPS; p++) {
        const size_t i = aec->swap_from[p], j = aec->swap_to[p];
        double t = re[i];
        re[i] = re[j];
        re[j] = t;
        t = im[i];
        im[i] = im[j];
        im[j] = t;
    }
    const double* tw_re = inverse ? aec->twiddle_inv_re : aec->twiddle_fwd_re;
    const double* tw_im = inverse ? aec->twiddle_inv_im : aec->twiddle_fwd_im;
    /* The two shortest stages are unrolled: a loop per group of one or two butterflies costs more than the
     * butterflies. Same twiddles, same arithmetic. */
    for (size_t i = 0; i < AEC_FFT; i += 2)
        butterflies(re + i, im + i, re + i + 1, im + i + 1, tw_re, tw_im, 1);
    for (size_t i = 0; i < AEC_FFT; i += 4)
        butterflies(re + i, im + i, re + i + 2, im + i + 2, tw_re + 1, tw_im + 1, 2);
    for (size_t half = 4; half < AEC_FFT; half <<= 1) {
        const double* wr = tw_re + half - 1;
        const double* wi = tw_im + half - 1;
        for (size_t i = 0; i < AEC_FFT; i += 2 * half)
            butterflies(re + i, im + i, re + i + half, im + i + half, wr, wi, half);
    }
    if (inverse) {
        /* Same as dividing by 512: scaling by a power of two is exact either way. */
        const double scale = 1.0 / AEC_FFT;
        for (size_t i = 0; i < AEC_FFT; i++) {
            re[i] *= scale;
            im[i] *= scale;
        }
    }
}

void ac_aec_test_fft(double* re, double* im, size_t n, bool inverse) {
    /* The permutation indexes out of bounds for any other size. */
    if (n != 0 && (n & (n - 1)) != 0) return;
    fft_any(re, im, n, inverse);
}

/* ---- lifecycle --------------------------------------------------------------------------------------- */

ac_aec* ac_aec_create(uint32_t partitions) {
    if (partitions < AEC_MIN_PARTITIONS || partitions > AEC_MAX_PARTITIONS) return NULL;
    ac_aec* aec = calloc(1, sizeof *aec);
    if (!aec) return NULL;
    aec->partitions = partitions;
    const size_t bins = (size_t)partitions * AEC_FFT;
    aec->weights_re = calloc(bins, sizeof(double));
    aec->weights_im = calloc(bins, sizeof(double));
    aec->history_re = calloc(bins, sizeof(double));
    aec->history_im = calloc(bins, sizeof(double));
    if (!aec->weights_re || !aec->weights_im || !aec->history_re || !aec->history_im) {
        ac_aec_destroy(aec);
        return NULL;
    }
    for (size_t half = 1; half < AEC_FFT; half <<= 1) {
        for (size_t j = 0; j < half; j++) {
            const double fwd = twiddle_angle(j, 2 * half, false);
            const double inv = twiddle_angle(j, 2 * half, true);
            aec->twiddle_fwd_re[half - 1 + j] = cos(fwd);
            aec->twiddle_fwd_im[half - 1 + j] = sin(fwd);
            aec->twiddle_inv_re[half - 1 + j] = cos(inv);
            aec->twiddle_inv_im[half - 1 + j] = sin(inv);
        }
    }
    for (size_t i = 0, p = 0; i < AEC_FFT; i++) {
        size_t r = 0;
        for (size_t bit = 1, mirror = AEC_FFT >> 1; bit < AEC_FFT; bit <<= 1, mirror >>= 1)
            if (i & bit) r |= mirror;
        if (i < r) {
            aec->swap_from[p] = (uint16_t)i;
            aec->swap_to[p] = (uint16_t)r;
            p++;
        }
    }
    return aec;
}

void ac_aec_destroy(ac_aec* aec) {
    if (!aec) return;
    free(aec->weights_re);
    free(aec->weights_im);
    free(aec->history_re);
    free(aec->history_im);
    free(aec);
}

/* ---- processing -------------------------------------------------------------------------------------- */

static inline size_t history_slot(const ac_aec* aec, uint32_t k) {
    return (size_t)((aec->head + aec->partitions - k) % aec->partitions) * AEC_FFT;
}

AEC_HOT static void accumulate_echo(double* restrict yr, double* restrict yi, const double* restrict xr,
                                    const double* restrict xi, const double* restrict wr,
                                    const double* restrict wi) {
    for (size_t b = 0; b < AEC_FFT; b++) {
        yr[b] += xr[b] * wr[b] - xi[b] * wi[b];
        yi[b] += xr[b] * wi[b] + xi[b] * wr[b];
    }
}

static inline double contain_weight(double w) {
    if (!isfinite(w)) return 0.0;
    return w < -AEC_WEIGHT_LIMIT ? -AEC_WEIGHT_LIMIT : (w > AEC_WEIGHT_LIMIT ? AEC_WEIGHT_LIMIT : w);
}

AEC_HOT static void update_weights(double* restrict wr, double* restrict wi, const double* restrict xr,
                                   const double* restrict xi, const double* restrict er,
                                   const double* restrict ei, double mu) {
    for (size_t b = 0; b < AEC_FFT; b++) {
        const double re = AEC_LEAKAGE * wr[b] + mu * (xr[b] * er[b] + xi[b] * ei[b]);
        const double im = AEC_LEAKAGE * wi[b] + mu * (xr[b] * ei[b] - xi[b] * er[b]);
        wr[b] = contain_weight(re);
        wi[b] = contain_weight(im);
    }
}

static void adapt(ac_aec* aec) {
    const uint32_t partitions = aec->partitions;

    for (size_t n = 0; n < AEC_BLOCK; n++) {
        aec->error_re[n] = 0.0;
        aec->error_re[AEC_BLOCK + n] = aec->error[n];
    }
    memset(aec->error_im, 0, sizeof aec->error_im);
    fft512(aec, aec->error_re, aec->error_im, false);

    /* Summed in partition then bin order; the order is part of the result. */
    double px = 0.0;
    for (uint32_t k = AEC_FIRST_ACTIVE; k < partitions; k++) {
        const double* xr = aec->history_re + history_slot(aec, k);
        const double* xi = aec->history_im + history_slot(aec, k);
        for (size_t b = 0; b < AEC_FFT; b++)
            px += xr[b] * xr[b] + xi[b] * xi[b];
    }
    const double mu = AEC_STEP / (px / AEC_FFT + AEC_REGULARISATION);

    for (uint32_t k = AEC_FIRST_ACTIVE; k < partitions; k++) {
        const size_t slot = history_slot(aec, k);
        double* wr = aec->weights_re + (size_t)k * AEC_FFT;
        double* wi = aec->weights_im + (size_t)k * AEC_FFT;
        update_weights(wr, wi, aec->history_re + slot, aec->history_im + slot, aec->error_re, aec->error_im,
                       mu);
        /* Keep each partition a 256-tap linear-convolution filter. */
        fft512(aec, wr, wi, true);
        memset(wr + AEC_BLOCK, 0, AEC_BLOCK * sizeof(double));
        memset(wi + AEC_BLOCK, 0, AEC_BLOCK * sizeof(double));
        fft512(aec, wr, wi, false);
    }
}

void ac_aec_process(ac_aec* aec, float* mic, const float* reference) {
    const uint32_t partitions = aec->partitions;

    for (size_t n = 0; n < AEC_BLOCK; n++) {
        aec->input_re[n] = aec->previous_reference[n];
        aec->input_re[AEC_BLOCK + n] = reference[n];
    }
    memset(aec->input_im, 0, sizeof aec->input_im);
    memcpy(aec->previous_reference, reference, sizeof aec->previous_reference);

    fft512(aec, aec->input_re, aec->input_im, false);
    const size_t head_slot = (size_t)aec->head * AEC_FFT;
    memcpy(aec->history_re + head_slot, aec->input_re, AEC_FFT * sizeof(double));
    memcpy(aec->history_im + head_slot, aec->input_im, AEC_FFT * sizeof(double));

    memset(aec->echo_re, 0, sizeof aec->echo_re);
    memset(aec->echo_im, 0, sizeof aec->echo_im);
    for (uint32_t k = AEC_FIRST_ACTIVE; k < partitions; k++) {
        const size_t slot = history_slot(aec, k);
        accumulate_echo(aec->echo_re, aec->echo_im, aec->history_re + slot, aec->history_im + slot,
                        aec->weights_re + (size_t)k * AEC_FFT, aec->weights_im + (size_t)k * AEC_FFT);
    }
    fft512(aec, aec->echo_re, aec->echo_im, true);

    double mic_energy = 0.0;
    double error_energy = 0.0;
    for (size_t n = 0; n < AEC_BLOCK; n++) {
        const double m = mic[n];
        const double estimate = aec->echo_re[AEC_BLOCK + n];
        const double e = isfinite(estimate) ? m - estimate : m;
        aec->error[n] = e;
        mic_energy += m * m;
        error_energy += e * e;
    }

    /* Whole block or nothing: never let the canceller add energy (a NaN energy fails the test too). */
    const bool pass_error = error_energy <= mic_energy;
    if (!pass_error) aec->bypassed_blocks++;

    double output_power = aec->output_power;
    double mic_power = aec->mic_power;
    for (size_t n = 0; n < AEC_BLOCK; n++) {
        const double m = mic[n];
        const double o = pass_error ? aec->error[n] : m;
        output_power = AEC_SMOOTH_KEEP * output_power + AEC_SMOOTH_TAKE * (o * o);
        mic_power = AEC_SMOOTH_KEEP * mic_power + AEC_SMOOTH_TAKE * (m * m);
        if (pass_error) mic[n] = (float)o;
    }
    aec->output_power = output_power;
    aec->mic_power = mic_power;

    if (!aec->frozen) adapt(aec);

    aec->head = (aec->head + 1) % partitions;
}

double ac_aec_reduction_db(const ac_aec* aec) {
    if (!(aec->mic_power > 0.0) || !(aec->output_power > 0.0)) return 0.0;
    const double db = 10.0 * log10(aec->mic_power / aec->output_power);
    return db > 0.0 ? db : 0.0;
}

uint64_t ac_aec_bypassed_blocks(const ac_aec* aec) {
    return aec->bypassed_blocks;
}

void ac_aec_set_learning(ac_aec* aec, bool learning) {
    aec->frozen = learning ? 0 : 1;
}
