/*
 * Tests the page files built into the program. find_page_file maps a request path to an entry of
 * embedded_page_files, decompress expands an entry's stored bytes, and mime_type_for picks a
 * content type from the extension. The root maps to /index.html, a query or fragment is ignored,
 * and any other path must match an entry exactly or gets null.
 */
#include "shell/page_files.hpp"

#include <gtest/gtest.h>

namespace kestrelbay::shell {
namespace {

TEST(PageFiles, EntryDocumentAtTheRootAndByName) {
  auto files = embedded_page_files();
  // Root, empty path, and the entry name with a query or fragment all find the entry document.
  for (const char* path : {"/", "", "/index.html", "/?reload=1", "/index.html#top"}) {
    const EmbeddedFile* f = find_page_file(files, path);
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(f->path, "/index.html");
  }
  auto html = decompress(*find_page_file(files, "/"));
  ASSERT_TRUE(html.ok());
  EXPECT_NE(html->find("<div id=\"root\">"), std::string::npos);
}

TEST(PageFiles, OnlyTableEntriesAreServed) {
  auto files = embedded_page_files();
  // Climbing paths, folder-like and trailing-slash paths, unknown files and a path without the
  // leading slash match nothing.
  for (const char* path : {"/missing.js", "/../config/app.json", "/assets/", "/index.html/", "/etc/passwd",
                           "index.html"})
    EXPECT_EQ(find_page_file(files, path), nullptr) << path;
}

TEST(PageFiles, EveryEntryDecompressesToItsSize) {
  for (const auto& f : embedded_page_files()) {
    EXPECT_EQ(f.path.front(), '/');
    auto raw = decompress(f);
    ASSERT_TRUE(raw.ok()) << f.path;
    // raw_size is the expanded length each entry declares.
    EXPECT_EQ(raw->size(), f.raw_size);
  }
}

TEST(PageFiles, DamagedEntryIsAnError) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // Claims 100 raw bytes over four bytes that do not expand; the error names the path.
  EmbeddedFile f{"/x.js", junk, sizeof junk, 100};
  auto r = decompress(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the page file /x.js is damaged");
}

TEST(PageFiles, ContentTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-1.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/a.css"), "text/css");
  EXPECT_EQ(mime_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/assets/a.jpg"), "image/jpeg");
  // No extension falls back to a generic byte type.
  EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace kestrelbay::shell
