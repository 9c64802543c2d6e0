// Wiring of one subsystem each, called by main() before start-up.
#pragma once

void install_printing();
