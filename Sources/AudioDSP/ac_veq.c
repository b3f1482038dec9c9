/* Voice equaliser: an optional high-pass against rumble and an optional presence boost, in series. */
#include "AudioDSP/AudioDSP.h"

#include <math.h>
#include <stdlib.h>

#define VEQ_PI 3.14159265358979323846
#define VEQ_SQRT2 1.41421356237309504880

typedef struct {
    double b0, b1, b2, a1, a2;
} veq_coefficients;

typedef struct {
    double x1, x2, y1, y2;
} veq_memory;

struct ac_veq {
    int32_t sample_rate;
    int32_t enabled;
    int32_t high_pass_on;
    int32_t presence_on;
    veq_coefficients high_pass;
    veq_coefficients presence;
    veq_memory high_pass_memory;
    veq_memory presence_memory;
};

ac_veq* ac_veq_create(int32_t sample_rate) {
    /* Every coefficient divides by the rate; without a positive one the filters would be NaN. */
    if (sample_rate <= 0) return NULL;
    ac_veq* veq = calloc(1, sizeof *veq);
    if (veq) veq->sample_rate = sample_rate;
    return veq;
}

void ac_veq_destroy(ac_veq* veq) {
    free(veq);
}

/* fmaxf/fminf also take a NaN setting to the lower end. */
static float clamp_setting(float value, float lo, float hi) {
    return fminf(fmaxf(value, lo), hi);
}

void ac_veq_configure(ac_veq* veq, int32_t enabled, float high_pass_hz, float presence_db,
                      float presence_hz) {
    if (!veq) return;
    const double corner = clamp_setting(high_pass_hz, 0.0f, 300.0f);
    const double gain_db = clamp_setting(presence_db, 0.0f, 9.0f);
    const double centre = clamp_setting(presence_hz, 1000.0f, 6000.0f);

    veq->enabled = enabled;
    veq->high_pass_on = enabled != 0 && corner > 0.0;
    veq->presence_on = enabled != 0 && gain_db > 0.0;

    if (veq->high_pass_on) {
        /* Second-order high-pass, Q = 1/sqrt(2). */
        const double w0 = 2.0 * VEQ_PI * corner / (double)veq->sample_rate;
        const double alpha = sin(w0) / VEQ_SQRT2;
        const double cosine = cos(w0);
        const double a0 = 1.0 + alpha;
        veq->high_pass.b0 = (1.0 + cosine) / 2.0 / a0;
        veq->high_pass.b1 = -(1.0 + cosine) / a0;
        veq->high_pass.b2 = (1.0 + cosine) / 2.0 / a0;
        veq->high_pass.a1 = -2.0 * cosine / a0;
        veq->high_pass.a2 = (1.0 - alpha) / a0;
    }
    if (veq->presence_on) {
        /* Peaking boost, Q = 0.9. */
        const double a = pow(10.0, gain_db / 40.0);
        const double w0 = 2.0 * VEQ_PI * centre / (double)veq->sample_rate;
        const double alpha = sin(w0) / 1.8;
        const double cosine = cos(w0);
        const double a0 = 1.0 + alpha / a;
        veq->presence.b0 = (1.0 + alpha * a) / a0;
        veq->presence.b1 = -2.0 * cosine / a0;
        veq->presence.b2 = (1.0 - alpha * a) / a0;
        veq->presence.a1 = -2.0 * cosine / a0;
        veq->presence.a2 = (1.0 - alpha / a) / a0;
    }
    ac_veq_reset(veq);
}

void ac_veq_reset(ac_veq* veq) {
    if (!veq) return;
    veq->high_pass_memory = (veq_memory){0};
    veq->presence_memory = (veq_memory){0};
}

/* Rounds to the nearest integer, halves to even, like rint in the default rounding mode but without a call
 * per sample: adding 1.5 * 2^52 leaves no fraction bits, so the addition itself rounds. Exact for
 * |x| < 2^51, far beyond the clamped range. */
static inline double round_half_even(double x) {
    const double shift = 6755399441055744.0;
    return (x + shift) - shift;
}

static inline double biquad(const veq_coefficients* c, veq_memory* m, double x) {
    const double y = c->b0 * x + c->b1 * m->x1 + c->b2 * m->x2 - c->a1 * m->y1 - c->a2 * m->y2;
    m->x2 = m->x1;
    m->x1 = x;
    m->y2 = m->y1;
    m->y1 = y;
    return y;
}

void ac_veq_process(ac_veq* veq, int16_t* samples, size_t count) {
    if (!veq || veq->enabled == 0 || (!veq->high_pass_on && !veq->presence_on) || count == 0) return;
    /* Work on copies so the compiler can keep the filter state in registers. */
    const veq_coefficients hp = veq->high_pass;
    const veq_coefficients pr = veq->presence;
    veq_memory hp_memory = veq->high_pass_memory;
    veq_memory pr_memory = veq->presence_memory;
    const int high_pass_on = veq->high_pass_on;
    const int presence_on = veq->presence_on;
    for (size_t n = 0; n < count; n++) {
        double x = samples[n];
        if (high_pass_on) x = biquad(&hp, &hp_memory, x);
        if (presence_on) x = biquad(&pr, &pr_memory, x);
        /* Written so that a NaN (only a nonsensical rate could make the filters unstable) lands on the low
         * end rather than in an undefined conversion. */
        x = x >= -32768.0 ? (x > 32767.0 ? 32767.0 : x) : -32768.0;
        samples[n] = (int16_t)round_half_even(x);
    }
    veq->high_pass_memory = hp_memory;
    veq->presence_memory = pr_memory;
}
