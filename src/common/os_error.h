#pragma once
#include <string>

/// The system's description of an error number followed by " (os error N)",
/// the form every message that carries an operating-system error uses.
std::string os_error_text(int err);
