/*
 * Binds the sorter's command names to handlers. Each handler in the anonymous namespace forwards
 * its arguments to the module that does the work. register_commands adds one table row per
 * handler, with its run mode and argument names. import_media has the most wiring: it runs the
 * copy inside a job scope, emits a progress event per step, and can pause between steps.
 */
#include "sorter/commands.hpp"

#include <thread>

#include "sorter/asset_item.hpp"
#include "sorter/asset_moves.hpp"
#include "sorter/card_import.hpp"
#include "sorter/folder_scan.hpp"
#include "sorter/preview_renderer.hpp"
#include "sorter/shoot_rooms.hpp"
#include "sorter/video_trimmer.hpp"
#include "sorter/source_browser.hpp"

namespace kestrelbay::sorter {
namespace {

Result<std::vector<AssetItem>> scan_directory(std::string folder_path) { return scan_dir_inner(folder_path); }

Result<void> commit_stacks(std::vector<AssetItem> stacks, std::string output_folder) {
  return commit_sorted_stacks(stacks, output_folder);
}

Result<std::vector<AssetItem>> scan_shoot(std::string shoot_folder) { return scan_sorted_shoot(shoot_folder); }

Result<std::vector<std::string>> move_asset(std::string shoot_folder, std::vector<std::string> files,
                                            std::string target_room) {
  return move_sorted_asset(shoot_folder, files, target_room);
}

Result<std::vector<std::string>> unsort(std::vector<std::string> files, std::string target_dir) {
  return unsort_asset(files, target_dir);
}

Result<void> rename(AssetItem stack, std::vector<std::string> new_names) { return rename_asset(stack, new_names); }

Result<void> remove(AssetItem stack) { return delete_asset(stack); }

Result<std::string> preview(core::App app, std::string path, bool high_res) {
  return get_image_preview(app, path, high_res);
}

Result<std::string> trim(core::App app, std::string input_path, double start_time, double end_time) {
  return trim_video(app, input_path, start_time, end_time);
}

Result<void> import_media(core::App app, std::vector<std::string> sources, std::string destination) {
  Json request = Json::object();
  request["sources"] = sources;
  request["destination"] = destination;
  // The job carries the sources and destination as its request JSON. Its finish receives
  // copy_media's result together with kCancelled.
  core::JobScope job(app, "import", std::move(request));
  // ImportPace is optional app state. When it is absent, pace tests false and progress steps are
  // not slowed.
  auto pace = app.try_state<ImportPace>();
  return job.finish(copy_media(sources, destination,
                               [&app, &pace](const ProgressPayload& p) {
                                 Json payload = p;
                                 (void)app.emit(kImportProgressEvent, payload);
                                 if (pace) std::this_thread::sleep_for(pace->per_step);
                               }),
                    kCancelled);
}

void cancel() { cancel_import(); }

Result<std::vector<std::string>> drives() { return get_connected_drives(); }

Result<std::map<std::string, std::string>> drive_identities() { return get_drive_identities(); }

Result<std::vector<DirEntry>> list_directory(core::App app, std::string path) {
  // The directory read runs through spawn_blocking, and join waits for it. A join error becomes
  // "Failed to read folder: " plus its text; otherwise read_directory's own result is passed on.
  auto joined = app.runtime().spawn_blocking([path] { return read_directory(path); }).join();
  if (!joined) return Err("Failed to read folder: " + joined.error());
  return std::move(joined).value();
}

Result<bool> has_files(std::string path) { return check_directory_has_files(path); }

Result<void> eject(std::string drive_path) { return eject_drive(drive_path); }

}  // namespace

void register_commands(core::CommandTable& table) {
  using core::Run;
  // Each row gives the command name, whether it runs Async or Sync, and the argument names in the
  // order of the handler's parameters, "app" included where the handler takes one.
  table.add(core::command("scan_directory", Run::Async, {"folderPath"}, &scan_directory));
  table.add(core::command("commit_sorted_stacks", Run::Async, {"stacks", "outputFolder"}, &commit_stacks));
  table.add(core::command("scan_sorted_shoot", Run::Async, {"shootFolder"}, &scan_shoot));
  table.add(core::command("move_sorted_asset", Run::Async, {"shootFolder", "files", "targetRoom"}, &move_asset));
  table.add(core::command("unsort_asset", Run::Async, {"files", "targetDir"}, &unsort));
  table.add(core::command("rename_asset", Run::Async, {"stack", "newNames"}, &rename));
  // delete_asset, cancel_import, the two drive queries and check_directory_has_files are
  // registered Sync; every other command is Async.
  table.add(core::command("delete_asset", Run::Sync, {"stack"}, &remove));
  table.add(core::command("get_image_preview", Run::Async, {"app", "path", "highRes"}, &preview));
  table.add(core::command("trim_video", Run::Async, {"app", "inputPath", "startTime", "endTime"}, &trim));
  table.add(core::command("copy_media", Run::Async, {"app", "sources", "destination"}, &import_media));
  table.add(core::command("cancel_import", Run::Sync, {}, &cancel));
  table.add(core::command("get_connected_drives", Run::Sync, {}, &drives));
  table.add(core::command("get_drive_identities", Run::Sync, {}, &drive_identities));
  table.add(core::command("list_directory", Run::Async, {"app", "path"}, &list_directory));
  table.add(core::command("check_directory_has_files", Run::Sync, {"path"}, &has_files));
  table.add(core::command("eject_drive", Run::Async, {"drivePath"}, &eject));
}

}  // namespace kestrelbay::sorter
