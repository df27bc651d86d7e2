/*
 * Registers get_video_server_port, a synchronous command that answers with the value held in the
 * managed VideoServerPort.
 */
#include "video_server/commands.hpp"

namespace kestrelbay::video_server {
namespace {

std::uint16_t get_video_server_port(core::Managed<core::VideoServerPort> port) { return port->value; }

}  // namespace

void register_commands(core::CommandTable& table) {
  table.add(core::command("get_video_server_port", core::Run::Sync, {"port"}, &get_video_server_port));
}

}  // namespace kestrelbay::video_server
