#pragma once

#include <filesystem>
#include <string_view>

namespace kestrelbay::shell {

// Whether the machine may draw with a graphics card: a DRM render node or the
// NVIDIA control device under `dev`, and `always_software` (LIBGL_ALWAYS_SOFTWARE)
// unset, empty or "0". Without one, OpenGL is Mesa's software renderer, where
// WebKit's compositor costs more than drawing the page without it.
bool hardware_gl_likely(const std::filesystem::path& dev, std::string_view always_software);

}  // namespace kestrelbay::shell
