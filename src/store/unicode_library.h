#pragma once
// ICU's case mapping and character classes, opened on first use instead of linked. Linking
// ICU would load it, its 30 MB data library and the shared C++ runtime into every run of the
// executable; only slugs of descriptions with non-ASCII text need it.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

/// The ICU functions slugs use.
struct UnicodeApi {
  decltype(&u_strFromUTF8WithSub) from_utf8;
  decltype(&u_strToLower) to_lower;
  decltype(&u_hasBinaryProperty) has_binary_property;
  decltype(&u_charType) char_type;
};

/// The opened library, or nothing when it cannot be opened. Opens it on the first call; later
/// calls give the same answer.
const UnicodeApi* unicode_api();
