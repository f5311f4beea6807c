#pragma once
// Start-up recovery: every channel directory below the data directory becomes a channel in
// memory again, its shots rebuilt from their PNG files and sidecars.

#include <cstdint>
#include <memory>
#include <string_view>

#include "store/app_state.h"

/// `source` of a shot whose sidecar names none.
inline constexpr std::string_view RECOVERED_SOURCE = "recovered";

/// Rebuilds every channel from the data directory of `state`: one entry per "*.png" name
/// whose metadata can be read (child-window and full-size files aside), whatever the bytes
/// hold, ids by modification time (oldest 1), each channel cut to VISTREL_MAX_SHOTS (default
/// 200) with the files of the cut shots deleted. Temporary files of stores that never
/// finished are removed. Called once, before anything else uses `state`. Prints nothing and
/// never fails: what cannot be read is skipped or takes its fallback.
void recover_channels(AppState& state);

/// recover_channels in two steps, so that the caller can do other start-up work while the
/// directories are read: construction lists the data directory and starts threads reading
/// the channels; finish() (or the destructor) lends this thread to the reading, waits for
/// the rest and puts the channels in the store. Nothing else may use the store meanwhile.
class ChannelRecovery {
 public:
  explicit ChannelRecovery(AppState& state);
  ~ChannelRecovery();
  ChannelRecovery(const ChannelRecovery&) = delete;
  ChannelRecovery& operator=(const ChannelRecovery&) = delete;

  void finish();

 private:
  struct Reading;
  std::unique_ptr<Reading> reading_;
};

/// The cap applied at start-up: VISTREL_MAX_SHOTS when it is a valid number, else 200.
/// The `max_shots` preference plays no part here.
std::uint64_t recovery_shot_cap();
