// Printing a text as one job write on a printer port.
#include "pages/pages.h"

#include <cstdint>
#include <cstring>

#include "base/buffer.h"
#include "printing/lp/lp.h"

int port_print_text(int port, const char* text, size_t length, int64_t timeout) {
    Buffer copy;
    if (!buffer_alloc(&copy, static_cast<intptr_t>(length ? length : 1))) return 0;
    if (length) memcpy(copy.data, text, length);
    copy.length = static_cast<intptr_t>(length);
    int64_t bounded = timeout > INT32_MAX ? INT32_MAX : timeout < 0 ? 0 : timeout;
    int taken = lp_write(port, &copy, static_cast<int32_t>(bounded));
    // Refused: release the copy (nothing is left to release when the writer already did).
    if (!taken) buffer_release(&copy);
    return taken ? 1 : 0;
}
