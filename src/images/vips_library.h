#pragma once
// libvips, loaded on first use. Linking it would load about a hundred shared libraries
// into every run of the executable, which costs each short command (health, inject, the
// read hook) some 30 ms; only resizing needs it, so it is opened when a resize needs it.

#include <vips/vips.h>

#include <string>

/// The libvips entry points the resampler uses.
struct VipsApi {
  decltype(&vips_image_new_from_memory) image_new_from_memory;
  decltype(&vips_image_write_to_memory) image_write_to_memory;
  decltype(&vips_image_get_width) image_get_width;
  decltype(&vips_image_get_height) image_get_height;
  decltype(&vips_cast) cast;
  decltype(&vips_reduce) reduce;
  decltype(&vips_round) round;
  decltype(&vips_error_buffer) error_buffer;
  decltype(&vips_error_clear) error_clear;
  decltype(&g_object_unref) object_unref;
  decltype(&g_free) free;
};

/// The loaded and started library, or nothing with the reason in `error`. Loads and
/// starts it on the first call (or waits for start_loading_vips' load); later calls give the
/// same answer.
const VipsApi* vips_api(std::string* error = nullptr);

/// Starts loading the library on a thread of its own, unless that has begun, so that the
/// caller can do other work meanwhile (loading takes some 40 ms); vips_api waits for it.
void start_loading_vips();
