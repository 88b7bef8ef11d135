#include "requests/requests.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <memory>

#include "absl/strings/cord.h"
#include "absl/strings/str_format.h"
#include "base/strings.h"
#include "errors/validation_error.h"

namespace dv::requests {
namespace {

const RE2& SecretPattern() {
  static const RE2* re = new RE2(
      "(?i)^(proxy-)?authorization$|cookie|key|token|secret|senha|password|passwd|signature|"
      "card.?number|security.?code|cvv|cvc|ccv");
  return *re;
}
const RE2& CardPattern() {
  static const RE2* re = new RE2("(?i)card");
  return *re;
}
const RE2& CardNumberPattern() {
  static const RE2* re = new RE2("(?i)^number$");
  return *re;
}
bool Matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// A decoded JSON value that keeps numbers as they were written.
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray } kind = Kind::kNull;
  std::string text;  // literal for bool and number, decoded text for strings
  std::map<std::string, Node> object;
  std::vector<Node> array;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(Node* root) : root_(root) {}
  bool null() { return Put(Node{}); }
  bool boolean(bool v) { return Put(Node{Node::Kind::kBool, v ? "true" : "false", {}, {}}); }
  bool number_integer(int64_t v) {
    return Put(Node{Node::Kind::kNumber, std::to_string(v), {}, {}});
  }
  bool number_unsigned(uint64_t v) {
    return Put(Node{Node::Kind::kNumber, std::to_string(v), {}, {}});
  }
  bool number_float(double, const std::string& raw) {
    return Put(Node{Node::Kind::kNumber, raw, {}, {}});
  }
  bool string(std::string& v) { return Put(Node{Node::Kind::kString, v, {}, {}}); }
  bool binary(std::vector<uint8_t>&) { return false; }
  bool start_object(size_t) { return Open(Node::Kind::kObject); }
  bool key(std::string& k) {
    key_ = k;
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Node::Kind::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Node* Slot() {
    if (stack_.empty()) return root_;
    Node* top = stack_.back();
    if (top->kind == Node::Kind::kArray) {
      top->array.emplace_back();
      return &top->array.back();
    }
    Node* slot = &top->object[key_];  // a repeated key keeps the last value
    *slot = Node{};
    return slot;
  }
  bool Put(Node n) {
    *Slot() = std::move(n);
    return true;
  }
  bool Open(Node::Kind kind) {
    Node* n = Slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }
  Node* root_;
  std::vector<Node*> stack_;
  std::string key_;
};

void Mask(Node& node, bool card) {
  if (node.kind == Node::Kind::kObject) {
    for (auto& [key, value] : node.object) {
      if (IsSecretKey(key) || (card && Matches(CardNumberPattern(), key))) {
        bool keep = value.kind == Node::Kind::kNull ||
                    (value.kind == Node::Kind::kString && value.text.empty());
        if (!keep) value = Node{Node::Kind::kString, "***", {}, {}};
      } else {
        Mask(value, card || Matches(CardPattern(), key));
      }
    }
  } else if (node.kind == Node::Kind::kArray) {
    for (auto& v : node.array) Mask(v, card);
  }
}

void Write(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::kNull:
      out += "null";
      break;
    case Node::Kind::kBool:
    case Node::Kind::kNumber:
      out += node.text;
      break;
    case Node::Kind::kString:
      out += errors::JsonQuote(node.text);
      break;
    case Node::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : node.object) {
        if (!first) out.push_back(',');
        first = false;
        out += errors::JsonQuote(k);
        out.push_back(':');
        Write(v, out);
      }
      out.push_back('}');
      break;
    }
    case Node::Kind::kArray: {
      out.push_back('[');
      for (size_t i = 0; i < node.array.size(); ++i) {
        if (i) out.push_back(',');
        Write(node.array[i], out);
      }
      out.push_back(']');
      break;
    }
  }
}

std::string Escape(std::string_view s, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string EncodeForm(const FormValues& form) {
  std::string out;
  for (const auto& [k, values] : form) {
    for (const auto& v : values) {
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k) + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::string BodyJson(const requests::Body& body) {
  if (const auto* j = std::get_if<nlohmann::json>(&body)) return j->dump();
  if (const auto* f = std::get_if<FormValues>(&body)) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : *f) j[k] = v;
    return j.dump();
  }
  return "null";
}

std::string Base64(std::string_view data) {
  static constexpr char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += {kA[v >> 18], kA[(v >> 12) & 63], kA[(v >> 6) & 63], kA[v & 63]};
  }
  if (data.size() - i == 1) {
    uint32_t v = b(i) << 16;
    out += {kA[v >> 18], kA[(v >> 12) & 63], '=', '='};
  } else if (data.size() - i == 2) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += {kA[v >> 18], kA[(v >> 12) & 63], kA[(v >> 6) & 63], '='};
  }
  return out;
}

