#pragma once
// Every environment variable the program reads or sets, each named once here. Texts for
// people that mention one (hints, errors, the retention banner) keep the name inside
// their wording.

/// Shots kept per channel; when it holds a valid number it wins over the `max_shots`
/// preference.
inline constexpr const char* MAX_SHOTS_ENV = "VISTREL_MAX_SHOTS";
/// Idle days before a channel is pruned (0 = never); wins over `retention_days` when valid.
inline constexpr const char* RETENTION_DAYS_ENV = "VISTREL_RETENTION_DAYS";
/// Set to any valid UTF-8 value (the empty one too), no canvas is forced open.
inline constexpr const char* NO_FORCE_OPEN_ENV = "VISTREL_NO_FORCE_OPEN";
/// Set to a desktop name, it comes as `--target NAME` before every bridge verb.
inline constexpr const char* KD_TARGET_ENV = "VISTREL_KD_TARGET";
/// How many times the zov force-open tries, and the seconds between two tries.
inline constexpr const char* ZOV_RETRY_N_ENV = "VISTREL_ZOV_RETRY_N";
inline constexpr const char* ZOV_RETRY_SECS_ENV = "VISTREL_ZOV_RETRY_SECS";
/// The proxy template of the editor: "{{port}}" stands for the port.
inline constexpr const char* PROXY_URI_ENV = "VSCODE_PROXY_URI";
/// The home directory: the read-hook marker and the installed files live below it.
inline constexpr const char* HOME_ENV = "HOME";

// The terminal's colour conventions.
inline constexpr const char* NO_COLOR_ENV = "NO_COLOR";
inline constexpr const char* CLICOLOR_FORCE_ENV = "CLICOLOR_FORCE";
inline constexpr const char* CLICOLOR_ENV = "CLICOLOR";
inline constexpr const char* TERM_ENV = "TERM";
inline constexpr const char* CI_ENV = "CI";

/// Where libvips looks for its optional modules; pointed nowhere for this process alone.
inline constexpr const char* VIPS_HOME_ENV = "VIPSHOME";
