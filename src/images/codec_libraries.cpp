#include "images/codec_libraries.h"

#include <isa-l/igzip_lib.h>
#include <spng.h>

#include "common/lazy_library.h"

namespace {

LazyLibrary& spng() {
  static LazyLibrary library("libspng.so.0");
  return library;
}

LazyLibrary& isal() {
  static LazyLibrary library("libisal.so.2");
  return library;
}

}  // namespace

bool load_codec_libraries(std::string* error) { return spng().open(error) && isal().open(error); }

// Defines `name` as its header declares it (`type name params`), calling the function of that
// name in `library`, looked up once.
#define VISTREL_FORWARD(library, type, name, params, args)                                     \
  type name params {                                                                           \
    static const auto forward = reinterpret_cast<decltype(&name)>(library().required(#name)); \
    return forward args;                                                                       \
  }

extern "C" {

VISTREL_FORWARD(spng, spng_ctx*, spng_ctx_new, (int flags), (flags))
VISTREL_FORWARD(spng, void, spng_ctx_free, (spng_ctx * ctx), (ctx))
VISTREL_FORWARD(spng, int, spng_set_chunk_limits, (spng_ctx * ctx, size_t chunk_size, size_t cache_size),
                (ctx, chunk_size, cache_size))
VISTREL_FORWARD(spng, int, spng_set_png_buffer, (spng_ctx * ctx, const void* buf, size_t size), (ctx, buf, size))
VISTREL_FORWARD(spng, int, spng_get_ihdr, (spng_ctx * ctx, struct spng_ihdr* ihdr), (ctx, ihdr))
VISTREL_FORWARD(spng, int, spng_get_trns, (spng_ctx * ctx, struct spng_trns* trns), (ctx, trns))
VISTREL_FORWARD(spng, int, spng_decoded_image_size, (spng_ctx * ctx, int fmt, size_t* len), (ctx, fmt, len))
VISTREL_FORWARD(spng, int, spng_decode_image, (spng_ctx * ctx, void* out, size_t len, int fmt, int flags),
                (ctx, out, len, fmt, flags))
VISTREL_FORWARD(spng, const char*, spng_strerror, (int err), (err))

VISTREL_FORWARD(isal, void, isal_inflate_init, (struct inflate_state * state), (state))
VISTREL_FORWARD(isal, int, isal_inflate, (struct inflate_state * state), (state))
VISTREL_FORWARD(isal, void, isal_deflate_stateless_init, (struct isal_zstream * stream), (stream))
VISTREL_FORWARD(isal, int, isal_deflate_stateless, (struct isal_zstream * stream), (stream))

}  // extern "C"
