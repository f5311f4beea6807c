#include "store/unicode_library.h"

#include <optional>

#include <unicode/uvernum.h>

#include "common/lazy_library.h"

// ICU's headers rename every function to carry the library's version ("u_strToLower_72"); the
// names looked up are those renamed ones.
#define VISTREL_NAME_TEXT(name) #name
#define VISTREL_SYMBOL(name) VISTREL_NAME_TEXT(name)

namespace {

std::optional<UnicodeApi> open_library() {
  static LazyLibrary icu("libicuuc.so." U_ICU_VERSION_SHORT);
  UnicodeApi a{};
  const bool all = icu.resolve(VISTREL_SYMBOL(u_strFromUTF8WithSub), a.from_utf8) &&
                   icu.resolve(VISTREL_SYMBOL(u_strToLower), a.to_lower) &&
                   icu.resolve(VISTREL_SYMBOL(u_hasBinaryProperty), a.has_binary_property) &&
                   icu.resolve(VISTREL_SYMBOL(u_charType), a.char_type);
  if (!all) return std::nullopt;
  return a;
}

}  // namespace

const UnicodeApi* unicode_api() {
  static const std::optional<UnicodeApi> api = open_library();
  return api ? &*api : nullptr;
}
