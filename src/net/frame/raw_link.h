// The raw frame layer's link: a packet socket on the active interface that sends built frames
// and tells its listeners of the ARP frames it receives.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/events.h"

struct RawFrame;

// One Ethernet frame (header included) that another station sent.
struct RawFrameIn {
    const uint8_t* frame;
    size_t length;
};
// An ARP frame of another station arrived (argument: a const RawFrameIn*, valid during the
// call). Without a listener the frames are dropped.
extern EventList g_raw_arp_received;

// Opens the link on `ifname` (again: the old one is closed first); false with a message when
// the packet socket cannot be made or bound.
bool raw_link_open(const char* ifname);
void raw_link_close();
bool raw_link_is_open();
// Sends a pending frame (its header first, then the fragments in order) and completes it:
// the frame is no longer pending afterwards, sent or not. 1 when sent.
int raw_transmit(RawFrame* frame);
// Reads every frame waiting on the link and tells the listeners of the ARP frames of other
// stations (the dispatcher calls it when the socket is readable).
void raw_link_receive();
