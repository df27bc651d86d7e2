#pragma once
// The names a card import gives its own files in a folder it writes in: its
// temporary files ".kb-import-{token}-{n}.part" beside the lock file
// ".kb-import-{token}.lock" it holds while they may be there ({token} lower-case
// hex and digits, {n} digits). They are the program's, never the user's: walks
// that send, count or list the user's files leave them out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelbay {

struct ImportName {
  std::string_view token;
  bool lock;  // the lock file, else a temporary file
};
std::optional<ImportName> parse_import_name(std::string_view name);
inline bool is_import_name(std::string_view name) { return parse_import_name(name).has_value(); }

std::string import_lock_name(std::string_view token);
std::string import_part_name(std::string_view token, std::uint64_t n);

}  // namespace kestrelbay
