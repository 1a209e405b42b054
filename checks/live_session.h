// The record of a live session of the product, as the hook program finds it under a home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace checks {

/// Writes `tolvery/{tolv_id}/ready` (empty) and then `tolvery/{tolv_id}/info.json` under `home`,
/// creating the directories and replacing existing files. The record names this process as the
/// live session's process. Fails the check when a directory or file cannot be written.
void write_live_session(const std::filesystem::path& home, std::string_view tolv_id,
                        std::string_view session_id);

/// The compact `info.json` text for the given values.
std::string live_session_info(std::string_view tolv_id, std::string_view session_id,
                              std::uint32_t pid, std::uint32_t parent_pid);

}  // namespace checks
