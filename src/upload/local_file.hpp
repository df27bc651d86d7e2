#pragma once
// A downloaded file on its way in: written under a temporary name in the target
// folder and put over the final name only when complete, so a failed or
// cancelled download leaves an existing file as it was.
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace kestrelbay::upload {

class IncomingFile {
 public:
  // Creates the temporary file exclusively, never through a link.
  static Result<IncomingFile> create(const std::filesystem::path& final_path);
  IncomingFile(IncomingFile&& o) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  IncomingFile(const IncomingFile&) = delete;
  ~IncomingFile();  // removes the temporary file unless committed

  Result<void> write(const char* data, std::size_t len);
  // Closes the file and renames it over the final name.
  Result<void> commit();
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  IncomingFile(int fd, std::filesystem::path temp, std::filesystem::path final_path)
      : fd_(fd), temp_(std::move(temp)), final_(std::move(final_path)) {}
  Result<void> flush();
  Result<void> write_all(const char* data, std::size_t len);

  int fd_ = -1;
  std::filesystem::path temp_, final_;
  std::string pending_;  // small chunks gathered into large writes
  bool committed_ = false;
};

// True for the names IncomingFile gives its temporary files.
bool is_incoming_temp_name(const std::string& name);

}  // namespace kestrelbay::upload
