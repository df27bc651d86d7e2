#pragma once
#include <string>
#include <system_error>

namespace kestrelbay {

// "{message} (os error {code})", the form every OS failure takes in a reply.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);
// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace kestrelbay
