// The daemon's composition root: wires the subsystems into start-up and runs it.
#include "core/system/hooks.h"
#include "core/system/system.h"

int main(int argc, char** argv) { daemon_main(argc, argv); }
