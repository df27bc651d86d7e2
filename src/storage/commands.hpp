#pragma once
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "core/dispatcher.hpp"

namespace kestrelbay::storage {

struct DirectoryStats {
  std::string path;
  bool exists = false;
  std::uint64_t size_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t disk_total_bytes = 0;
  std::uint64_t disk_free_bytes = 0;
  std::string volume_id;
};
void to_json(Json& j, const DirectoryStats& s);

// Never fails on account of the path: a missing folder or a file gives the
// volume figures of its immediate parent.
DirectoryStats directory_stats(const std::string& path);

// Adds this module's rows to the command table.
void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::storage
