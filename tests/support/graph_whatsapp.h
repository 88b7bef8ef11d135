// A stand-in of Meta's Graph API for WhatsApp on 127.0.0.1 (every request
// recorded; messages, media uploads, the phone number, paged templates and
// files by link), with the makers of what tests send and read: browser-like
// WebM/Opus recordings and an Ogg reader of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/vendedor_ia.h"

namespace dv::testing {

class GraphDoWhatsApp {
 public:
  // token: the access token the stand-in accepts (others get 401).
  explicit GraphDoWhatsApp(std::string token);

  // "http://127.0.0.1:<port>/v22.0"
  std::string Base() const;
  // An address of the stand-in outside the API (files by link).
  std::string Url(const std::string& caminho) const;
  std::vector<PedidoAoVendedor> pedidos() const { return vendedor_.pedidos(); }
  // The JSON bodies posted to ".../messages", in order.
  std::vector<std::string> Mensagens() const;

  // A file served at `caminho` (GET, 200).
  void Arquivo(const std::string& caminho, const std::string& tipo, const std::string& dados);
  // The messages to `para` are refused with this status and body.
  void RecusaPara(const std::string& para, int status, const std::string& corpo);
  // Template pages: page i answers pagina[i] (its "paging" added by the
  // stand-in when another page follows).
  void Modelos(std::vector<std::vector<std::string>> nomes_por_pagina);
  // Every later call of this method and path is answered so.
  void Responde(const std::string& metodo, const std::string& caminho, int status,
                const std::string& corpo);
  // The next template call is refused with this status and body.
  void RecusaModelo(int status, const std::string& corpo);

 private:
  RespostaDoVendedor Atende(const PedidoAoVendedor& p);

  std::string token_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> arquivos_;
  std::map<std::string, std::pair<int, std::string>> recusas_;
  std::map<std::string, std::pair<int, std::string>> respostas_;
  std::vector<std::vector<std::string>> paginas_;
  std::optional<std::pair<int, std::string>> recusa_modelo_;
  int proximo_ = 0;
  VendedorIa vendedor_;
};

// One part of a multipart body.
struct ParteDoFormulario {
  std::string nome, arquivo, tipo, dados;
};
// The parts of a multipart/form-data body under its Content-Type.
std::vector<ParteDoFormulario> PartesDoFormulario(const std::string& tipo,
                                                  const std::string& corpo);

// A WebM file as a browser records one: EBML header, a Segment and Clusters
// of unknown size, one Opus track (OpusHead as codec private data) and one
// SimpleBlock per packet; `codec` and `cabecalho` replace the track's.
std::string WebmDeTeste(const std::vector<std::string>& pacotes,
                        const std::string& codec = "A_OPUS", const std::string& cabecalho = "");
// An OpusHead packet (19 bytes: version 1, 1 channel, 48 kHz).
std::string OpusHead();

// An Ogg stream as an independent reader sees it.
struct PaginaOgg {
  unsigned char tipo = 0;
  uint64_t granulo = 0;
  uint32_t serie = 0, sequencia = 0;
  bool crc_confere = false;
  std::vector<int> lacos;
  std::vector<std::string> pacotes;  // the packets that end on this page
};
// The pages, or nullopt when the bytes are no Ogg stream.
std::optional<std::vector<PaginaOgg>> LeOgg(const std::string& dados);

}  // namespace dv::testing
