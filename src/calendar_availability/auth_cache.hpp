#pragma once
// The cached Google authenticator, shared by every calendar command.
#include <memory>
#include <mutex>

namespace kestrelbay::calendar_availability {

class Authenticator;

struct GoogleAuthCache {
  std::mutex lock;
  std::shared_ptr<Authenticator> authenticator;
};

}  // namespace kestrelbay::calendar_availability