log::Fields With(log::Fields fields, std::initializer_list<log::Field> more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

}  // namespace

bool IsSecretKey(std::string_view key) { return Matches(SecretPattern(), key); }

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string MaskSecretsJSON(std::string_view json) {
  Node root;
  TreeBuilder builder(&root);
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                      nlohmann::json::input_format_t::json, false);
  if (!ok) return std::string(json);
  Mask(root, false);
  std::string out;
  Write(root, out);
  return out;
}

std::string MaskURL(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  size_t hash = url.find('#', q);
  std::string_view query =
      url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  std::string out(url.substr(0, q + 1));
  size_t start = 0;
  bool first = true;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!first) out.push_back('&');
    first = false;
    size_t eq = pair.find('=');
    std::string name = QueryUnescape(pair.substr(0, eq));
    if (eq != std::string_view::npos && IsSecretKey(name) && eq + 1 < pair.size()) {
      out += std::string(pair.substr(0, eq)) + "=***";
    } else {
      out += std::string(pair);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (hash != std::string_view::npos) out += std::string(url.substr(hash));
  return out;
}

log::Fields GetRequestLog(std::string_view method, std::string_view url,
                          const std::map<std::string, std::string>& headers,
                          const requests::Body& body, int64_t elapsed_ms) {
  nlohmann::json h = nlohmann::json::object();
  for (const auto& [k, v] : headers) h[k] = v;
  return {{"method", method},
          {"url", MaskURL(url)},
          {"headers", MaskSecretsJSON(h.dump())},
          {"params", MaskSecretsJSON(BodyJson(body))},
          {"responseTimeMS", elapsed_ms}};
}

Output IntoJson(nlohmann::json* out) {
  return [out](const std::string& body) -> absl::Status {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return Error("resposta não é um JSON válido");
    *out = std::move(parsed);
    return absl::OkStatus();
  };
}

