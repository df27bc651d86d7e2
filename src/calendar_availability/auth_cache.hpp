#pragma once
// The cached Google authenticator, shared by every calendar command.
#include <memory>
#include <mutex>

#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

class Authenticator;

struct GoogleAuthCache {
  std::mutex lock;
  std::shared_ptr<Authenticator> authenticator;

  // Drops the cached authenticator and retires it: a command still holding it
  // may finish, but it never writes token.json again. Does nothing when the
  // cache is not registered.
  static void invalidate(const core::App& app);
};

}  // namespace kestrelbay::calendar_availability
