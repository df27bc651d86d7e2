/*
 * Registers one synchronous command, generate_folders, whose arguments outputDir, includeExtras,
 * autoCreateAerials and autoCreateVideos reach a local wrapper that passes them unchanged to
 * generate_folders and returns its result.
 */
#include "folder_generator/commands.hpp"

#include "folder_generator/folder_template.hpp"

namespace kestrelbay::folder_generator {
namespace {

Result<std::string> generate(std::string output_dir, bool include_extras, bool auto_create_aerials,
                             bool auto_create_videos) {
  return generate_folders(output_dir, include_extras, auto_create_aerials, auto_create_videos);
}

}  // namespace

void register_commands(core::CommandTable& table) {
  table.add(core::command("generate_folders", core::Run::Sync,
                          {"outputDir", "includeExtras", "autoCreateAerials", "autoCreateVideos"}, &generate));
}

}  // namespace kestrelbay::folder_generator
