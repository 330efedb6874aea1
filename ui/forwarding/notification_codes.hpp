// The notification codes the settings dialog handles.
#pragma once

namespace tunvex {

// The relay removed this device from the organization it left ("gpx:").
inline constexpr int code_group_left = 96012;

}  // namespace tunvex
