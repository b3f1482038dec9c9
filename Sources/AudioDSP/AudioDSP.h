/* The real-time audio kernels: 48 kHz mono, frames of 480 samples. Plain C; every stateful kernel is an
 * opaque state created and destroyed in pairs. After create no kernel allocates, locks or waits. */
#ifndef AUDIODSP_AUDIODSP_H
#define AUDIODSP_AUDIODSP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- mixer and sample ring ------------------------------------------------------------------------- */
/* (section: mixer, ring) */

/* ---- jitter buffer --------------------------------------------------------------------------------- */
/* (section: jitter) */

/* ---- real-time allocation guard -------------------------------------------------------------------- */
/* (section: rtguard) */

/* ---- echo canceller -------------------------------------------------------------------------------- */
/* (section: aec) */
#include <stdbool.h>

/* Frequency-domain echo canceller on blocks of 256 float samples in [-1, 1). Partitions 0 and 1 are not
 * used, so the filter spans reference delays from 512 to 256 * partitions - 1 samples. */
typedef struct ac_aec ac_aec;

/* NULL when partitions is outside 3..64 or memory is exhausted. Starts learning, with zero weights. */
ac_aec* ac_aec_create(uint32_t partitions);
void ac_aec_destroy(ac_aec* aec);
/* mic (256 samples) is replaced by the output; reference (256 samples, time-aligned) is only read. */
void ac_aec_process(ac_aec* aec, float* mic, const float* reference);
/* Echo return loss enhancement in dB from the smoothed powers; 0 when unknown. */
double ac_aec_reduction_db(const ac_aec* aec);
uint64_t ac_aec_bypassed_blocks(const ac_aec* aec);
/* Filtering goes on while learning is off; only the weight update stops. */
void ac_aec_set_learning(ac_aec* aec, bool learning);
/* The canceller's radix-2 transform on caller arrays of n doubles (n a power of two; other sizes leave
 * the data untouched). The inverse is scaled by 1 / n. For tests. */
void ac_aec_test_fft(double* re, double* im, size_t n, bool inverse);

/* ---- feedback suppressor --------------------------------------------------------------------------- */
/* (section: fbk) */

/* Howl protection: up to 12 adaptive notches plus a broadband duck. Every operation accepts NULL. */
typedef struct ac_fbk ac_fbk;

/* A rate <= 0 means 48000. NULL when memory is exhausted. */
ac_fbk* ac_fbk_create(int32_t sample_rate);
void ac_fbk_destroy(ac_fbk* fbk);
/* Filters count samples in place, then publishes the read-outs (also for count 0). */
void ac_fbk_process(ac_fbk* fbk, int16_t* samples, size_t count);
/* One step of decay for a period without audio (the station calls it per silent 10 ms tick). */
void ac_fbk_idle(ac_fbk* fbk);
/* Read-outs, safe from any thread: the published notch frequencies in Hz (returns how many were copied,
 * at most max) and the published duck in dB. */
int32_t ac_fbk_active_notches(const ac_fbk* fbk, float* out, int32_t max);
float ac_fbk_duck_db(const ac_fbk* fbk);

/* ---- voice equaliser ------------------------------------------------------------------------------- */
/* (section: veq) */

/* High-pass (0..300 Hz) and presence boost (0..9 dB at 1..6 kHz) in series. Every operation accepts
 * NULL. */
typedef struct ac_veq ac_veq;

/* NULL when sample_rate is not positive or memory is exhausted. Off until configured. */
ac_veq* ac_veq_create(int32_t sample_rate);
void ac_veq_destroy(ac_veq* veq);
/* Settings are clamped to their ranges; a corner or gain of 0 switches that stage off. Always restarts
 * both filters from silence. */
void ac_veq_configure(ac_veq* veq, int32_t enabled, float high_pass_hz, float presence_db, float presence_hz);
/* Restarts both filters from silence, keeping the settings. */
void ac_veq_reset(ac_veq* veq);
void ac_veq_process(ac_veq* veq, int16_t* samples, size_t count);

#ifdef __cplusplus
}
#endif

#endif
