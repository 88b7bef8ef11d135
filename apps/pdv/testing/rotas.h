// Test helpers for the session check: JSON calls over loopback HTTP and the
// HTTP routes of a schema method, as concrete paths to knock on.
#pragma once

#include <google/protobuf/descriptor.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "google/api/annotations.pb.h"
#include "tests/support/http.h"

namespace dv::pdv::testing {

using Reply = dv::testing::HttpResult;

inline nlohmann::json JsonOf(const Reply& r) {
  return nlohmann::json::parse(r.body, nullptr, false);
}

// A JSON call to 127.0.0.1:port; headers as "Name: value" lines.
inline Reply Http(int port, const std::string& method, const std::string& target,
                  const std::string& body = "", const std::vector<std::string>& headers = {}) {
  std::map<std::string, std::string> h = {{"Content-Type", "application/json"}};
  for (const auto& line : headers) {
    size_t colon = line.find(':');
    h[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return dv::testing::HttpRequest(method, "http://127.0.0.1:" + std::to_string(port) + target, body,
                                  h);
}

struct Route {
  std::string method, pattern;
};

// The verbs and templates of a method's google.api.http rule and its
// additional bindings.
inline void AppendHttpRoutes(const google::protobuf::MethodDescriptor* m, std::vector<Route>* out) {
  const auto& rule = m->options().GetExtension(google::api::http);
  std::vector<const google::api::HttpRule*> rules = {&rule};
  for (const auto& extra : rule.additional_bindings()) rules.push_back(&extra);
  for (const auto* r : rules) {
    if (!r->get().empty()) out->push_back({"GET", r->get()});
    if (!r->post().empty()) out->push_back({"POST", r->post()});
    if (!r->put().empty()) out->push_back({"PUT", r->put()});
    if (!r->delete_().empty()) out->push_back({"DELETE", r->delete_()});
    if (!r->patch().empty()) out->push_back({"PATCH", r->patch()});
  }
}

// A path matching a route template ("{id}", ":id", "*", "**"), variables filled with "x".
inline std::string Concrete(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' || pattern[i] == ':') {
      size_t end = pattern[i] == '{' ? pattern.find('}', i) : pattern.find('/', i);
      out += "x";
      if (end == std::string::npos) break;
      i = pattern[i] == '{' ? end : end - 1;
    } else if (pattern[i] == '*') {
      out += "x";
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace dv::pdv::testing
