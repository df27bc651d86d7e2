// Another copy of the program, as a second window or a restarted program is:
// its own engine state on the data and config folders of the environment
// (XDG_DATA_HOME, XDG_CONFIG_HOME). It connects with the JSON arguments of
// connect_ftp in argv[1] and runs one upload_file_ftp with those in argv[2].
#include <cstdio>
#include <string>

#include "common/json.hpp"
#include "support/test_app.hpp"
#include "upload/commands.hpp"

int main(int argc, char** argv) {
  using namespace kestrelbay;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CONNECT_JSON UPLOAD_JSON\n", argv[0]);
    return 2;
  }
  auto login = parse_json(argv[1]);
  auto upload = parse_json(argv[2]);
  if (!login || !upload) {
    std::fprintf(stderr, "arguments are no JSON\n");
    return 2;
  }
  testing::TestApp app(upload::register_commands);
  auto connected = app.call("connect_ftp", *login);
  if (!connected.ok()) {
    std::fprintf(stderr, "connect_ftp: %s\n", connected.error().c_str());
    return 3;
  }
  auto r = app.call("upload_file_ftp", *upload, std::chrono::minutes(10));
  if (!r.ok()) {
    std::fprintf(stderr, "upload_file_ftp: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
