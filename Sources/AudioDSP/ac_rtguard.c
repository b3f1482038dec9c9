/* Real-time allocation guard: counts allocation events on threads that marked themselves real-time, and
 * optionally stops the process at the first one. The events come from the interposing allocator's hook
 * (rtguard_interposer.c); a program that does not link the interposer has no hook to install into. */
#include "AudioDSP/ac_rtguard_hook.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

#pragma weak rtguard_malloc_logger

static pthread_once_t ac_install_once = PTHREAD_ONCE_INIT;
static atomic_uchar ac_installed;
static pthread_key_t ac_rt_key;
static ac_alloc_logger ac_previous_logger;
static _Atomic uint64_t ac_rt_violations;
static atomic_uchar ac_rt_abort;

static const char ac_rt_diagnostic[] = "DodovEdevE RT-GUARD: allocation on the real-time thread\n";

static void ac_rtguard_install_once(void) {
    /* Without a key of our own there is nothing to mark threads with: the guard stays off, rather than
     * read and overwrite the value of whichever key the zero-filled handle happens to name. */
    if (pthread_key_create(&ac_rt_key, NULL) != 0) return;
    if (&rtguard_malloc_logger != NULL) {
        ac_previous_logger = __atomic_load_n(&rtguard_malloc_logger, __ATOMIC_ACQUIRE);
        __atomic_store_n(&rtguard_malloc_logger, ac_guard_logger, __ATOMIC_RELEASE);
    }
    /* Published only once the key exists, so that enter and exit never use a key not yet created. */
    atomic_store_explicit(&ac_installed, 1, memory_order_release);
}

void ac_rtguard_install(void) {
    /* Concurrent callers all wait for the one that does the work: none returns before the guard is
     * live, so a thread may mark itself right after its own call. */
    pthread_once(&ac_install_once, ac_rtguard_install_once);
}

void ac_rtguard_enter_rt(void) {
    if (atomic_load_explicit(&ac_installed, memory_order_acquire) == 1) {
        pthread_setspecific(ac_rt_key, (const void*)&ac_rt_key);
    }
}

void ac_rtguard_exit_rt(void) {
    if (atomic_load_explicit(&ac_installed, memory_order_acquire) == 1) {
        pthread_setspecific(ac_rt_key, NULL);
    }
}

uint64_t ac_rtguard_violations(void) {
    return atomic_load_explicit(&ac_rt_violations, memory_order_acquire);
}

void ac_rtguard_set_abort(bool flag) {
    atomic_store_explicit(&ac_rt_abort, flag ? 1 : 0, memory_order_release);
}

void ac_guard_logger(uintptr_t type, uintptr_t arg1, uintptr_t arg2, uintptr_t arg3, uintptr_t result,
                     uintptr_t skip) {
    /* Runs inside the allocator: no allocation and no lock here. */
    if (atomic_load_explicit(&ac_installed, memory_order_acquire) == 1 &&
        pthread_getspecific(ac_rt_key) != NULL) {
        atomic_fetch_add_explicit(&ac_rt_violations, 1, memory_order_acq_rel);
        if (atomic_load_explicit(&ac_rt_abort, memory_order_acquire) == 1) {
            ssize_t written = write(STDERR_FILENO, ac_rt_diagnostic, sizeof ac_rt_diagnostic - 1);
            (void)written;
            abort();
        }
    }
    ac_alloc_logger previous = ac_previous_logger;
    if (previous) previous(type, arg1, arg2, arg3, result, skip);
}