std::string MaskSecretValues(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

absl::Status MaskSecretValues(const absl::Status& err, const std::vector<std::string>& secrets) {
  if (err.ok()) return err;
  absl::Status out(err.code(), MaskSecretValues(ToStd(err.message()), secrets));
  err.ForEachPayload(
      [&out](absl::string_view key, const absl::Cord& value) { out.SetPayload(key, value); });
  return out;
}

std::vector<std::string> SecretHeaderValues(const std::map<std::string, std::string>& headers) {
  std::vector<std::string> out;
  auto add = [&out](std::string v) {
    if (v.size() >= kShortestMaskedValue) out.push_back(std::move(v));
  };
  for (const auto& [k, v] : headers) {
    if (!IsSecretKey(k)) continue;
    add(v);
    if (size_t space = v.find(' '); space != std::string::npos) add(v.substr(space + 1));
  }
  return out;
}

Result Model::Request(std::string_view method, const std::string& url,
                      const std::map<std::string, std::string>& headers, const requests::Body& body,
                      const Output& output) {
  return Request(Context(), method, url, headers, body, output);
}

Result Model::Request(const Context& ctx, std::string_view method, const std::string& url,
                      const std::map<std::string, std::string>& headers, const requests::Body& body,
                      const Output& output) {
  std::vector<std::string> secrets = Secrets;
  for (std::string& s : SecretHeaderValues(headers)) secrets.push_back(std::move(s));
  if (Password.size() >= kShortestMaskedValue) secrets.push_back(Password);
  // Longest first, so that no part of a longer secret is left showing.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  auto masked = [&secrets](std::string_view text) { return MaskSecretValues(text, secrets); };
  auto masked_fields = [&masked](log::Fields fields) {
    for (auto& f : fields) f.value = masked(f.value);
    return fields;
  };

  std::string shown_url = masked(MaskURL(url));
  log::Info("Realizando request", {{"Method", method}, {"Url", shown_url}});

  ClientRequest request;
  request.method = std::string(method);
  request.url = url;
  request.clear_text_loopback_only = ClearTextLoopbackOnly;
  if (const auto* j = std::get_if<nlohmann::json>(&body)) {
    try {
      request.body = j->dump();
    } catch (const nlohmann::json::exception& e) {
      return {std::nullopt, Error(e.what())};
    }
  } else if (const auto* f = std::get_if<FormValues>(&body)) {
    request.body = EncodeForm(*f);
  } else if (const auto* raw = std::get_if<RawBody>(&body)) {
    request.body = raw->bytes;
  }
  if (url.find("://") == std::string::npos) {
    absl::Status err = Errorf("endereço inválido: %s", shown_url);
    log::Error("Erro ao criar objeto request", {{"Error", std::string(err.message())}});
    return {std::nullopt, err};
  }
  std::map<std::string, std::string> canonical;
  if (!User.empty()) canonical["Authorization"] = "Basic " + Base64(User + ":" + Password);
  for (const auto& [k, v] : headers) canonical[CanonicalHeaderKey(k)] = v;
  for (auto& [k, v] : canonical) request.headers.emplace_back(k, v);

  std::optional<Client> own;
  const Client* client = HttpClient.get();
  if (client == nullptr) {
    ClientOptions options;
    options.timeout = Timeout;
    options.skip_tls_verify = SkipTLSVerify;
    options.guard = Safe;
    options.resolve = resolve;
    if (Safe) {
      options.connect_timeout = Timeout;
      options.max_body = kSafeMaxBody;
      options.is_internal = is_internal;
    }
    client = &own.emplace(std::move(options));
  }

  absl::Time start = absl::Now();
  int status_seen = 0;
  auto response = client->Do(ctx, request, &status_seen);
  int64_t elapsed = absl::ToInt64Milliseconds(absl::Now() - start);
  std::string status_line = response.ok() ? response->status_text : "408 timeout";
  std::string summary =
      absl::StrFormat("%s %s (%s) %d ms", std::string(method), shown_url, status_line, elapsed);
  log::Fields fields = masked_fields(GetRequestLog(method, url, headers, body, elapsed));

  if (!response.ok()) {
    const std::string why = masked(ToStd(response.status().message()));
    if (Is(response.status(), ErrBodyTooLarge) && status_seen > 0) {
      // The answer came but could not be read whole.
      log::Warn(absl::StrFormat("not possible to parse response body, error: %s", why));
      Response partial;
      partial.status = status_seen;
      partial.status_text = StatusText(status_seen);
      return {partial, response.status()};
    }
    if (Is(response.status(), ErrInternalNetwork) ||
        Is(response.status(), ErrClearTextOffLoopback)) {
      log::Warn(absl::StrFormat("http request recusada %s: %s", summary, why), fields);
    } else {
      log::Error(absl::StrFormat("http request error %s", summary), fields);
    }
    return {std::nullopt, response.status()};
  }

  if (response->status >= 400) {
    StatusCode = response->status;
    Body = response->body;
    auto logged = With(fields, {{"response", masked(MaskSecretsJSON(Body))}});
    if (response->status < 500) {
      log::Warn(absl::StrFormat("http request response %s", summary), logged);
    } else {
      log::Error(absl::StrFormat("http request response error %s", summary), logged);
    }
    if (Safe) return {std::move(*response), Errorf("Status Code %d", StatusCode)};
    return {std::move(*response), Errorf("Status Code %d  message: %s", StatusCode, Body)};
  }
  if (output) {
    StatusCode = response->status;
    Body = response->body;
    absl::Status decoded = output(Body);
    if (!decoded.ok()) {
      log::Error(absl::StrFormat("Erro ao fazer unmarshal de json da request %s", summary),
                 With(fields, {{"response", masked(MaskSecretsJSON(Body))}, log::Err(decoded)}));
      return {std::move(*response), absl::OkStatus()};
    }
    if (LogResponse) {
      log::Info(absl::StrFormat("http request sucesso com log %s", summary),
                With(fields, {{"response", masked(MaskSecretsJSON(Body))}, {"error", ""}}));
      return {std::move(*response), absl::OkStatus()};
    }
  }
  log::Info(absl::StrFormat("http request sucesso %s", summary));
  return {std::move(*response), absl::OkStatus()};
}

std::string QueryEscape(std::string_view s) { return Escape(s, true); }

std::string PathEscape(std::string_view s) { return Escape(s, false); }

}  // namespace dv::requests
