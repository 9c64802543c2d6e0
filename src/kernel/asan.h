// PS_ASAN is 1 in a build with AddressSanitizer (gcc's or clang's), with the sanitizer's
// interface for the stacks the kernel switches between and the blocks it reuses.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PS_ASAN 1
#endif
#endif

#if PS_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
