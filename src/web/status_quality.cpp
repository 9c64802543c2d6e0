// The Wi-Fi quality shown for a signal level.
#include "web/status_pages.h"

int rssi_to_quality(int dbm) {
    struct Step {
        int at_least;
        int quality;
    };
    constexpr Step STEPS[] = {{-44, 100}, {-64, 80}, {-74, 60}, {-84, 40}, {-89, 20}};
    for (const Step& s : STEPS)
        if (dbm >= s.at_least) return s.quality;
    return 0;
}
