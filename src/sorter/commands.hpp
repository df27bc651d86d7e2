#pragma once
#include <chrono>

#include "core/dispatcher.hpp"

namespace kestrelbay::sorter {

// A pause after each progress step of a card import; only tests set one.
struct ImportPace {
  std::chrono::milliseconds per_step;
};

// Adds this module's rows to the command table.
void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::sorter
