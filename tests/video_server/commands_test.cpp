#include <gtest/gtest.h>

#include "support/test_app.hpp"
#include "video_server/commands.hpp"

namespace kestrelbay::video_server {
namespace {

TEST(GetVideoServerPort, AnswersTheManagedPort) {
  testing::TestApp app(register_commands);
  // Before the set-up hook registers a port: an error, not a crash.
  auto missing = app.call("get_video_server_port");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("state not managed"), std::string::npos) << missing.error();

  app.app().manage(std::make_shared<core::VideoServerPort>(core::VideoServerPort{43117}));
  auto port = app.call("get_video_server_port", {{"port", 1}});  // a sent key is ignored
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, Json(43117));
}

}  // namespace
}  // namespace kestrelbay::video_server
