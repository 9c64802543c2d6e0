// Shared between the claim and the wrapping units of printing/lp.
#pragma once
#include "printing/lp/lp.h"

// Printer port of a logical printer (or the index itself when physical); -1 when either is
// outside 0 to 7.
int lp_claim_port(int index, int physical);
// Builds the job trailer of a logical printer and sends it once; a refusal drops it.
void lp_send_trailer(int printer, int port, PortClaim* claim);
// Whether `task` may claim printer port `port` as far as its waiters go: nobody waits, or the
// task is the first of them.
bool port_wait_turn(int port, int task);
// Every queue of waiters empty; the waiters still linked are forgotten, not touched.
void port_waiters_reset();
