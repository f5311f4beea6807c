#include "common/status.h"

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "common/os_error.h"

Status Status::FromErrno(int err, std::string_view context) {
  StatusCode code = StatusCode::failed;
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      code = StatusCode::no_space;
      break;
    case ENAMETOOLONG:
    case EINVAL:
      code = StatusCode::invalid_argument;
      break;
    case ENOENT:
      code = StatusCode::not_found;
      break;
    case EFBIG:
      code = StatusCode::too_large;
      break;
    default:
      break;
  }
  std::string message = context.empty() ? std::string() : std::string(context) + ": ";
  return Status(code, message + os_error_text(err));
}

int Status::http_status() const {
  switch (code_) {
    case StatusCode::ok: return 200;
    case StatusCode::invalid_argument:
    case StatusCode::usage: return 400;
    case StatusCode::forbidden: return 403;
    case StatusCode::not_found: return 404;
    case StatusCode::too_large: return 413;
    case StatusCode::unsupported: return 415;
    case StatusCode::unprocessable: return 422;
    case StatusCode::no_space: return 507;
    case StatusCode::unavailable: return 503;
    case StatusCode::failed: return 500;
  }
  return 500;
}

int Status::exit_status() const {
  switch (code_) {
    case StatusCode::ok: return 0;
    case StatusCode::usage: return 2;
    default: return 1;
  }
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Not a std::exception: it carries no text.
    return "unknown exception";
  }
}

bool is_resource_shortage(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return true;
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  if (system == nullptr) return false;
  const std::error_condition why = system->code().default_error_condition();
  return why == std::errc::resource_unavailable_try_again || why == std::errc::not_enough_memory ||
         why == std::errc::too_many_files_open || why == std::errc::too_many_files_open_in_system;
}
