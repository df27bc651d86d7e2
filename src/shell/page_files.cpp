/*
 * Serves the compiled-in page files: a request path is matched against the table, the matching
 * entry's Brotli bytes are inflated to the size recorded beside them, and a content type is chosen
 * from the path's extension. The three steps are independent functions, so a lookup miss costs no
 * decoding.
 */
#include "shell/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace kestrelbay::shell {

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
  // Cutting at the first '?' or '#' drops both query and fragment: "/app.js?v=2#top" becomes
  // "/app.js".
  auto cut = request_path.find_first_of("?#");
  std::string_view path = request_path.substr(0, cut);
  // A request of only a query, such as "?x", also cuts to empty and gets the entry document.
  if (path.empty() || path == "/") path = "/index.html";
  // Exact, case-sensitive comparison; the first matching entry wins.
  auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
  return it == files.end() ? nullptr : &*it;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The buffer is sized to raw_size up front, so output larger than that makes the decoder fail
  // rather than grow it.
  std::string out(file.raw_size, '\0');
  size_t size = out.size();
  auto rc = BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // Output shorter than raw_size is also treated as damage, so a truncated file can't pass as
  // decoded.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.raw_size)
    return Err("the page file " + std::string(file.path) + " is damaged");
  return out;
}

std::string mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  // Only the text after the last dot counts, compared case-sensitively: "a.tar.gz" gives "gz" and
  // "App.JS" gives "JS", and neither is in the table.
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row rows[] = {
      {"html", "text/html"}, {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"webp", "image/webp"}, {"ico", "image/x-icon"},
      {"woff2", "font/woff2"}, {"woff", "font/woff"}, {"mp4", "video/mp4"}, {"txt", "text/plain"},
  };
  for (const auto& r : rows)
    if (r.ext == ext) return std::string(r.mime);
  return "application/octet-stream";
}

}  // namespace kestrelbay::shell
