// Ethernet PHY registers through the MII ioctls. On an interface without MII support (a veth)
// or when a fixture file $DEVICE_ROOT/sim/mii/<if> exists, a simulated PHY answers: an
// auto-negotiated 100 Mbit full-duplex link that follows /sys/class/net/<if>/carrier.
// A fixture file may override registers with lines "<reg> <value>" (both may be hex).
#pragma once
#include <cstdint>

// 0 when the interface has a PHY (real or simulated), -1 otherwise (errno set).
int mii_phy_probe(const char* ifname, int phy_addr);
// One register; 0 with value filled, -1 on failure.
int mii_read(const char* ifname, int phy_addr, int reg, uint16_t* value);
// 0 written, -1 socket failure, -2 request failure.
int mii_write(const char* ifname, int phy_addr, int reg, uint16_t value);
// True when the simulated PHY answers for this interface.
bool mii_simulated(const char* ifname);
// Register value of the simulated PHY for a link state (fixture overrides not applied).
uint16_t mii_sim_register(int reg, bool link);
