#pragma once
// A signed-in installation whose primary calendar is the in-memory stand-in,
// with helpers to read what the program sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "google_fixture.hpp"

namespace kestrelbay::testing {

inline constexpr const char* kEventsPath = "/calendar/v3/calendars/primary/events";

struct SignedIn : GoogleEnv {
  SignedIn() { write_token("acc", kGoodRefresh, 600); }

  core::Reply call(const std::string& command, const Json& args) { return app->call(command, args); }

  // The calendar requests as "METHOD path", in the order received.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : calendar.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The JSON body of the n-th calendar request (order kept).
  Json body(std::size_t n) const {
    auto reqs = calendar.requests();
    if (n >= reqs.size()) return Json("no request " + std::to_string(n));
    auto j = parse_json(reqs[n].body);
    return j ? *j : Json("not JSON: " + reqs[n].body);
  }
};

// Standard output written while `fn` runs.
template <class F>
std::string stdout_of(F&& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

inline bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace kestrelbay::testing
