// The board device descriptor shared by the clock, the board signals and shutdown.
#include "platform/board_io.h"

int g_board_fd = -1;
