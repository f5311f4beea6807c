#pragma once
// A shared library opened on first use rather than linked, for libraries that only some runs
// of the executable need: every linked library is loaded and relocated on each start, which is
// most of the time of a short command such as `health`.

#include <mutex>
#include <string>

class LazyLibrary {
 public:
  /// `soname` names the library as the loader finds it ("libvips.so.42").
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  /// Opens the library unless done; false with the reason in `error` when it cannot be opened.
  bool open(std::string* error = nullptr);

  /// The address of `name` in the library, opening it first; null when either is missing.
  void* find(const char* name);

  /// Sets `out` to the function `name` of the library, opening it first; false when either is
  /// missing, with the reason in `error`.
  template <typename F>
  bool resolve(const char* name, F& out, std::string* error = nullptr) {
    out = reinterpret_cast<F>(find(name));
    if (out == nullptr && error != nullptr && open(error)) {
      *error = std::string("missing ") + name + " in " + soname_;
    }
    return out != nullptr;
  }

 private:
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};
