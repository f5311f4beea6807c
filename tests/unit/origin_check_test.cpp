#include "http/origin_check.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker/broker_routes.h"
#include "support/temp_dir.h"

namespace {

HttpRequest sent_to(std::optional<std::string> host, std::vector<std::string> origins) {
  HttpRequest req;
  if (host) req.set(http::field::host, *host);
  for (const auto& origin : origins) req.insert(http::field::origin, origin);
  return req;
}

TEST(OriginCheck, ForeignUnlessTheOriginIsTheProxyOrTheHostUnderANameOfThisMachine) {
  const OwnPages own{{"https://code.example:8443", "https://8820.dev.example"},
                     {"desk", "desk.local", "code.example"}};
  const struct {
    const char* name;
    std::optional<std::string> host;
    std::vector<std::string> origins;
    bool foreign;
  } cases[] = {
      {"no Origin: the command line, curl, the hook", "127.0.0.1:8820", {}, false},
      {"no Origin and no Host", std::nullopt, {}, false},
      {"the page itself", "127.0.0.1:8820", {"http://127.0.0.1:8820"}, false},
      {"the page by name", "localhost:8820", {"http://localhost:8820"}, false},
      {"letter case of scheme and host", "LocalHost:8820", {"HTTP://localhost:8820"}, false},
      {"the page over IPv6", "[::1]:8820", {"http://[::1]:8820"}, false},
      {"this machine's name", "desk:8820", {"http://desk:8820"}, false},
      {"this machine's .local name", "DESK.local:8820", {"http://desk.local:8820"}, false},
      {"a name under .localhost", "vistrel.localhost:8820", {"http://vistrel.localhost:8820"}, false},
      {"a LAN address", "192.168.1.20:8820", {"http://192.168.1.20:8820"}, false},
      {"a LAN address over IPv6", "[fe80::1]:8820", {"http://[fe80::1]:8820"}, false},
      {"a proxy that keeps the Host, default ports", "code.example", {"https://code.example"}, false},
      {"default port written on one side", "code.example:443", {"https://code.example"}, false},
      {"the editor's proxy with the broker's Host", "127.0.0.1:8820", {"https://code.example:8443"}, false},
      {"the editor's proxy on a port subdomain", "127.0.0.1:8820", {"https://8820.dev.example"}, false},
      {"another site", "127.0.0.1:8820", {"https://evil.example"}, true},
      {"a name pointed at this machine (DNS rebinding)", "rebind.example:8820",
       {"http://rebind.example:8820"}, true},
      {"another name on the network", "desk.lan:8820", {"http://desk.lan:8820"}, true},
      {"a name that only looks like an address", "127.0.0.1.evil:8820", {"http://127.0.0.1.evil:8820"}, true},
      {"a name ending in localhost", "evillocalhost:8820", {"http://evillocalhost:8820"}, true},
      {"another port of this machine", "127.0.0.1:8820", {"http://127.0.0.1:3000"}, true},
      {"the same port under another name", "127.0.0.1:8820", {"http://localhost:8820"}, true},
      {"a proxy origin with another scheme", "127.0.0.1:8820", {"http://code.example:8443"}, true},
      {"a proxy origin with another port", "127.0.0.1:8820", {"https://code.example"}, true},
      {"the proxy's host under a longer name", "127.0.0.1:8820", {"https://code.example.evil:8443"}, true},
      {"a sandboxed frame or a file page", "127.0.0.1:8820", {"null"}, true},
      {"another scheme", "127.0.0.1:8820", {"chrome-extension://abcdef"}, true},
      {"an empty Origin", "127.0.0.1:8820", {""}, true},
      {"an Origin with a path", "127.0.0.1:8820", {"http://127.0.0.1:8820/log/"}, true},
      {"an Origin with user info", "127.0.0.1:8820", {"http://x@127.0.0.1:8820"}, true},
      {"an Origin with a bad port", "127.0.0.1:8820", {"http://127.0.0.1:88x20"}, true},
      {"an Origin but no Host", std::nullopt, {"http://127.0.0.1:8820"}, true},
      {"the Host's port differs from the default", "127.0.0.1", {"http://127.0.0.1:8820"}, true},
      {"a second Origin that is foreign", "127.0.0.1:8820", {"http://127.0.0.1:8820", "https://evil.example"}, true},
      {"a second Origin that is own", "127.0.0.1:8820", {"https://evil.example", "http://127.0.0.1:8820"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_other_origin(sent_to(c.host, c.origins), own), c.foreign) << c.name;
  }
}

TEST(OriginCheck, AHostNameGivesItselfAndItsFirstLabelUnderLocal) {
  const struct {
    const char* host_name;
    std::vector<std::string> names;
  } cases[] = {
      {"desk", {"desk", "desk.local"}},
      {"Desk.Example.COM", {"desk.example.com", "desk.local"}},
      {"build-01.lan", {"build-01.lan", "build-01.local"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(host_names_of(c.host_name), c.names) << '"' << c.host_name << '"';
}

TEST(OriginCheck, OriginOfAnAddress) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://code.example:8443/proxy/8820/", "https://code.example:8443"},
      {"https://Code.Example/proxy/8820/", "https://code.example"},
      {"https://code.example:443/x", "https://code.example"},
      {"http://127.0.0.1:8820/", "http://127.0.0.1:8820"},
      {"http://127.0.0.1:8820", "http://127.0.0.1:8820"},
      {"http://[::1]:8820/?a#b", "http://[::1]:8820"},
      {"https://8820.dev.example", "https://8820.dev.example"},
      {"./proxy/8820/", ""},
      {"/proxy/8820/", ""},
      {"ftp://files.example/", ""},
      {"https:///nohost", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(OriginCheck, HostOfAnAddress) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Code.Example:8443/proxy/8820/", "code.example"},
      {"http://[::1]:8820/", "[::1]"},
      {"./proxy/8820/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(OriginCheck, TheEditorProxysOriginComesFromItsTemplate) {
  const struct {
    std::optional<std::string> tmpl;
    std::optional<std::string> origin;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"https://code.example:8443/proxy/{{port}}/", "https://code.example:8443"},
      {"https://{{port}}.dev.example/", "https://8820.dev.example"},
      {"./proxy/{{port}}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv proxy("VSCODE_PROXY_URI", c.tmpl);
    EXPECT_EQ(editor_proxy_origin(8820), c.origin) << c.tmpl.value_or("(unset)");
  }
}

TEST(OriginCheck, RefusalIsPlainText403) {
  const Response res = other_origin_refusal();
  EXPECT_EQ(res.result(), http::status::forbidden);
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_TRUE(res.body().starts_with("Refused: this request comes from a web page of another origin."))
      << res.body();
}

}  // namespace
