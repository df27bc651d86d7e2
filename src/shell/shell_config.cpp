#include "shell/shell_config.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/json.hpp"

namespace kestrelbay::shell {

Result<ShellConfig> parse_shell_config(std::string_view json_text) {
  Json j = Json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Err("the application configuration is not valid JSON");
  try {
    ShellConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    c.bundle_type = j.value("bundleType", "deb");
    const Json& w = j.at("window");
    c.window.label = w.at("label").get<std::string>();
    c.window.url = w.at("url").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.user_agent = w.at("userAgent").get<std::string>();
    const Json& sec = j.at("security");
    c.nonce_placeholder = sec.at("noncePlaceholder").get<std::string>();
    for (const auto& d : sec.at("csp"))
      c.csp.emplace_back(d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>());
    c.updater_endpoints = j.at("updater").at("endpoints").get<std::vector<std::string>>();
    c.updater_pubkey = j.at("updater").at("pubkey").get<std::string>();
    const Json& cap = j.at("capability");
    c.capability_windows = cap.at("windows").get<std::vector<std::string>>();
    for (const auto& [plugin, cmds] : cap.at("permissions").items())
      for (const auto& cmd : cmds) c.allowed.insert("plugin:" + plugin + "|" + cmd.get<std::string>());
    const Json& scopes = cap.at("scopes");
    c.fs_scope = scopes.at("fs").get<std::vector<std::string>>();
    c.opener_scope = scopes.at("opener").get<std::vector<std::string>>();
    c.opener_url_scope = scopes.at("opener.open_url").get<std::vector<std::string>>();
    return c;
  } catch (const std::exception& e) {
    return Err(std::string("the application configuration is incomplete: ") + e.what());
  }
}

std::string content_security_policy(const ShellConfig& config, std::string_view nonce) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += ' ';
    out += directive;
    for (const auto& s : sources) out += ' ' + s;
    if (directive == "default-src" && !nonce.empty()) out += " 'nonce-" + std::string(nonce) + "'";
    out += ';';
  }
  return out;
}

std::string fill_nonce(std::string document, std::string_view placeholder, std::string_view nonce) {
  if (placeholder.empty()) return document;
  for (auto pos = document.find(placeholder); pos != std::string::npos;
       pos = document.find(placeholder, pos + nonce.size()))
    document.replace(pos, placeholder.size(), nonce);
  return document;
}

std::string make_nonce() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no entropy: nothing safe to serve
  unsigned char out[32];
  int n = EVP_EncodeBlock(out, raw, sizeof raw);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

}  // namespace kestrelbay::shell
