/* Echo canceller: partitioned-block frequency-domain adaptive filter (overlap-save, 256-sample blocks,
 * 512-point transforms) with normalised LMS adaptation and a gradient constraint per partition. */
#include "AudioDSP/AudioDSP.h"

#include <math.h>
#include <stdatomic.h>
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

/* The hot loops come in two copies: the baseline one and one compiled for AVX2, picked per canceller at
 * create from what the processor offers. Only plain IEEE multiplies and adds are vectorised (AVX2 without
 * fused multiply-add, and the library is built without contraction), so both copies give the same bits;
 * the tests hold them to it by forcing each in turn. */
#if defined(__x86_64__) && defined(__GNUC__)
#define AEC_HAVE_AVX2 1
#else
#define AEC_HAVE_AVX2 0
#endif

/* The bodies are inlined into each copy, so that each is compiled with its own instruction set. */
#define AEC_BODY static inline __attribute__((always_inline))

struct ac_aec;

/* One copy of the hot loops. */
typedef struct aec_path {
    int32_t id; /* AC_AEC_PATH_* */
    void (*fft512)(const struct ac_aec* aec, double* re, double* im, bool inverse);
    void (*accumulate_echo)(double* restrict yr, double* restrict yi, const double* restrict xr,
                            const double* restrict xi, const double* restrict wr, const double* restrict wi);
    void (*update_weights)(double* restrict wr, double* restrict wi, const double* restrict xr,
                           const double* restrict xi, const double* restrict er, const double* restrict ei,
                           double mu);
} aec_path;

struct ac_aec {
    const aec_path* path;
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

/* The path that cancellers created from now on use; AC_AEC_PATH_AUTO lets the processor decide. */
static _Atomic int32_t aec_forced_path = AC_AEC_PATH_AUTO;

/* NULL when the processor cannot run the path asked for. */
static const aec_path* aec_path_for(int32_t id);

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
AEC_BODY void butterflies(double* restrict ar, double* restrict ai, double* restrict br, double* restrict bi,
                          const double* restrict wr, const double* restrict wi, size_t half) {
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
AEC_BODY void fft512_body(const ac_aec* aec, double* re, double* im, bool inverse) {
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
    aec->path = aec_path_for(atomic_load_explicit(&aec_forced_path, memory_order_relaxed));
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

AEC_BODY void accumulate_echo_body(double* restrict yr, double* restrict yi, const double* restrict xr,
                                   const double* restrict xi, const double* restrict wr,
                                   const double* restrict wi) {
    for (size_t b = 0; b < AEC_FFT; b++) {
        yr[b] += xr[b] * wr[b] - xi[b] * wi[b];
        yi[b] += xr[b] * wi[b] + xi[b] * wr[b];
    }
}

AEC_BODY double contain_weight(double w) {
    if (!isfinite(w)) return 0.0;
    return w < -AEC_WEIGHT_LIMIT ? -AEC_WEIGHT_LIMIT : (w > AEC_WEIGHT_LIMIT ? AEC_WEIGHT_LIMIT : w);
}

AEC_BODY void update_weights_body(double* restrict wr, double* restrict wi, const double* restrict xr,
                                  const double* restrict xi, const double* restrict er,
                                  const double* restrict ei, double mu) {
    for (size_t b = 0; b < AEC_FFT; b++) {
        const double re = AEC_LEAKAGE * wr[b] + mu * (xr[b] * er[b] + xi[b] * ei[b]);
        const double im = AEC_LEAKAGE * wi[b] + mu * (xr[b] * ei[b] - xi[b] * er[b]);
        wr[b] = contain_weight(re);
        wi[b] = contain_weight(im);
    }
}

/* ---- code paths -------------------------------------------------------------------------------------- */

#define AEC_DEFINE_PATH(suffix, attributes)                                                                  \
    attributes static void fft512_##suffix(const ac_aec* aec, double* re, double* im, bool inverse) {        \
        fft512_body(aec, re, im, inverse);                                                                   \
    }                                                                                                        \
    attributes static void accumulate_echo_##suffix(double* restrict yr, double* restrict yi,                \
                                                    const double* restrict xr, const double* restrict xi,    \
                                                    const double* restrict wr, const double* restrict wi) {  \
        accumulate_echo_body(yr, yi, xr, xi, wr, wi);                                                        \
    }                                                                                                        \
    attributes static void update_weights_##suffix(                                                          \
        double* restrict wr, double* restrict wi, const double* restrict xr, const double* restrict xi,      \
        const double* restrict er, const double* restrict ei, double mu) {                                   \
        update_weights_body(wr, wi, xr, xi, er, ei, mu);                                                     \
    }

