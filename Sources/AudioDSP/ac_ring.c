/* Single-producer single-consumer sample ring. The indices only grow; the producer alone stores
 * write_index and the consumer alone stores read_index, each with release after its copy, so the other
 * side's acquire load never sees samples that are not there yet nor frees storage still being read. */
#include "AudioDSP/AudioDSP.h"

#include <stdalign.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

struct ac_ring {
    int16_t* buffer;
    uint64_t capacity;
    uint64_t mask;
    /* Each index on its own cache line: the two sides store them at audio rate. */
    alignas(64) _Atomic uint64_t write_index;
    alignas(64) _Atomic uint64_t read_index;
};

ac_ring* ac_ring_create(size_t minimum) {
    if (minimum == 0 || minimum > ((size_t)1 << 62)) return NULL;
    uint64_t capacity = 1;
    while (capacity < minimum)
        capacity <<= 1;

    ac_ring* ring = aligned_alloc(alignof(ac_ring), sizeof(ac_ring));
    if (!ring) return NULL;
    memset(ring, 0, sizeof *ring);
    ring->buffer = calloc(capacity, sizeof(int16_t));
    if (!ring->buffer) {
        free(ring);
        return NULL;
    }
    ring->capacity = capacity;
    ring->mask = capacity - 1;
    atomic_init(&ring->write_index, 0);
    atomic_init(&ring->read_index, 0);
    return ring;
}

void ac_ring_destroy(ac_ring* ring) {
    if (!ring) return;
    free(ring->buffer);
    free(ring);
}

size_t ac_ring_write(ac_ring* ring, const int16_t* src, size_t n) {
    uint64_t w = atomic_load_explicit(&ring->write_index, memory_order_relaxed);
    uint64_t r = atomic_load_explicit(&ring->read_index, memory_order_acquire);
    uint64_t space = ring->capacity - (w - r);
    uint64_t count = n < space ? n : space;
    if (count == 0) return 0;
    /* Same placement as copying sample by sample to buffer[(w + j) & mask], in at most two runs. */
    uint64_t start = w & ring->mask;
    uint64_t first = ring->capacity - start;
    if (first > count) first = count;
    memcpy(ring->buffer + start, src, first * sizeof(int16_t));
    memcpy(ring->buffer, src + first, (count - first) * sizeof(int16_t));
    atomic_store_explicit(&ring->write_index, w + count, memory_order_release);
    return count;
}

static uint64_t ring_consume(ac_ring* ring, int16_t* dst, size_t n) {
    uint64_t r = atomic_load_explicit(&ring->read_index, memory_order_relaxed);
    uint64_t w = atomic_load_explicit(&ring->write_index, memory_order_acquire);
    uint64_t available = w - r;
    uint64_t count = n < available ? n : available;
    if (count == 0) return 0;
    if (dst) {
        uint64_t start = r & ring->mask;
        uint64_t first = ring->capacity - start;
        if (first > count) first = count;
        memcpy(dst, ring->buffer + start, first * sizeof(int16_t));
        memcpy(dst + first, ring->buffer, (count - first) * sizeof(int16_t));
    }
    atomic_store_explicit(&ring->read_index, r + count, memory_order_release);
    return count;
}

size_t ac_ring_read(ac_ring* ring, int16_t* dst, size_t n) {
    return ring_consume(ring, dst, n);
}

size_t ac_ring_skip(ac_ring* ring, size_t n) {
    return ring_consume(ring, NULL, n);
}

size_t ac_ring_readable(const ac_ring* ring) {
    uint64_t w = atomic_load_explicit(&((ac_ring*)ring)->write_index, memory_order_acquire);
    uint64_t r = atomic_load_explicit(&((ac_ring*)ring)->read_index, memory_order_acquire);
    return w - r;
}

size_t ac_ring_writable(const ac_ring* ring) {
    uint64_t w = atomic_load_explicit(&((ac_ring*)ring)->write_index, memory_order_acquire);
    uint64_t r = atomic_load_explicit(&((ac_ring*)ring)->read_index, memory_order_acquire);
    return ring->capacity - w + r;
}
