// The raw frame layer's link: a packet socket on the active interface that sends built frames
// and hands received ARP frames to the installed input.
#pragma once
#include <cstddef>
#include <cstdint>

struct RawFrame;

// Receives one Ethernet frame (header included) sent by another station.
using RawFrameInput = void (*)(const uint8_t* frame, size_t length);

// Opens the link on `ifname` (again: the old one is closed first); false with a message when
// the packet socket cannot be made or bound.
bool raw_link_open(const char* ifname);
void raw_link_close();
bool raw_link_is_open();
// Installs the one input for received ARP frames (null: they are dropped).
void raw_set_frame_input(RawFrameInput input);
// Sends a pending frame (its header first, then the fragments in order) and completes it:
// the frame is no longer pending afterwards, sent or not. 1 when sent.
int raw_transmit(RawFrame* frame);
// Reads every frame waiting on the link and hands the ARP frames of other stations to the
// input (the dispatcher calls it when the socket is readable).
void raw_link_receive();
