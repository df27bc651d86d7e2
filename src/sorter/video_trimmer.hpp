#pragma once
// Lossless trims of a clip into a new file beside it.
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::sorter {

// The shortest decimal text that reads back as `v`, never with an exponent:
// 2 for 2.0, 1.25, 0.1, 0.19999999999999998.
std::string number_text(double v);

// "{stem}_trimmed.{ext}" in the clip's folder, or "{stem}_trimmed_{n}.{ext}" from
// n = 2 on while the name is taken.
std::filesystem::path trimmed_name(const std::filesystem::path& input, unsigned counter);

// The body of trim_video. ffmpeg writes to a hidden name in the clip's folder;
// the finished file is then renamed, never replacing anything, to the first free
// trimmed name, so two trims of one clip cannot overwrite each other and a failed
// one leaves nothing behind.
Result<std::string> trim_video(const core::App& app, const std::string& input_path, double start_time,
                               double end_time);

}  // namespace kestrelbay::sorter
