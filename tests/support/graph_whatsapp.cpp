#include "tests/support/graph_whatsapp.h"

#include <nlohmann/json.hpp>

namespace dv::testing {
namespace {

using json = nlohmann::json;

RespostaDoVendedor Json(int status, const std::string& corpo) {
  RespostaDoVendedor r;
  r.status = status;
  r.content_type = "application/json";
  r.pedacos = {corpo};
  return r;
}

std::vector<std::string> Segmentos(const std::string& caminho) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < caminho.size()) {
    size_t j = caminho.find('/', i);
    if (j == std::string::npos) j = caminho.size();
    if (j > i) out.push_back(caminho.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string Parametro(const std::string& consulta, const std::string& nome) {
  size_t i = 0;
  while (i <= consulta.size()) {
    size_t j = consulta.find('&', i);
    if (j == std::string::npos) j = consulta.size();
    const std::string par = consulta.substr(i, j - i);
    if (par.rfind(nome + "=", 0) == 0) return par.substr(nome.size() + 1);
    i = j + 1;
  }
  return "";
}

// CRC-32 of Ogg bit by bit, apart from the program's table.
uint32_t CrcOgg(const std::string& d) {
  uint32_t crc = 0;
  for (unsigned char c : d) {
    crc ^= static_cast<uint32_t>(c) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

std::string Id(uint32_t id) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) {
    if ((id >> s) != 0 || s == 0) out.push_back(static_cast<char>((id >> s) & 0xFF));
  }
  return out;
}

// An EBML element of known size (8-byte size field).
std::string Elemento(uint32_t id, const std::string& conteudo) {
  std::string out = Id(id);
  out.push_back(static_cast<char>(0x01));
  for (int s = 48; s >= 0; s -= 8) out.push_back(static_cast<char>((conteudo.size() >> s) & 0xFF));
  return out + conteudo;
}

// One of unknown size: what follows it in its parent is its content.
std::string Desconhecido(uint32_t id) { return Id(id) + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF"; }

}  // namespace

GraphDoWhatsApp::GraphDoWhatsApp(std::string token)
    : token_(std::move(token)),
      vendedor_([this](const PedidoAoVendedor& p) { return Atende(p); }) {}

std::string GraphDoWhatsApp::Base() const { return vendedor_.Url("/v22.0"); }
std::string GraphDoWhatsApp::Url(const std::string& caminho) const {
  return vendedor_.Url(caminho);
}

std::vector<std::string> GraphDoWhatsApp::Mensagens() const {
  std::vector<std::string> out;
  for (const auto& p : vendedor_.pedidos()) {
    if (p.method == "POST" && p.target.size() > 9 &&
        p.target.compare(p.target.size() - 9, 9, "/messages") == 0) {
      out.push_back(p.body);
    }
  }
  return out;
}

void GraphDoWhatsApp::Arquivo(const std::string& caminho, const std::string& tipo,
                              const std::string& dados) {
  std::lock_guard lock(mu_);
  arquivos_[caminho] = {tipo, dados};
}

void GraphDoWhatsApp::RecusaPara(const std::string& para, int status, const std::string& corpo) {
  std::lock_guard lock(mu_);
  recusas_[para] = {status, corpo};
}

void GraphDoWhatsApp::Modelos(std::vector<std::vector<std::string>> paginas) {
  std::lock_guard lock(mu_);
  paginas_ = std::move(paginas);
}

void GraphDoWhatsApp::Responde(const std::string& metodo, const std::string& caminho, int status,
                               const std::string& corpo) {
  std::lock_guard lock(mu_);
  respostas_[metodo + " " + caminho] = {status, corpo};
}

void GraphDoWhatsApp::RecusaModelo(int status, const std::string& corpo) {
  std::lock_guard lock(mu_);
  recusa_modelo_ = {status, corpo};
}

RespostaDoVendedor GraphDoWhatsApp::Atende(const PedidoAoVendedor& p) {
  const size_t q = p.target.find('?');
  const std::string caminho = p.target.substr(0, q);
  const std::string consulta = q == std::string::npos ? "" : p.target.substr(q + 1);
  std::lock_guard lock(mu_);
  if (auto a = arquivos_.find(caminho); a != arquivos_.end() && p.method == "GET") {
    RespostaDoVendedor r;
    r.content_type = a->second.first;
    r.pedacos = {a->second.second};
    return r;
  }
  const auto s = Segmentos(caminho);
  if (s.empty() || s[0] != "v22.0") return Json(404, R"({"error":"rota desconhecida"})");
  if (p.Header("Authorization") != "Bearer " + token_) {
    return Json(401, R"({"error":{"message":"Invalid OAuth access token","code":190}})");
  }
  if (auto r = respostas_.find(p.method + " " + caminho); r != respostas_.end()) {
    return Json(r->second.first, r->second.second);
  }
  if (s.size() == 2 && p.method == "GET") return Json(200, json{{"id", s[1]}}.dump());
  if (s.size() == 3 && s[2] == "messages" && p.method == "POST") {
    const json corpo = json::parse(p.body, nullptr, false);
    const std::string para = corpo.is_object() ? corpo.value("to", "") : "";
    if (auto r = recusas_.find(para); r != recusas_.end()) {
      return Json(r->second.first, r->second.second);
    }
    return Json(200, json{{"messaging_product", "whatsapp"},
                          {"messages", {{{"id", "wamid." + std::to_string(++proximo_)}}}}}
                         .dump());
  }
  if (s.size() == 3 && s[2] == "media" && p.method == "POST") {
    return Json(200, json{{"id", "midia-" + std::to_string(++proximo_)}}.dump());
  }
  if (s.size() == 3 && s[2] == "message_templates") {
    if (recusa_modelo_) {
      auto r = *recusa_modelo_;
      recusa_modelo_.reset();
      return Json(r.first, r.second);
    }
    if (p.method == "POST") return Json(200, R"({"id":"tpl-novo","category":"UTILITY"})");
    if (p.method == "DELETE") return Json(200, R"({"success":true})");
    const std::string depois = Parametro(consulta, "after");
    const size_t i = depois.empty() ? 0 : std::stoul(depois.substr(1));
    json dados = json::array();
    if (i < paginas_.size()) {
      for (const auto& nome : paginas_[i]) {
        dados.push_back(
            {{"id", "t-" + nome},
             {"name", nome},
             {"language", "pt_BR"},
             {"status", "APPROVED"},
             {"category", "UTILITY"},
             {"components",
              {{{"type", "HEADER"}, {"format", "TEXT"}, {"text", "Pedido"}},
               {{"type", "BODY"}, {"text", "Olá {{1}}, pedido {{2}}"}},
               {{"type", "BUTTONS"},
                {"buttons", {{{"type", "URL"}, {"text", "Ver"}, {"url", "https://x/{{1}}"}}}}}}}});
      }
    }
    json out = {{"data", dados}};
    if (i + 1 < paginas_.size()) {
      out["paging"] = {{"cursors", {{"after", "c" + std::to_string(i + 1)}}},
                       {"next", Base() + "/proxima"}};
    }
    return Json(200, out.dump());
  }
  return Json(404, R"({"error":"rota desconhecida"})");
}

std::vector<ParteDoFormulario> PartesDoFormulario(const std::string& tipo,
                                                  const std::string& corpo) {
  std::vector<ParteDoFormulario> out;
  const size_t b = tipo.find("boundary=");
  if (b == std::string::npos) return out;
  const std::string fronteira = "--" + tipo.substr(b + 9);
  size_t pos = corpo.find(fronteira);
  while (pos != std::string::npos) {
    pos += fronteira.size();
    if (corpo.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const size_t fim_cab = corpo.find("\r\n\r\n", pos);
    if (fim_cab == std::string::npos) break;
    const std::string cab = corpo.substr(pos, fim_cab - pos);
    const size_t prox = corpo.find("\r\n" + fronteira, fim_cab + 4);
    if (prox == std::string::npos) break;
    ParteDoFormulario parte;
    parte.dados = corpo.substr(fim_cab + 4, prox - fim_cab - 4);
    auto entre = [&](const std::string& antes) {
      const size_t i = cab.find(antes);
      if (i == std::string::npos) return std::string();
      const size_t j = cab.find('"', i + antes.size());
      return cab.substr(i + antes.size(), j - i - antes.size());
    };
    parte.nome = entre("name=\"");
    parte.arquivo = entre("filename=\"");
    if (const size_t t = cab.find("Content-Type: "); t != std::string::npos) {
      parte.tipo = cab.substr(t + 14, cab.find("\r\n", t) - t - 14);
    }
    out.push_back(std::move(parte));
    pos = prox + 2;
  }
  return out;
}

std::string OpusHead() {
  std::string h = "OpusHead";
  h += std::string("\x01\x01\x38\x01\x80\xBB\x00\x00\x00\x00\x00", 11);
  return h;
}

std::string WebmDeTeste(const std::vector<std::string>& pacotes, const std::string& codec,
                        const std::string& cabecalho) {
  std::string faixa = Elemento(0xD7, "\x01") + Elemento(0x86, codec) +
                      Elemento(0x63A2, cabecalho.empty() ? OpusHead() : cabecalho);
  std::string out = Elemento(0x1A45DFA3, Elemento(0x4282, "webm"));
  out += Desconhecido(0x18538067);
  out += Elemento(0x1549A966, Elemento(0x2AD7B1, std::string("\x0F\x42\x40", 3)));
  out += Elemento(0x1654AE6B, Elemento(0xAE, faixa));
  // Two clusters of unknown size, as a recorder writes them while it runs.
  for (size_t metade = 0; metade < 2; ++metade) {
    out += Desconhecido(0x1F43B675);
    out += Elemento(0xE7, std::string(1, '\0'));
    for (size_t i = metade; i < pacotes.size(); i += 2) {
      out += Elemento(0xA3, std::string("\x81\x00\x00\x80", 4) + pacotes[i]);
    }
  }
  return out;
}

std::optional<std::vector<PaginaOgg>> LeOgg(const std::string& d) {
  std::vector<PaginaOgg> out;
  size_t pos = 0;
  std::string pendente;
  while (pos < d.size()) {
    if (d.size() - pos < 27 || d.compare(pos, 4, "OggS") != 0 || d[pos + 4] != 0) {
      return std::nullopt;
    }
    PaginaOgg p;
    auto u = [&](size_t i) { return static_cast<unsigned char>(d[pos + i]); };
    p.tipo = u(5);
    for (int i = 7; i >= 0; --i) p.granulo = (p.granulo << 8) | u(6 + i);
    for (int i = 3; i >= 0; --i) p.serie = (p.serie << 8) | u(14 + i);
    for (int i = 3; i >= 0; --i) p.sequencia = (p.sequencia << 8) | u(18 + i);
    uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | u(22 + i);
    const size_t n = u(26);
    if (d.size() - pos < 27 + n) return std::nullopt;
    size_t tamanho = 0;
    for (size_t i = 0; i < n; ++i) {
      p.lacos.push_back(u(27 + i));
      tamanho += u(27 + i);
    }
    const size_t total = 27 + n + tamanho;
    if (d.size() - pos < total) return std::nullopt;
    std::string pagina = d.substr(pos, total);
    for (int i = 22; i < 26; ++i) pagina[i] = 0;
    p.crc_confere = CrcOgg(pagina) == crc;
    size_t dado = pos + 27 + n;
    for (int l : p.lacos) {
      pendente.append(d, dado, static_cast<size_t>(l));
      dado += static_cast<size_t>(l);
      if (l < 255) {
        p.pacotes.push_back(pendente);
        pendente.clear();
      }
    }
    out.push_back(std::move(p));
    pos += total;
  }
  return out;
}

}  // namespace dv::testing
