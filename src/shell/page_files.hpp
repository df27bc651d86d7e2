#pragma once
// The page's files, compiled in: one Brotli-compressed entry per path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::shell {

struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

// Generated at build time from ui/dist and config/app.json.
std::span<const EmbeddedFile> embedded_page_files();
std::string_view embedded_app_config();

// A page file as served: its bytes and content type.
struct PageFile {
  std::string bytes;
  std::string mime;
};

// Looks a request path up in `files` ("/" is the entry document; the query and
// fragment are ignored). Nothing outside the table is served.
const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path);
Result<std::string> decompress(const EmbeddedFile& file);
std::string mime_type_for(std::string_view path);

}  // namespace kestrelbay::shell
