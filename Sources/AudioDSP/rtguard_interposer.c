/* Interposing allocator for programs that carry the real-time allocation guard. glibc has no allocation
 * logging hook, so these definitions take the place of its malloc family in the program, forward every
 * call to glibc's own entry points and then report the event to rtguard_malloc_logger. Nothing here
 * allocates, locks or calls into anything that does.
 *
 * Built without sanitizers: AddressSanitizer and ThreadSanitizer bring allocators of their own, and two
 * replacements of malloc in one process would hand blocks of one to the other. */
#include "AudioDSP/ac_rtguard_hook.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#error "the interposing allocator must be built without AddressSanitizer or ThreadSanitizer"
#endif

#define RTGUARD_EXPORT __attribute__((visibility("default")))

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* ptr, size_t size);
extern void __libc_free(void* ptr);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

RTGUARD_EXPORT ac_alloc_logger rtguard_malloc_logger = NULL;

static inline void report(uintptr_t type, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t result) {
    ac_alloc_logger logger = __atomic_load_n(&rtguard_malloc_logger, __ATOMIC_ACQUIRE);
    if (logger) logger(type, a1, a2, a3, result, 0);
}

RTGUARD_EXPORT void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    report(AC_ALLOC_EVENT_ALLOCATE, 0, size, 0, (uintptr_t)p);
    return p;
}

RTGUARD_EXPORT void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    report(AC_ALLOC_EVENT_ALLOCATE | AC_ALLOC_EVENT_CLEARED, 0, count, size, (uintptr_t)p);
    return p;
}

RTGUARD_EXPORT void* realloc(void* ptr, size_t size) {
    void* p = __libc_realloc(ptr, size);
    report(AC_ALLOC_EVENT_ALLOCATE | AC_ALLOC_EVENT_DEALLOCATE, 0, (uintptr_t)ptr, size, (uintptr_t)p);
    return p;
}

RTGUARD_EXPORT void free(void* ptr) {
    if (!ptr) return; /* nothing happens, so nothing to report */
    __libc_free(ptr);
    report(AC_ALLOC_EVENT_DEALLOCATE, 0, (uintptr_t)ptr, 0, 0);
}

RTGUARD_EXPORT void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    report(AC_ALLOC_EVENT_ALLOCATE, 0, size, alignment, (uintptr_t)p);
    return p;
}

RTGUARD_EXPORT void* aligned_alloc(size_t alignment, size_t size) {
    /* glibc's aligned_alloc is its memalign under another name. */
    void* p = __libc_memalign(alignment, size);
    report(AC_ALLOC_EVENT_ALLOCATE, 0, size, alignment, (uintptr_t)p);
    return p;
}

RTGUARD_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    report(AC_ALLOC_EVENT_ALLOCATE, 0, size, alignment, (uintptr_t)p);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

RTGUARD_EXPORT void* valloc(size_t size) {
    void* p = __libc_valloc(size);
    report(AC_ALLOC_EVENT_ALLOCATE, 0, size, 0, (uintptr_t)p);
    return p;
}

RTGUARD_EXPORT void* pvalloc(size_t size) {
    void* p = __libc_pvalloc(size);
    report(AC_ALLOC_EVENT_ALLOCATE, 0, size, 0, (uintptr_t)p);
    return p;
}
