#include "images/vips_library.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/env_names.h"
#include "common/lazy_library.h"
#include "common/thread_name.h"

namespace {

constexpr const char* kLibrary = "libvips.so.42";

bool single_threaded() {
  std::error_code ec;
  std::size_t threads = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++threads;
  return !ec && threads == 1;
}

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

// The one load, begun by the first of vips_api, start_loading_vips and stage_vips_loading.
struct Loading {
  std::once_flag started;
  std::shared_future<Loaded> result;
  // A staged load waits for this.
  std::promise<void> go;
  std::once_flag going;
  // Held while a background load runs. A process that ends meanwhile would run the exit
  // handlers and destructors of the libraries already loaded while the others are still
  // starting (which aborts in their constructors), so the end waits for the load, and a load
  // not yet begun does not begin.
  std::mutex busy;
  bool ending = false;
  // Set once the load may begin; `result` is set by then.
  std::atomic<bool> released{false};
};

void let_go(Loading& state) {
  std::call_once(state.going, [&state] {
    state.released.store(true);
    state.go.set_value();
  });
}

// Loads the library, then takes VIPSHOME away again when it was set only for the start. The
// variable was added while this process had one thread, so it is the last entry of the
// environment; removing the last entry moves no other one, and threads reading other
// variables meanwhile still find them all. Children started later inherit the environment
// as it was.
Loaded load_and_restore(bool redirected) {
  Loaded loaded = load();
  if (redirected) unsetenv(VIPS_HOME_ENV);
  return loaded;
}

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
    // At start libvips loads its optional format modules (ImageMagick, poppler, ...) from below
    // VIPSHOME, which is most of its start-up time and memory. We never load files through it,
    // so VIPSHOME points nowhere while it starts, if that can be done safely: adding to the
    // environment is only safe while no other thread may read it.
    const bool redirected = std::getenv(VIPS_HOME_ENV) == nullptr && single_threaded();
    if (redirected) setenv(VIPS_HOME_ENV, "/dev/null", 1);
    std::promise<Loaded> done;
    state.result = done.get_future().share();
    if (in_background) {
      try {
        // Detached: a process that ends before the load was let go must not wait for it.
        std::thread([&state, redirected, go = state.go.get_future(), done = std::move(done)]() mutable {
          name_this_thread("vistrel-vips");
          go.get();
          const std::lock_guard lock(state.busy);
          if (state.ending) {
            Loaded none;
            none.error = "the process is ending";
            done.set_value(std::move(none));
            return;
          }
          done.set_value(load_and_restore(redirected));
        }).detach();
        std::atexit(wait_for_background_load);
        return;
      } catch (const std::system_error&) {
        // No thread to be had: load here.
      }
    }
    done.set_value(load_and_restore(redirected));
  });
  return state;
}

}  // namespace

void stage_vips_loading() { loading(true); }

void start_loading_vips() { let_go(loading(true)); }

void finish_vips_loading() {
  const Loading& state = loading_state();
  if (state.released.load()) state.result.wait();
}

std::mutex& vips_programs_mutex() {
  static std::mutex mutex;
  return mutex;
}

const VipsApi* vips_api(std::string* error) {
  Loading& l = loading(false);
  let_go(l);
  const Loaded& loaded = l.result.get();
  if (!loaded.ok && error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.api : nullptr;
}
