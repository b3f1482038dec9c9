/* Jitter buffer: frames of one talker in 32 slots by sequence number, played out one per tick with an
 * adaptive reserve, concealment of short gaps and resynchronisation after jumps. Sequence comparisons use
 * the signed 32-bit difference, so the sequence wraps without a special case. */
#include "AudioDSP/AudioDSP.h"

#include <stdlib.h>
#include <string.h>

#define JITTER_SLOTS 32u
#define JITTER_SLOT_MASK 31u
#define JITTER_FRAME 480u
#define JITTER_MIN_DEPTH 2u
#define JITTER_MAX_DEPTH 5u
#define JITTER_MAX_CONCEALED 5u
#define JITTER_TRIM_AFTER 100u
#define JITTER_TRIM_MARGIN 3u
#define JITTER_CLEAN_POPS_TO_SHRINK 3000u
#define JITTER_SHORT_DROPOUT_WAITS 10u
#define JITTER_CONCEAL_GAIN_1 23197 /* about -3 dB in Q15 */
#define JITTER_CONCEAL_GAIN_2 11598 /* about -9 dB in Q15 */

typedef struct {
    uint32_t sequence;
    uint8_t occupied;
    int16_t samples[JITTER_FRAME];
} jitter_slot;

struct ac_jitter {
    jitter_slot slots[JITTER_SLOTS];
    uint32_t playing; /* 0 acquiring, 1 playing */
    uint8_t started;
    uint32_t next_sequence;
    uint32_t late_run;
    uint32_t target_depth;
    uint32_t conceal_run;
    uint8_t starved;
    uint32_t waits_since_starvation;
    uint32_t live_since_conceal;
    uint32_t live_since_trim;
    int16_t last_frame[JITTER_FRAME];
    ac_jitter_stats stats;
};

static int32_t seq_diff(uint32_t a, uint32_t b) {
    return (int32_t)(a - b);
}

static int holds(const ac_jitter* j, uint32_t sequence) {
    const jitter_slot* slot = &j->slots[sequence & JITTER_SLOT_MASK];
    return slot->occupied && slot->sequence == sequence;
}

static uint32_t contiguous_run(const ac_jitter* j, uint32_t from) {
    uint32_t run = 0;
    while (run < JITTER_SLOTS && holds(j, from + run))
        ++run;
    return run;
}

static void resynchronise(ac_jitter* j, uint32_t sequence) {
    for (uint32_t i = 0; i < JITTER_SLOTS; ++i)
        j->slots[i].occupied = 0;
    j->next_sequence = sequence;
    j->playing = 0;
}

ac_jitter* ac_jitter_create(void) {
    ac_jitter* j = calloc(1, sizeof *j);
    if (!j) return NULL;
    j->target_depth = JITTER_MIN_DEPTH;
    j->stats.acquisitionFrames = JITTER_MIN_DEPTH;
    return j;
}

void ac_jitter_destroy(ac_jitter* jitter) {
    free(jitter);
}

void ac_jitter_reset(ac_jitter* j) {
    uint32_t depth = j->target_depth;
    ac_jitter_stats stats = j->stats;
    memset(j, 0, sizeof *j);
    j->target_depth = depth;
    j->stats = stats;
    j->stats.acquisitionFrames = depth;
}

void ac_jitter_push(ac_jitter* j, uint32_t sequence, const int16_t* samples, size_t count, bool is_silence) {
    if (!j->started) {
        j->started = 1;
        j->next_sequence = sequence;
    }
    if (j->starved) {
        /* A frame soon after running dry: the reserve was too thin for this path. */
        if (j->waits_since_starvation <= JITTER_SHORT_DROPOUT_WAITS &&
            j->target_depth <= JITTER_MAX_DEPTH - 1) {
            j->target_depth += 1;
            j->stats.acquisitionFrames = j->target_depth;
        }
        j->starved = 0;
    }

    int32_t d = seq_diff(sequence, j->next_sequence);
    if (d >= 0) {
        j->late_run = 0;
        if (d >= (int32_t)JITTER_SLOTS) resynchronise(j, sequence);
    } else if (j->playing == 0 && d >= -(int32_t)(JITTER_SLOTS - 1)) {
        /* Earlier than anything seen while filling the reserve: start the reserve here. */
        j->next_sequence = sequence;
    } else {
        j->late_run += 1;
        if (j->late_run <= 2) {
            j->stats.lateDropped += 1;
            return;
        }
        /* Three late frames in a row: the sender restarted or jumped back. */
        resynchronise(j, sequence);
        j->late_run = 0;
    }

    jitter_slot* slot = &j->slots[sequence & JITTER_SLOT_MASK];
    if (slot->occupied && slot->sequence == sequence) {
        j->stats.duplicates += 1;
        return;
    }
    slot->sequence = sequence;
    slot->occupied = 1;
    if (is_silence || count == 0) {
        memset(slot->samples, 0, sizeof slot->samples);
    } else {
        size_t n = count < JITTER_FRAME ? count : JITTER_FRAME;
        memcpy(slot->samples, samples, n * sizeof(int16_t));
        memset(slot->samples + n, 0, (JITTER_FRAME - n) * sizeof(int16_t));
    }
    j->stats.pushed += 1;
}

