// The log file named on the command line (-o).
#pragma once

// Creates or truncates the file and sends every later message of standard output and standard
// error to it as well (they keep their own targets); it becomes the log stream. False when the
// file cannot be opened: nothing changes then.
bool log_file_open(const char* path);
// The log file's descriptor for writers that cannot use stdio (signal handlers); -1 without one.
int log_file_fd();
