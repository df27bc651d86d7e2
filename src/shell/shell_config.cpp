/*
 * Turns the compiled-in JSON configuration into a ShellConfig, then fills in the service addresses
 * from the installation's settings and builds the page's security policy and entry document from
 * it. parse_shell_config must run first; apply_service_addresses then rewrites the policy's token
 * sources and sets page_values in the same config. content_security_policy, fill_nonce and
 * fill_page_values read that result for each page served, with a nonce from make_nonce. The
 * address checks all go through service_origin, so the policy and page only ever get https origins
 * or http ones on loopback hosts.
 */
#include "shell/shell_config.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/install_settings.hpp"
#include "common/json.hpp"

namespace kestrelbay::shell {

Result<ShellConfig> parse_shell_config(std::string_view json_text) {
  // Parsing with exceptions off gives a discarded value instead of throwing, so bad JSON and a
  // non-object root give the same error.
  Json j = Json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Err("the application configuration is not valid JSON");
  // Any missing key (at) or wrong kind (get) throws; the catch below reports it with the library's
  // own message and no partial config is returned.
  try {
    ShellConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    // bundleType is the only optional key and defaults to "deb".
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
    // Each policy entry is a two-element array: the directive name, then its list of sources.
    for (const auto& d : sec.at("csp"))
      c.csp.emplace_back(d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>());
    c.updater_endpoints = j.at("updater").at("endpoints").get<std::vector<std::string>>();
    c.updater_pubkey = j.at("updater").at("pubkey").get<std::string>();
    const Json& cap = j.at("capability");
    c.capability_windows = cap.at("windows").get<std::vector<std::string>>();
    // Each plugin maps to a list of its commands, stored flattened as "plugin:<plugin>|<command>"
    // so a command can be checked with one set lookup.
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
  // Directives keep their configured order, each ended by ';' and separated by one space, e.g.
  // default-src with 'self' and nonce N gives "default-src 'self' 'nonce-N';".
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += ' ';
    out += directive;
    for (const auto& s : sources) out += ' ' + s;
    // An empty nonce adds nothing, so the policy can be built without one.
    if (directive == "default-src" && !nonce.empty()) out += " 'nonce-" + std::string(nonce) + "'";
    out += ';';
  }
  return out;
}

Result<std::string> service_origin(std::string_view url) {
  std::string_view rest;
  bool secure = false;
  // rfind at position 0 is a prefix test; the scheme comparison is case-sensitive.
  if (url.rfind("https://", 0) == 0) {
    secure = true;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return Err("not an http or https address: " + std::string(url));
  }
  // The authority ends at the first '/', '?' or '#', or runs to the end when there is none.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Userinfo, blanks, control whitespace, ';' and quotes are refused because the result is pasted
  // into the policy text, where they would split or end a source.
  if (authority.empty() || authority.find_first_of("@ \t\r\n;'\"") != std::string_view::npos)
    return Err("not a usable address: " + std::string(url));
  std::string_view host = authority;
  // A bracketed IPv6 literal is kept whole with its brackets, so the colons inside it are not
  // taken for a port separator.
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (!secure && !is_loopback_host(host)) return Err("plain http is allowed only for loopback hosts: " + std::string(url));
  return std::string(secure ? "https://" : "http://") + std::string(authority);
}

namespace {
std::string socket_origin(const std::string& origin) {
  // Expects an origin from service_origin, whose scheme is always http or https, so 8 or 7
  // characters are cut.
  return origin.rfind("https://", 0) == 0 ? "wss://" + origin.substr(8) : "ws://" + origin.substr(7);
}
}  // namespace

Result<void> apply_service_addresses(ShellConfig& config, const ServiceAddresses& services) {
  const ServiceAddresses defaults;
  std::string problems;
  // A refused address is noted in problems and replaced by the default's origin; the default is
  // dereferenced without a check, so the built-in defaults must pass service_origin.
  auto origin_of = [&](const std::string& url, const std::string& fallback) {
    auto o = service_origin(url);
    if (o) return *o;
    problems += (problems.empty() ? "" : "; ") + o.error();
    return *service_origin(fallback);
  };
  const std::string maker = origin_of(services.maker_server, defaults.maker_server);
  const std::string relay = origin_of(services.maker_relay, defaults.maker_relay);
  const std::string google = origin_of(services.google_token_uri, defaults.google_token_uri);
  const std::pair<const char*, std::string> tokens[] = {
      {"{maker:ws}", socket_origin(maker)}, {"{maker:http}", maker}, {"{relay:ws}", socket_origin(relay)},
      {"{relay:http}", relay},              {"{google-token}", google},
  };
  // Only sources that equal a token exactly are replaced; a token inside a longer source stays as
  // it is.
  for (auto& [directive, sources] : config.csp)
    for (auto& source : sources)
      for (const auto& [token, value] : tokens)
        if (source == token) source = value;

  auto strip = [](std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  };
  // The page gets the full addresses with their paths, not the origins, so validity is checked
  // again here and the default address is used when it fails.
  const bool maker_ok = service_origin(services.maker_server).ok();
  const bool google_ok = service_origin(services.google_token_uri).ok();
  // Unlike origin_of, link keeps the whole address when it is valid and falls back to the whole
  // default address, not its origin.
  auto link = [&](const std::string& url, const std::string& fallback) {
    if (auto o = service_origin(url); !o) {
      problems += (problems.empty() ? "" : "; ") + o.error();
      return fallback;
    }
    return url;
  };
  const std::string gallery = strip(link(services.gallery_base, defaults.gallery_base));
  const std::string company = link(services.company_gallery_search, defaults.company_gallery_search);
  std::string upload_host = services.upload_host;
  if (!plain_host_name(upload_host)) {
    // The upload host goes into the page as a bare name, so it gets the stricter plain_host_name
    // test rather than service_origin.
    problems += (problems.empty() ? "" : "; ") + std::string("the upload host is not a plain host name");
    upload_host = defaults.upload_host;
  }
  // page_values is replaced whole and set even when problems were found, so the config is usable
  // after an error return.
  config.page_values = {
      {"__KESTRELBAY_MAKER_SERVER__", strip(maker_ok ? services.maker_server : defaults.maker_server)},
      {"__KESTRELBAY_GOOGLE_TOKEN_URI__", google_ok ? services.google_token_uri : defaults.google_token_uri},
      {"__KESTRELBAY_GALLERY_BASE__", gallery},
      {"__KESTRELBAY_COMPANY_GALLERY_SEARCH__", company},
      {"__KESTRELBAY_UPLOAD_HOST__", upload_host},
  };
  if (!problems.empty()) return Err(problems);
  return {};
}

bool plain_host_name(std::string_view host) {
  // 253 characters is the longest DNS host name.
  if (host.empty() || host.size() > 253) return false;
  for (char ch : host) {
    // The colon is allowed so an unbracketed address literal can pass.
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '-' || ch == ':';
    if (!ok) return false;
  }
  return true;
}

std::string fill_page_values(std::string document, const ShellConfig& config) {
  for (const auto& [placeholder, raw] : config.page_values) {
    std::string value;
    // Each character is escaped once, so "a&b" becomes "a&amp;b" and an existing "&amp;" becomes
    // "&amp;amp;", never left as it was.
    for (char ch : raw) {
      switch (ch) {
        case '&': value += "&amp;"; break;
        case '<': value += "&lt;"; break;
        case '>': value += "&gt;"; break;
        case '"': value += "&quot;"; break;
        case '\'': value += "&#39;"; break;
        default: value += ch;
      }
    }
    // The plain replacement of fill_nonce does the substitution; only the escaping differs.
    document = fill_nonce(std::move(document), placeholder, value);
  }
  return document;
}

std::string fill_nonce(std::string document, std::string_view placeholder, std::string_view nonce) {
  // An empty placeholder would be found at every position, so nothing is replaced.
  if (placeholder.empty()) return document;
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not replaced again.
  for (auto pos = document.find(placeholder); pos != std::string::npos;
       pos = document.find(placeholder, pos + nonce.size()))
    document.replace(pos, placeholder.size(), nonce);
  return document;
}

std::string make_nonce() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no entropy: nothing safe to serve
  unsigned char out[32];
  // Base64 of 16 bytes is 24 characters; EVP_EncodeBlock also writes a terminating NUL, which the
  // 32-byte buffer leaves room for, and n excludes it.
  int n = EVP_EncodeBlock(out, raw, sizeof raw);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

}  // namespace kestrelbay::shell
