#include "images/vips_library.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/env_names.h"
#include "common/lazy_library.h"
#include "common/own_env.h"
#include "common/thread_name.h"

namespace {

constexpr const char* kLibrary = "libvips.so.42";

struct Loaded {
  VipsApi api{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  // Lazy binding (as LazyLibrary opens): of the hundred libraries libvips brings along, only
  // the few functions a resize calls get resolved, which makes loading a fifth faster.
  static LazyLibrary vips(kLibrary);
  if (!vips.open(&l.error)) return l;
  decltype(&vips_init) init = nullptr;
  decltype(&vips_cache_set_max) cache_set_max = nullptr;
  VipsApi& a = l.api;
  std::string& e = l.error;
  const bool all = vips.resolve("vips_init", init, &e) &&
                   vips.resolve("vips_cache_set_max", cache_set_max, &e) &&
                   vips.resolve("vips_image_new_from_memory", a.image_new_from_memory, &e) &&
                   vips.resolve("vips_sink_disc", a.sink_disc, &e) &&
                   vips.resolve("vips_image_new", a.image_new, &e) &&
                   vips.resolve("vips_image_init_fields", a.image_init_fields, &e) &&
                   vips.resolve("vips_image_pipeline_array", a.image_pipeline_array, &e) &&
                   vips.resolve("vips_image_generate", a.image_generate, &e) &&
                   vips.resolve("vips_image_get_width", a.image_get_width, &e) &&
                   vips.resolve("vips_image_get_height", a.image_get_height, &e) &&
                   vips.resolve("vips_cast", a.cast, &e) && vips.resolve("vips_reduce", a.reduce, &e) &&
                   vips.resolve("vips_round", a.round, &e) &&
                   vips.resolve("vips_error_buffer", a.error_buffer, &e) &&
                   vips.resolve("vips_error_clear", a.error_clear, &e) &&
                   vips.resolve("g_object_unref", a.object_unref, &e) && vips.resolve("g_free", a.free, &e);
  if (!all) return l;

  const int rc = init("kevo-vistrel");
  if (rc != 0) {
    l.error = "libvips failed to start";
    return l;
  }
  cache_set_max(0);  // every image is seen once; cached operations would only hold memory
  l.ok = true;
  return l;
}

// The one load, begun by the first of vips_api and start_loading_vips.
struct Loading {
  std::once_flag started;
  std::shared_future<Loaded> result;
  // Held while a background load runs. A process that ends meanwhile would run the exit
  // handlers and destructors of the libraries already loaded while the others are still
  // starting (which aborts in their constructors), so the end waits for the load, and a load
  // not yet begun does not begin.
  std::mutex busy;
  bool ending = false;
  // Set once the load has begun; `result` is set by then.
  std::atomic<bool> begun{false};
};

// Never destroyed: the loading thread may still use it while the process ends.
Loading& loading_state() {
  static Loading* state = new Loading;
  return *state;
}

void wait_for_background_load() {
  Loading& state = loading_state();
  const std::lock_guard lock(state.busy);
  state.ending = true;
}

Loading& loading(bool in_background) {
  Loading& state = loading_state();
  std::call_once(state.started, [&state, in_background] {
    std::promise<Loaded> done;
    state.result = done.get_future().share();
    state.begun.store(true);
    if (in_background) {
      try {
        // Detached: a process that ends before the thread runs must not wait for it.
        std::thread([&state, done = std::move(done)]() mutable {
          name_this_thread("vistrel-vips");
          const std::lock_guard lock(state.busy);
          if (state.ending) {
            Loaded none;
            none.error = "the process is ending";
            done.set_value(std::move(none));
            return;
          }
          done.set_value(load());
        }).detach();
        std::atexit(wait_for_background_load);
        return;
      } catch (const std::system_error&) {
        // No thread to be had: load here.
      }
    }
    done.set_value(load());
  });
  return state;
}

}  // namespace

void skip_vips_modules() { set_own_env(VIPS_HOME_ENV, "/dev/null"); }

void start_loading_vips() { loading(true); }

void finish_vips_loading() {
  const Loading& state = loading_state();
  if (state.begun.load()) state.result.wait();
}

std::mutex& vips_programs_mutex() {
  static std::mutex mutex;
  return mutex;
}

const VipsApi* vips_api(std::string* error) {
  const Loaded& loaded = loading(false).result.get();
  if (!loaded.ok && error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.api : nullptr;
}
