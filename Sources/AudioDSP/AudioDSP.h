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
#include <stdbool.h>

/* Mixing of one frame: 32-bit accumulators take one accumulate per talker (wrapping addition, no
 * saturation); finalize clamps once to 16 bits and clears the accumulators for the next frame. Pointers
 * must be valid unless count is 0. */
void ac_mix_accumulate(int32_t* acc, const int16_t* samples, size_t count);
void ac_mix_finalize(int32_t* acc, int16_t* out, size_t count);

/* Lock-free ring of 16-bit samples for exactly one producer thread (write) and one consumer thread (read,
 * skip); readable and writable may be asked from either side. Never blocks, never overwrites unread
 * samples. */
typedef struct ac_ring ac_ring;

/* Capacity is the smallest power of two at or above minimum. NULL when minimum is 0, too large, or memory
 * is exhausted. */
ac_ring* ac_ring_create(size_t minimum);
void ac_ring_destroy(ac_ring* ring);
/* Producer: copies as many of the n samples as fit and returns that count. */
size_t ac_ring_write(ac_ring* ring, const int16_t* src, size_t n);
/* Consumer: copies or discards up to n samples and returns that count. */
size_t ac_ring_read(ac_ring* ring, int16_t* dst, size_t n);
size_t ac_ring_skip(ac_ring* ring, size_t n);
size_t ac_ring_readable(const ac_ring* ring);
size_t ac_ring_writable(const ac_ring* ring);

/* ---- jitter buffer --------------------------------------------------------------------------------- */
/* (section: jitter) */

/* One talker's reorder and playout buffer of 480-sample frames: adaptive reserve of 2..5 frames,
 * concealment of short gaps, late and duplicate drop, resynchronisation and trimming. No lock inside:
 * the caller serialises push, pop, reset and stats_read. */
typedef struct ac_jitter ac_jitter;

typedef struct ac_jitter_stats {
    uint64_t pushed;
    uint64_t poppedLive;
    uint64_t poppedConcealed;
    uint64_t poppedWaiting;
    uint64_t lateDropped;
    uint64_t duplicates;
    uint32_t acquisitionFrames; /* the current target depth, not a counter */
    uint64_t starvations;
    uint64_t trimmed;
} ac_jitter_stats;

enum { AC_JITTER_WAITING = 0, AC_JITTER_LIVE = 1, AC_JITTER_CONCEALED = 2 };

/* NULL when memory is exhausted. */
ac_jitter* ac_jitter_create(void);
void ac_jitter_destroy(ac_jitter* jitter);
/* Back to not started; keeps the target depth and the statistics. */
void ac_jitter_reset(ac_jitter* jitter);
/* More than 480 samples are cut to 480, fewer are zero-filled; count 0 or is_silence store silence. */
void ac_jitter_push(ac_jitter* jitter, uint32_t sequence, const int16_t* samples, size_t count,
                    bool is_silence);
/* Always writes 480 samples to out; returns AC_JITTER_WAITING, AC_JITTER_LIVE or AC_JITTER_CONCEALED. */
int32_t ac_jitter_pop(ac_jitter* jitter, int16_t* out);
void ac_jitter_stats_read(const ac_jitter* jitter, ac_jitter_stats* out);

/* ---- real-time allocation guard -------------------------------------------------------------------- */
/* (section: rtguard) */

/* Reports memory allocation on threads marked real-time. Allocation events come from the interposing
 * allocator (target AudioDSPRtGuard) in the programs that link it; without it nothing is reported. */

/* The allocator's hook: event type (AC_ALLOC_EVENT_* bits), three arguments of the call, its result and
 * a frame-skip count. */
typedef void (*ac_alloc_logger)(uintptr_t type, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3,
                                uintptr_t result, uintptr_t skip);
enum { AC_ALLOC_EVENT_ALLOCATE = 2, AC_ALLOC_EVENT_DEALLOCATE = 4, AC_ALLOC_EVENT_CLEARED = 64 };

/* Hooks the allocator once for the life of the process; later calls do nothing. Calls made while the
 * first is at work wait until it has finished, so a thread may mark itself as soon as its own call
 * returns. */
void ac_rtguard_install(void);
/* Mark and unmark the calling thread; both do nothing before install. */
void ac_rtguard_enter_rt(void);
void ac_rtguard_exit_rt(void);
/* Allocation events seen on marked threads since start; never reset. */
uint64_t ac_rtguard_violations(void);
/* When set, the first violation writes a diagnostic line to standard error and aborts. */
void ac_rtguard_set_abort(bool flag);
/* The hook itself; chains to the hook that was in place before install. */
void ac_guard_logger(uintptr_t type, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t result,
                     uintptr_t skip);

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
/* Code paths of the canceller's hot loops; all give the same bits. A canceller picks one at create: AUTO,
 * the widest the processor runs, unless a test has forced another. */
enum { AC_AEC_PATH_AUTO = 0, AC_AEC_PATH_DEFAULT = 1, AC_AEC_PATH_AVX2 = 2 };
/* For tests: the path of the cancellers created from now on (AUTO gives the choice back to the
 * processor). False, and nothing changes, when the processor cannot run that path. */
bool ac_aec_test_force_path(int32_t path);
/* For tests: the path this canceller runs (AC_AEC_PATH_DEFAULT or AC_AEC_PATH_AVX2). */
int32_t ac_aec_test_path(const ac_aec* aec);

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
