// The one print-channel record shared by a card port and the descriptor copy of raw jobs.
#include "printing/ports/ports.h"

PrintChannel* print_channel() {
    static PrintChannel channel;
    return &channel;
}
