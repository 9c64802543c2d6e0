// The hub map of each product: which slots its USB buses give the printers.
#include "printing/usb/usb_device.h"
#include "product/board_traits.h"

const HubTopology* usb_hub_map_for_product(uint32_t project, uint32_t hw_major) {
    switch (board_traits_for(project).usb_slots) {
    case UsbSlotMap::ByHardwareMajor:
        return hw_major <= 2 ? &g_hub_map_first : &g_hub_map_second;
    case UsbSlotMap::First:
        return &g_hub_map_first;
    default:
        return nullptr; // no map: no USB slot
    }
}
