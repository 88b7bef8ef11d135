// The HTTP/JSON gateway multiplexer: one generic, descriptor-driven router
// that reads each method's google.api.http rule (verbs, path templates,
// body "*" or a field, additional bindings, query parameters by field path)
// and calls the method's handler; plain routes of the services share it.
// When two routes match, the one registered later wins; a path that exists
// only for other methods answers 405.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "api/http.h"
#include "api/marshaler.h"
#include "api/method_table.h"

namespace dv::api {

// A parsed path template ("/api/itens/{id}", "/v1/{name=shelves/*}:get", "/**").
class PathTemplate {
 public:
  static absl::StatusOr<PathTemplate> Parse(std::string_view pattern);
  // Matches a raw request path; fills params (decoded) on success.
  bool Match(std::string_view path, PathParams* params) const;
  // The same over a path split once for many templates: raw segments and
  // their decoded forms.
  bool Match(const std::vector<std::string_view>& raw, const std::vector<std::string>& decoded,
             PathParams* params) const;
  const std::string& pattern() const { return pattern_; }
  // The first two segments when both are literal and there is no verb
  // ("api/itens"); empty otherwise. Routes are indexed by it.
  std::string IndexKey() const;

 private:
  struct Seg {
    enum Kind { kLiteral, kStar, kDoubleStar } kind;
    std::string literal;
    int var = -1;  // index into vars_ of the variable this segment belongs to
  };
  struct Var {
    std::string field_path;
    size_t first = 0, last = 0;  // template segments [first, last)
  };
  bool MatchFrom(size_t ti, const std::vector<std::string_view>& p,
                 const std::vector<std::string>* decoded, size_t pi,
                 std::vector<std::pair<size_t, size_t>>& spans) const;
  bool MatchSplit(const std::vector<std::string_view>& p, const std::vector<std::string>* decoded,
                  PathParams* params) const;

  std::string pattern_;
  std::vector<Seg> segs_;
  std::vector<Var> vars_;
  std::string verb_;
};

// The route pattern ("/api/pedidos/{id}") a gateway call came in through.
inline constexpr std::string_view kPatternKey = "dv.api.pattern";

// The incoming side of a gateway call, before its request is decoded: the
// "Grpc-Timeout" deadline, the headers that become RPC metadata ("Authorization"
// as "authorization", those the header matcher accepts, "-Bin" ones
// Base64-decoded), "x-forwarded-host" and "x-forwarded-for". Fails with
// invalid argument "invalid grpc-timeout: %s" or "invalid binary header %s: %s".
absl::StatusOr<Context> AnnotateIncoming(const HttpRequest& r, std::string_view full_method,
                                         std::string_view pattern);
// A gRPC timeout ("1S", "250m", up to 8 digits and a unit of H M S m u n).
absl::StatusOr<absl::Duration> ParseGrpcTimeout(std::string_view text);

// Context mark of a call that came in over HTTP.
inline constexpr std::string_view kExternalCallKey = "dv.api.external-call";
// True when the call came over HTTP for exactly this method.
bool Requested(const Context& ctx, std::string_view full_method);

// HTTP status of an RPC code.
int HttpStatusFromCode(absl::StatusCode code);
// Standard error writing: status JSON body, code→HTTP table,
// WWW-Authenticate on unauthenticated.
void WriteError(ResponseWriter& w, const absl::Status& st, int http_status_override = 0);

// The incoming-header matcher: metadata key for a header, or empty to drop.
// No header sets the identity, tenant or trust keys of calls between
// services ("org", "tenant", "org-json-bin", "internaltoken", …).
std::string TenantHeaderMatcher(std::string_view header);

class Mux {
 public:
  // hide: whether internal failure texts are hidden (unset: hidden).
  explicit Mux(std::vector<GatewayMiddleware> middlewares = {},
               std::function<bool()> hide_internal_errors = nullptr);

  // A plain route; pattern in template syntax ("/api/x/{id}", "/**").
  absl::Status Handle(std::string_view method, std::string_view pattern, RouteHandler handler);
  // Binds the REST routes of every method of the service registered in the
  // table; the handlers are called directly (no interceptor chain).
  absl::Status RegisterService(const MethodTable& table, std::string_view service_full_name);
  absl::Status RegisterMethod(const MethodTable::Method& method);

  void ServeHTTP(ResponseWriter& w, HttpRequest& r) const;

  const JsonMarshaler& InboundMarshaler(const HttpRequest& r) const;

  struct RouteInfo {
    std::string method, pattern, rpc;
  };
  std::vector<RouteInfo> Routes() const;

 private:
  struct Route {
    std::string method;
    PathTemplate tmpl;
    RouteHandler handler;  // wrapped in the middlewares
    std::string rpc;       // full method name for schema routes
  };
  absl::Status AddRoute(std::string method, std::string_view pattern, RouteHandler h,
                        std::string rpc);
  RouteHandler RpcRoute(const MethodTable::Method& method, std::string body_field,
                        std::string pattern) const;

  // Candidates for a request, latest registration first: the routes of the
  // method under the path's index key and those that cannot be indexed.
  const Route* Find(std::string_view method, const std::string& key,
                    const std::vector<std::string_view>& raw,
                    const std::vector<std::string>& decoded, PathParams* params) const;

  std::vector<GatewayMiddleware> middlewares_;
  std::function<bool()> hide_internal_errors_;
  std::vector<Route> routes_;
  // method -> index key -> route positions, ascending; "" holds the routes
  // without a key (variables, "**" or a verb in the first two segments).
  std::map<std::string, std::map<std::string, std::vector<size_t>, std::less<>>, std::less<>>
      index_;
  JsonMarshaler lenient_{false};
  JsonMarshaler strict_{true};
  // The write request types that arrived with the record's id, each logged once.
  struct CadastrosComId;
  std::shared_ptr<CadastrosComId> cadastros_com_id_;
};

// Sets a field of m by dotted path (proto or JSON names) from text, the way
// path and query parameters are bound. Repeated fields get one more element.
absl::Status SetFieldFromText(Message* m, std::string_view field_path, std::string_view value);

}  // namespace dv::api
