// Test helper: binds every method of a service to a stub that answers an empty
// reply and records the method and request it was called with, so that a
// gateway route test can see which method an HTTP request reached.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "api/gateway.h"
#include "api/method_table.h"

namespace dv::schematest {

struct RouteRecorder {
  struct Call {
    std::string method;        // "/pkg.Service/Method"
    std::string request_json;  // the request in the standard JSON mapping
  };
  std::vector<Call> calls;

  // Registers a recording stub for every method of svc in table.
  absl::Status RegisterAll(api::MethodTable& table,
                           const google::protobuf::ServiceDescriptor* svc) {
    for (int i = 0; i < svc->method_count(); ++i) {
      const auto* m = svc->method(i);
      const std::string name = api::FullMethodName(m);
      auto st = table.Register(
          name,
          [this, name, m](Context&,
                          const google::protobuf::Message& req) -> absl::StatusOr<api::MessagePtr> {
            std::string text;
            (void)google::protobuf::util::MessageToJsonString(req, &text);
            calls.push_back({name, std::move(text)});
            return api::MessagePtr(google::protobuf::MessageFactory::generated_factory()
                                       ->GetPrototype(m->output_type())
                                       ->New());
          });
      if (!st.ok()) return st;
    }
    return absl::OkStatus();
  }

  // Serves one request through mux; returns the HTTP status.
  int Serve(const api::Mux& mux, const std::string& verb, const std::string& target,
            const std::string& body, std::string* response_body = nullptr) {
    calls.clear();
    api::HttpRequest r;
    r.method = verb;
    r.SetTarget(target);
    r.body = body;
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    api::RecordingResponseWriter w;
    mux.ServeHTTP(w, r);
    if (response_body) *response_body = w.body();
    return w.status();
  }

  // One request and the call it must make.
  struct Case {
    std::string verb, target, body;
    std::string method;      // the RPC's name in the service
    nlohmann::json request;  // the request it gets, in the JSON mapping
  };
  // Serves each case through mux: each answers 200 and reaches
  // "/<service>/<method>" once, with the request given.
  void ExpectEach(const api::Mux& mux, const std::string& service, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.verb + " " + c.target);
      std::string body;
      EXPECT_EQ(Serve(mux, c.verb, c.target, c.body, &body), 200) << body;
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].method, "/" + service + "/" + c.method);
      EXPECT_EQ(nlohmann::json::parse(calls[0].request_json), c.request);
    }
  }
};

}  // namespace dv::schematest
