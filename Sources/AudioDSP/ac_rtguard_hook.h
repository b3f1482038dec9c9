/* The allocator hook shared by the allocation guard and the interposing allocator that reports to it. */
#ifndef AUDIODSP_AC_RTGUARD_HOOK_H
#define AUDIODSP_AC_RTGUARD_HOOK_H

#include "AudioDSP/AudioDSP.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the interposing allocator after every allocation event, on the allocating thread; NULL when
 * nobody listens. Defined by the interposer only: programs without it have no such symbol, and the
 * guard sees that through the weak reference. Read and written with atomic loads and stores. */
extern ac_alloc_logger rtguard_malloc_logger;

#ifdef __cplusplus
}
#endif

#endif
