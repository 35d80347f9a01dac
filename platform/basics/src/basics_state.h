/* State shared by the logger and the interface block of uvo_basics. */
#ifndef UVO_BASICS_STATE_H
#define UVO_BASICS_STATE_H

#include <stdint.h>

/* Milliseconds of a monotonic clock; the tick count handed to the time base. */
uint64_t basics_tickMs(void);

/* Elapsed milliseconds since the time base, and whether log lines on stderr
 * carry them (the time-stamp parameter). */
bool basics_timestampsOn(void);
uint64_t basics_elapsedMs(void);

#endif
