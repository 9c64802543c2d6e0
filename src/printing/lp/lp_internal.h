// Shared between the claim and the wrapping units of printing/lp.
#pragma once
#include "printing/lp/lp.h"

// Printer port of a logical printer (or the index itself when physical); -1 when either is
// outside 0 to 7.
int lp_claim_port(int index, int physical);
// Builds the job trailer of a logical printer and sends it once; a refusal drops it.
void lp_send_trailer(int printer, int port, PortClaim* claim);
