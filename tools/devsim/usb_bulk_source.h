// Bulk-in data for a simulated USB printer taken from a file: large replies (a scan, a status
// dump) that do not fit a control command line.
#pragma once
#include <string>

// Appends the file's bytes to out; false when it cannot be read.
bool usb_bulk_in_from_file(const std::string& path, std::string* out);
