/* Faults acted out for real, the way plug-ins were seen to fault: the process meets them as it
 * meets a plug-in's own, never as a raised exception it could tell apart. */
#ifndef TEST_PLUGIN_FAULTS_H
#define TEST_PLUGIN_FAULTS_H

#include "tone_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An access violation: a write through a null pointer. */
void tp_null_write(void);

/* Acts out kind: an access violation (a null-pointer write) for the kinds named after a
 * place, abort() for TONE_CRASH_ABORT, a stack overflow for TONE_CRASH_STACK. Returns only
 * for TONE_CRASH_NONE. */
void tp_crash(tone_crash kind);

/* Never returns: the calling thread sleeps for good. */
void tp_hang(void);

#ifdef __cplusplus
}
#endif

#endif
