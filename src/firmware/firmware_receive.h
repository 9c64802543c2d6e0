// The partition's firmware half: receiving, checking and handing over an image.
#pragma once
#include <cstddef>
#include <cstdint>

// A firmware image was opened: status 0, empty stash, no buffer.
void fw_receive_begin();
// Takes the next bytes: their count, or -1 once the image is refused.
intptr_t fw_receive_write(const void* data, size_t length);
// The end of the input: true when the image verified and the flash task has it (the
// partition stays held), false when it was refused (the caller releases the partition).
bool fw_receive_end(int handle);
// Refuses the image being received (its feeder stopped before the end).
void fw_receive_abort();
// Copies the accepted header; false before one has passed.
bool fw_receive_header(void* out);
// The image (header and data) for the writer, and its release by the flash task.
const uint8_t* fw_image_data();
void fw_image_free();
