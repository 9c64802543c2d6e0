// Edition tests of the web pages.
#include "web/edition.h"

#include <cstdint>

#include "product/product.h"

// Both tests read the product globals at each call: one nonzero byte of the four ends the standard
// edition, and a logo project must match a listed number exactly.
int is_standard_edition() {
    const uint8_t* b = g_edition.byte;
    return b[EDITION_QEL] == 0 && b[EDITION_HALVERN] == 0 && b[EDITION_PARTNER] == 0 &&
                   b[EDITION_PALLO] == 0
               ? 1
               : 0;
}

int is_logo_project() {
    constexpr uint32_t LOGO_PROJECTS[] = {283, 284, 297, 298, 302, 304, 306, 314};
    for (uint32_t p : LOGO_PROJECTS)
        if (g_product.hw_project == p) return 1;
    return 0;
}
