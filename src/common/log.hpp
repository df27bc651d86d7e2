#pragma once
#include <string_view>

namespace kestrelbay {

// "{emoji} [Native] {message}" on standard output; one whole line per call.
void native_log(std::string_view emoji, std::string_view message);
// A bare line on standard output (no emoji, no prefix).
void log_line(std::string_view line);
// A bare line on standard error.
void log_error_line(std::string_view line);

}  // namespace kestrelbay
