#include "tests/support/vendedor_ia.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>

namespace dv::testing {
namespace {

std::string Minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Envia(int fd, std::string_view dados) {
  while (!dados.empty()) {
    ssize_t n = ::send(fd, dados.data(), dados.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    dados.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Contem(const std::string& s, std::string_view parte) {
  return s.find(parte) != std::string::npos;
}

}  // namespace

std::string PedidoAoVendedor::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (Minusculas(k) == Minusculas(name)) return v;
  }
  return "";
}

std::string Evento(const std::string& dados, const std::string& nome) {
  std::string out;
  if (!nome.empty()) out += "event: " + nome + "\n";
  return out + "data: " + dados + "\n\n";
}

RespostaDoVendedor ChatDeUmTexto(const std::string& texto) {
  RespostaDoVendedor r;
  r.pedacos = {
      Evento(nlohmann::json{{"choices", nlohmann::json::array({{{"index", 0},
                                                                {"delta", {{"content", texto}}},
                                                                {"finish_reason", "stop"}}})}}
                 .dump()),
      Evento(R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}})"),
      Evento("[DONE]")};
  return r;
}

RespostaDoVendedor VendedorIa::Padrao(const PedidoAoVendedor& p) {
  RespostaDoVendedor r;
  if (p.method == "GET" && Contem(p.target, "/models")) {
    r.content_type = "application/json";
    if (Contem(p.target, "/v1beta/")) {
      r.pedacos = {
          R"({"models":[{"name":"models/gemini-2.5-flash"},{"name":"models/gemini-2.5-pro"}]})"};
    } else {
      r.pedacos = {R"({"data":[{"id":"modelo-a"},{"id":"modelo-b"}]})"};
    }
    return r;
  }
  if (Contem(p.target, "/chat/completions")) {
    r.pedacos = {
        Evento(R"({"choices":[{"index":0,"delta":{"content":"<think>pensando</think>Olá "}}]})"),
        Evento(
            R"({"choices":[{"index":0,"delta":{"content":"do openai"},"finish_reason":"stop"}]})"),
        Evento(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5}})"),
        Evento("[DONE]")};
  } else if (Contem(p.target, "/v1/messages")) {
    r.pedacos = {
        Evento(
            R"({"type":"message_start","message":{"id":"m1","usage":{"input_tokens":100,"cache_creation_input_tokens":20,"cache_read_input_tokens":30,"output_tokens":1}}})",
            "message_start"),
        Evento(
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
            "content_block_start"),
        Evento(
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Olá do anthropic"}})",
            "content_block_delta"),
        Evento(R"({"type":"content_block_stop","index":0})", "content_block_stop"),
        Evento(
            R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})",
            "message_delta"),
        Evento(R"({"type":"message_stop"})", "message_stop")};
  } else if (Contem(p.target, ":streamGenerateContent")) {
    r.pedacos = {
        Evento(
            R"({"candidates":[{"content":{"role":"model","parts":[{"text":"pensei","thought":true},{"text":"Olá "}]}}]})"),
        Evento(
            R"({"candidates":[{"content":{"role":"model","parts":[{"text":"do gemini"}]}}],"usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":4}})")};
  } else {
    r.status = 404;
    r.content_type = "application/json";
    r.pedacos = {R"({"error":"rota desconhecida"})"};
  }
  return r;
}

VendedorIa::VendedorIa(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int um = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 32);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  porta_ = ntohs(addr.sin_port);
  aceita_ = std::thread([this] { Aceita(); });
}

VendedorIa::~VendedorIa() {
  parar_ = true;
  aceita_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(conexoes_);
  }
  for (auto& t : threads) t.join();
  ::close(fd_);
}

std::string VendedorIa::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(porta_) + path;
}

std::vector<PedidoAoVendedor> VendedorIa::pedidos() const {
  std::lock_guard lock(mu_);
  return vistos_;
}

void VendedorIa::handler(Handler h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

void VendedorIa::Aceita() {
  while (!parar_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard lock(mu_);
    conexoes_.emplace_back([this, c] { Atende(c); });
  }
}

void VendedorIa::Atende(int c) {
  std::string dados;
  char buf[65536];
  size_t fim_cabecalho = std::string::npos;
  while (fim_cabecalho == std::string::npos) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    dados.append(buf, static_cast<size_t>(n));
    fim_cabecalho = dados.find("\r\n\r\n");
  }
  if (fim_cabecalho == std::string::npos) {
    ::close(c);
    return;
  }
  PedidoAoVendedor req;
  const std::string cabeca = dados.substr(0, fim_cabecalho);
  const size_t fim_linha = cabeca.find("\r\n");
  const std::string primeira = cabeca.substr(0, fim_linha);
  const size_t s1 = primeira.find(' '), s2 = primeira.rfind(' ');
  req.method = primeira.substr(0, s1);
  req.target = primeira.substr(s1 + 1, s2 - s1 - 1);
  size_t pos = fim_linha == std::string::npos ? cabeca.size() : fim_linha + 2;
  while (pos < cabeca.size()) {
    size_t e = cabeca.find("\r\n", pos);
    if (e == std::string::npos) e = cabeca.size();
    const std::string linha = cabeca.substr(pos, e - pos);
    if (const size_t dois = linha.find(':'); dois != std::string::npos) {
      std::string v = linha.substr(dois + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      req.headers.emplace_back(linha.substr(0, dois), v);
    }
    pos = e + 2;
  }
  size_t quer = 0;
  if (auto cl = req.Header("Content-Length"); !cl.empty()) quer = std::stoul(cl);
  req.body = dados.substr(fim_cabecalho + 4);
  while (req.body.size() < quer) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<size_t>(n));
  }
  Handler h;
  {
    std::lock_guard lock(mu_);
    vistos_.push_back(req);
    h = handler_;
  }
  const RespostaDoVendedor r = h ? h(req) : Padrao(req);
  std::string cab = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Erro") +
                    "\r\nContent-Type: " + r.content_type + "\r\n";
  size_t total = 0;
  for (const auto& p : r.pedacos) total += p.size();
  if (r.segura) {
    cab += "Cache-Control: no-cache\r\n\r\n";  // no length: the body runs until close
  } else {
    cab += "Content-Length: " + std::to_string(total) + "\r\nConnection: close\r\n\r\n";
  }
  bool ok = Envia(c, cab);
  for (const auto& p : r.pedacos) {
    if (!ok) break;
    ok = Envia(c, p);
  }
  if (ok && r.segura) {
    // Held until the client leaves (recv sees the close) or the stand-in stops.
    while (!parar_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::recv(c, buf, sizeof buf, 0) <= 0) {
        ++abandonadas_;
        break;
      }
    }
  }
  ::shutdown(c, SHUT_WR);
  ::close(c);
}

}  // namespace dv::testing
