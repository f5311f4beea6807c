#pragma once
// libspng (PNG decode) and ISA-L (inflate, deflate), opened on first use instead of linked:
// only image work needs them, and each linked library slows the start of every command. The
// executable's calls keep their usual names; this module defines those functions and forwards
// each to the library's own.

#include <string>

/// Opens both libraries unless that is done; false with the reason in `error` when one cannot
/// be opened. A process that will work on images calls it first, to report a missing library
/// rather than stop at the first image.
bool load_codec_libraries(std::string* error = nullptr);