AEC_DEFINE_PATH(default, )
static const aec_path aec_path_default = {AC_AEC_PATH_DEFAULT, fft512_default, accumulate_echo_default,
                                          update_weights_default};

#if AEC_HAVE_AVX2
AEC_DEFINE_PATH(avx2, __attribute__((target("avx2"))))
static const aec_path aec_path_avx2 = {AC_AEC_PATH_AVX2, fft512_avx2, accumulate_echo_avx2,
                                       update_weights_avx2};
#endif

static const aec_path* aec_path_for(int32_t id) {
    switch (id) {
    case AC_AEC_PATH_DEFAULT:
        return &aec_path_default;
    case AC_AEC_PATH_AVX2:
#if AEC_HAVE_AVX2
        /* Checks that the system saves the wide registers too, not only that the processor has them. */
        return __builtin_cpu_supports("avx2") ? &aec_path_avx2 : NULL;
#else
        return NULL;
#endif
    case AC_AEC_PATH_AUTO: {
        const aec_path* wide = aec_path_for(AC_AEC_PATH_AVX2);
        return wide ? wide : &aec_path_default;
    }
    default:
        return NULL;
    }
}

bool ac_aec_test_force_path(int32_t path) {
    if (!aec_path_for(path)) return false;
    atomic_store_explicit(&aec_forced_path, path, memory_order_relaxed);
    return true;
}

int32_t ac_aec_test_path(const ac_aec* aec) {
    return aec->path->id;
}

static void adapt(ac_aec* aec) {
    const uint32_t partitions = aec->partitions;

    for (size_t n = 0; n < AEC_BLOCK; n++) {
        aec->error_re[n] = 0.0;
        aec->error_re[AEC_BLOCK + n] = aec->error[n];
    }
    memset(aec->error_im, 0, sizeof aec->error_im);
    const aec_path* path = aec->path;
    path->fft512(aec, aec->error_re, aec->error_im, false);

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
        path->update_weights(wr, wi, aec->history_re + slot, aec->history_im + slot, aec->error_re,
                             aec->error_im, mu);
        /* Keep each partition a 256-tap linear-convolution filter. */
        path->fft512(aec, wr, wi, true);
        memset(wr + AEC_BLOCK, 0, AEC_BLOCK * sizeof(double));
        memset(wi + AEC_BLOCK, 0, AEC_BLOCK * sizeof(double));
        path->fft512(aec, wr, wi, false);
    }
}

void ac_aec_process(ac_aec* aec, float* mic, const float* reference) {
    const uint32_t partitions = aec->partitions;
    const aec_path* path = aec->path;

    for (size_t n = 0; n < AEC_BLOCK; n++) {
        aec->input_re[n] = aec->previous_reference[n];
        aec->input_re[AEC_BLOCK + n] = reference[n];
    }
    memset(aec->input_im, 0, sizeof aec->input_im);
    memcpy(aec->previous_reference, reference, sizeof aec->previous_reference);

    path->fft512(aec, aec->input_re, aec->input_im, false);
    const size_t head_slot = (size_t)aec->head * AEC_FFT;
    memcpy(aec->history_re + head_slot, aec->input_re, AEC_FFT * sizeof(double));
    memcpy(aec->history_im + head_slot, aec->input_im, AEC_FFT * sizeof(double));

    memset(aec->echo_re, 0, sizeof aec->echo_re);
    memset(aec->echo_im, 0, sizeof aec->echo_im);
    for (uint32_t k = AEC_FIRST_ACTIVE; k < partitions; k++) {
        const size_t slot = history_slot(aec, k);
        path->accumulate_echo(aec->echo_re, aec->echo_im, aec->history_re + slot, aec->history_im + slot,
                              aec->weights_re + (size_t)k * AEC_FFT, aec->weights_im + (size_t)k * AEC_FFT);
    }
    path->fft512(aec, aec->echo_re, aec->echo_im, true);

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
