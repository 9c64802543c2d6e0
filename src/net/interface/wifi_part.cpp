// The entries the Wi-Fi subsystem adds to the interface, and their answers.
#include "net/interface/interface.h"

Registry<WifiPart>& net_wifi_parts() {
    static Registry<WifiPart> parts;
    return parts;
}

bool net_wifi_infrastructure() {
    const WifiPart* part = net_wifi_parts().first_with(&WifiPart::infrastructure);
    return part && part->infrastructure();
}

bool net_wired_supplicant_wanted() {
    const WifiPart* part = net_wifi_parts().first_with(&WifiPart::wired_supplicant);
    return part && part->wired_supplicant();
}
