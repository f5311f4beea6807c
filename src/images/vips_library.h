#pragma once
// libvips, loaded on first use. Linking it would load about a hundred shared libraries
// into every run of the executable, which costs each short command (health, inject, the
// read hook) some 30 ms; only resizing needs it, so it is opened when a resize needs it.

#include <vips/vips.h>

#include <mutex>
#include <string>

/// The libvips entry points the resampler uses.
struct VipsApi {
  decltype(&vips_image_new_from_memory) image_new_from_memory;
  decltype(&vips_sink_disc) sink_disc;
  decltype(&vips_image_new) image_new;
  decltype(&vips_image_init_fields) image_init_fields;
  decltype(&vips_image_pipeline_array) image_pipeline_array;
  decltype(&vips_image_generate) image_generate;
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

/// At start libvips loads its optional format modules (ImageMagick, poppler, ...) from below
/// VIPSHOME, which takes most of its start-up time and memory; we never load files through
/// it. This points VIPSHOME nowhere for this process alone, unless the user set it. Call
/// while the process has one thread.
void skip_vips_modules();

/// Starts loading the library on a thread of its own, unless that has begun, so that the
/// caller can do other work meanwhile (loading takes some 40 ms); vips_api waits for it.
/// Opening the library holds up every thread the process starts meanwhile (the loader's
/// lock), so a process that starts threads of its own calls it once they run.
void start_loading_vips();

/// Waits for a load that has begun to end; returns at once when none has. The library's
/// start reads the environment from its own thread, so a caller that changes the environment
/// (setenv is unsafe while another thread reads it) calls this first.
void finish_vips_loading();

/// Held by every thread of this process while it builds a vips operation or lets go of a
/// vips image, never while a pipeline runs. For 8-bit images the resampler compiles vector
/// programs (orc) as it is built and frees them when the last image of its pipeline goes.
/// libvips serialises the compiles but not the frees, and orc (0.4.33) changes the list of its
/// code memory unlocked on a free and in part unlocked on a compile: two threads freeing at
/// once, or one freeing while another compiles, corrupt that list and later crash in
/// orc_code_free or in the code it hands out twice.
std::mutex& vips_programs_mutex();
