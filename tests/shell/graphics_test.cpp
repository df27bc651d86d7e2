/*
 * Tests hardware_gl_likely, which takes a device folder and a software-rendering request string
 * and answers whether hardware GL is likely. Dev makes a throwaway folder and writes empty files
 * at device paths in it, so each case controls exactly which device entries exist.
 */
#include "shell/graphics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace kestrelbay::shell {
namespace {

namespace fs = std::filesystem;

struct Dev {
  // The process id and test name keep concurrent runs and tests out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("kb-graphics-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Dev() { fs::create_directories(root); }
  ~Dev() { fs::remove_all(root); }
  void add(const fs::path& name) {
    fs::create_directories((root / name).parent_path());
    // One zero byte; only whether the file exists matters.
    std::ofstream(root / name).put('\0');
  }
};

TEST(HardwareGl, RenderNodeOrNvidiaDeviceCounts) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing under /dev", {}, false},
           {"an empty dri folder", {"dri/.keep"}, false},
           {"a display card without a render node", {"dri/card0"}, false},
           {"a render node", {"dri/card0", "dri/renderD128"}, true},
           {"the NVIDIA control device", {"nvidiactl"}, true},
       }) {
    Dev dev;
    for (auto* f : c.files) dev.add(f);
    // An empty request leaves the answer to the device files.
    EXPECT_EQ(hardware_gl_likely(dev.root, ""), c.want) << c.what;
  }
}

TEST(HardwareGl, SoftwareRequestWins) {
  Dev dev;
  dev.add("dri/renderD128");
  // 1 and true give false even with a render node present; 0 and empty leave the device check in
  // charge.
  EXPECT_FALSE(hardware_gl_likely(dev.root, "1"));
  EXPECT_FALSE(hardware_gl_likely(dev.root, "true"));
  EXPECT_TRUE(hardware_gl_likely(dev.root, "0"));
  EXPECT_TRUE(hardware_gl_likely(dev.root, ""));
}

}  // namespace
}  // namespace kestrelbay::shell
