// Comparing secrets (passwords) without telling where a guess went wrong.
#pragma once
#include <cstddef>

// Equal bytes, in a time that depends only on the lengths: no early exit at the first
// difference, so the time of a wrong guess tells nothing about the secret.
bool equal_constant_time(const void* a, size_t a_length, const void* b, size_t b_length);
