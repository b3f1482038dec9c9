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

/* ---- feedback suppressor --------------------------------------------------------------------------- */
/* (section: fbk) */

/* ---- voice equaliser ------------------------------------------------------------------------------- */
/* (section: veq) */

#ifdef __cplusplus
}
#endif

#endif
