// Free heap back to the system after work that leaves it behind.
#include <malloc.h>

#include "app/install.h"
#include "kernel/kernel.h"

namespace {

Timer trim_timer;

} // namespace

void heap_trim_soon(intptr_t) {
    trim_timer.callback = [](intptr_t, intptr_t) { malloc_trim(0); };
    timer_arm(&trim_timer, TICKS_PER_SECOND);
}