static int32_t pop_waiting(ac_jitter* j, int16_t* out) {
    memset(out, 0, JITTER_FRAME * sizeof(int16_t));
    j->stats.poppedWaiting += 1;
    return AC_JITTER_WAITING;
}

static int later_frame_buffered(const ac_jitter* j) {
    /* Same answer as probing next + 1 .. next + 31 one by one: every slot is looked at once. */
    for (uint32_t i = 0; i < JITTER_SLOTS; ++i) {
        const jitter_slot* slot = &j->slots[i];
        uint32_t ahead = slot->sequence - j->next_sequence;
        if (slot->occupied && ahead >= 1 && ahead <= JITTER_SLOTS - 1) return 1;
    }
    return 0;
}

int32_t ac_jitter_pop(ac_jitter* j, int16_t* out) {
    if (!j->started) return pop_waiting(j, out);

    if (j->playing == 0) {
        if (contiguous_run(j, j->next_sequence) < j->target_depth) {
            if (j->starved) j->waits_since_starvation += 1;
            return pop_waiting(j, out);
        }
        j->playing = 1;
        j->conceal_run = 0;
    }

    jitter_slot* slot = &j->slots[j->next_sequence & JITTER_SLOT_MASK];
    if (slot->occupied && slot->sequence == j->next_sequence) {
        memcpy(out, slot->samples, sizeof slot->samples);
        memcpy(j->last_frame, slot->samples, sizeof slot->samples);
        slot->occupied = 0;
        j->next_sequence += 1;
        j->conceal_run = 0;
        j->stats.poppedLive += 1;
        j->live_since_trim += 1;

        uint32_t run = contiguous_run(j, j->next_sequence);
        if (j->live_since_trim >= JITTER_TRIM_AFTER && run > j->target_depth + JITTER_TRIM_MARGIN) {
            /* Grown too deep: drop the oldest frames so that exactly the target stays queued. */
            uint32_t drop = run - j->target_depth;
            j->live_since_trim = 0;
            for (uint32_t i = 0; i < drop; ++i)
                j->slots[(j->next_sequence + i) & JITTER_SLOT_MASK].occupied = 0;
            j->next_sequence += drop;
            j->stats.trimmed += drop;
        }

        j->live_since_conceal += 1;
        if (j->live_since_conceal == JITTER_CLEAN_POPS_TO_SHRINK) {
            j->live_since_conceal = 0;
            if (j->target_depth >= JITTER_MIN_DEPTH + 1) {
                j->target_depth -= 1;
                j->stats.acquisitionFrames = j->target_depth;
            }
        }
        return AC_JITTER_LIVE;
    }

    if (later_frame_buffered(j) && j->conceal_run <= JITTER_MAX_CONCEALED - 1) {
        j->live_since_conceal = 0;
        j->conceal_run += 1;
        j->stats.poppedConcealed += 1;
        if (j->conceal_run <= 2) {
            int32_t gain = j->conceal_run == 1 ? JITTER_CONCEAL_GAIN_1 : JITTER_CONCEAL_GAIN_2;
            for (uint32_t k = 0; k < JITTER_FRAME; ++k)
                out[k] = (int16_t)(((int32_t)j->last_frame[k] * gain) >> 15);
        } else {
            memset(out, 0, JITTER_FRAME * sizeof(int16_t));
        }
        /* The missing frame is given up; should it still come it is late. */
        j->next_sequence += 1;
        return AC_JITTER_CONCEALED;
    }

    j->stats.starvations += 1;
    j->starved = 1;
    j->waits_since_starvation = 0;
    j->live_since_conceal = 0;
    j->playing = 0;
    j->conceal_run = 0;
    return pop_waiting(j, out);
}

void ac_jitter_stats_read(const ac_jitter* j, ac_jitter_stats* out) {
    *out = j->stats;
}
