/*
 * Checks and numbers message templates for Meta's approval and fills in the approved ones at send
 * time. NormalizeOfficial has to run before ValidateOfficial, which compares categories and button
 * types with exact upper-case words. The numbering in OfficialBody and the button checks find
 * variables with one marker pattern and pass them through CheckSimpleExpression. When sending,
 * RenderOfficial takes the version chosen by SendingVersion and renders the parameters stored in
 * it, so an edit still awaiting approval does not change what goes out.
 */
#include "apps/message/modelo_oficial.h"

#include <map>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/message/rastreamento.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "grpc/status_errors.h"
#include "jet/jet.h"
#include "re2/re2.h"
#include "str/strings.h"

namespace dv::msgtemplate {
namespace {

const re2::RE2& Marcador() {
  // (?s) lets a marker span lines, and the lazy group stops at the first "}}", so "{{ a }} e {{ b
  // }}" is two markers. The static is compiled once, on first use.
  static const re2::RE2 kMarcador(R"((?s)\{\{(.*?)\}\})");
  return kMarcador;
}

// The control words of the template language.
bool PalavraRecusada(std::string_view w) {
  static const char* const kPalavras[] = {"if",      "else",   "end",     "range",
                                          "block",   "yield",  "include", "import",
                                          "extends", "return", "try",     "catch"};
  for (const char* p : kPalavras) {
    if (w == p) return true;
  }
  return false;
}

}  // namespace

std::string MetaTemplateName(std::string_view nome) {
  // Accents go before the ASCII steps: "Ç" becomes "C" and then "c", while an accented letter left
  // in would be dropped by the loop below.
  const std::string base = absl::AsciiStrToLower(str::RemoveAccent(str::TrimSpace(nome)));
  std::string out;
  out.reserve(base.size());
  for (char c : base) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out.push_back(c);
    } else if (c == ' ' || c == '-') {
      out.push_back('_');
    }
  }
  return out;
}

void NormalizeOfficial(tplpb::WhatsAppOfficial* o) {
  if (o == nullptr) return;
  o->set_name(MetaTemplateName(o->name()));
  o->set_category(absl::AsciiStrToUpper(str::TrimSpace(o->category())));
  o->set_language(str::TrimSpace(o->language()));
  if (o->language().empty()) o->set_language(kIdiomaPadrao);
  o->set_header(str::TrimSpace(o->header()));
  o->set_footer(str::TrimSpace(o->footer()));
  for (auto& b : *o->mutable_buttons()) {
    b.set_type(absl::AsciiStrToUpper(str::TrimSpace(b.type())));
    b.set_text(str::TrimSpace(b.text()));
    b.set_url(str::TrimSpace(b.url()));
  }
}

absl::Status CheckSimpleExpression(std::string_view expressao) {
  const std::string e = str::TrimSpace(expressao);
  std::vector<absl::string_view> palavras =
      absl::StrSplit(e, absl::ByAnyChar(" \t\r\n\f\v"), absl::SkipEmpty());
  // The ":=" is looked for in the whole expression, but control words only in first place: ".Nome
  // | upper" is judged by ".Nome".
  bool recusada = palavras.empty() || absl::StartsWith(e, "*") || absl::StrContains(e, ":=");
  if (!recusada) {
    absl::string_view primeira = palavras.front();
    absl::ConsumeSuffix(&primeira, ":");
    recusada = PalavraRecusada(ToStd(primeira));
  }
  if (!recusada) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrFormat(
      "o modelo do WhatsApp oficial não aceita condição, repetição nem atribuição ({{ %s }}): use "
      "só variáveis",
      ToAbsl(expressao)));
}

CorpoOficial OfficialBody(std::string_view conteudo) {
  CorpoOficial r;
  std::map<std::string, size_t> numeros;
  const re2::StringPiece texto(conteudo.data(), conteudo.size());
  size_t pos = 0;
  re2::StringPiece achado[2];
  while (Marcador().Match(texto, pos, texto.size(), re2::RE2::UNANCHORED, achado, 2)) {
    r.corpo.append(texto.data() + pos, achado[0].data() - (texto.data() + pos));
    const std::string interno =
        str::TrimSpace(std::string_view(achado[1].data(), achado[1].size()));
    // The first refusal is kept and the numbering goes on, so the body is complete even with an
    // error.
    if (r.erro.ok()) r.erro = CheckSimpleExpression(interno);
    const std::string normal = absl::StrCat("{{ ", interno, " }}");
    // The trimmed text is the key, so "{{ .A }}" and "{{.A}}" share a number. With two expressions
    // known, a new one gets 3; for a known one emplace changes nothing and the old number is used.
    auto [it, novo] = numeros.emplace(normal, r.expressoes.size() + 1);
    if (novo) r.expressoes.push_back(normal);
    absl::StrAppend(&r.corpo, "{{", it->second, "}}");
    // A marker has at least four bytes, so the position moves forward on each turn and the loop
    // ends.
    pos = achado[0].data() + achado[0].size() - texto.data();
  }
  r.corpo.append(texto.data() + pos, texto.size() - pos);
  return r;
}

bool LinkFixo(std::string_view link) { return message::IsPublicHTTPURL(str::TrimSpace(link)); }

void ValidateOfficial(validation::Validation& v, const tplpb::MessageTemplate& t) {
  auto msg = [&v](const std::string& texto) { v.AddMessage("%s", {texto}); };
  if (!t.has_whatsapp_official()) {
    msg("Preencha os dados do modelo na Meta");
    return;
  }
  const auto& o = t.whatsapp_official();
  if (str::TrimSpace(o.integration_id()).empty()) {
    msg("Escolha a conta do WhatsApp oficial onde o modelo é criado");
  }
  if (o.name().empty()) msg("Informe o nome do modelo na Meta: minúsculas, números e _");
  if (o.category() != "UTILITY" && o.category() != "MARKETING") {
    msg("A categoria do modelo na Meta é Utilidade ou Marketing");
  }
  for (const auto& [rotulo, texto] :
       {std::pair<const char*, const std::string*>{"cabeçalho", &o.header()},
        {"rodapé", &o.footer()}}) {
    // Characters, not bytes: "ç" counts as one.
    if (Utf8Count(*texto) > kMaxCabecalho) {
      msg(absl::StrFormat("O %s do modelo passa de %d caracteres", rotulo, kMaxCabecalho));
    }
    if (absl::StrContains(*texto, "{{")) {
      msg(absl::StrFormat("O %s do modelo é texto fixo, sem variáveis", rotulo));
    }
  }
  const CorpoOficial corpo = OfficialBody(t.content());
  if (!corpo.erro.ok()) msg(std::string(corpo.erro.message()));
  // The limit applies to the numbered body, where a long expression weighs only as much as its
  // "{{1}}".
  if (Utf8Count(corpo.corpo) > kMaxCorpo) {
    msg(absl::StrFormat("O texto do modelo passa de %d caracteres, o limite da Meta", kMaxCorpo));
  }
  const std::string aparado = str::TrimSpace(corpo.corpo);
  if (absl::StartsWith(aparado, "{{") || absl::EndsWith(aparado, "}}")) {
    msg("O texto do modelo não pode começar nem terminar com uma variável (regra da Meta)");
  }
  if (o.buttons_size() > kMaxBotoes) msg("O modelo tem no máximo 3 botões");
  int links = 0;
  for (const auto& b : o.buttons()) {
    const size_t n = Utf8Count(str::TrimSpace(b.text()));
    if (n == 0 || n > kMaxTextoDoBotao) {
      msg(absl::StrFormat("O texto do botão tem de 1 a %d caracteres", kMaxTextoDoBotao));
    }
    if (b.type() == "URL") {
      ++links;
      std::string interno;
      // A link with a variable has no final address yet, so its expression is checked here
      // instead; RenderOfficial compares the rendered address with the approved base.
      if (re2::RE2::PartialMatch(b.url(), Marcador(), &interno)) {
        if (auto st = CheckSimpleExpression(str::TrimSpace(interno)); !st.ok()) {
          msg(std::string(st.message()));
        }
      } else if (!LinkFixo(b.url())) {
        msg(absl::StrFormat(
            "O botão '%s' precisa do link: um endereço (https://...) ou uma variável do tipo de "
            "envio",
            b.text()));
      }
    } else if (b.type() != "QUICK_REPLY") {
      msg(absl::StrFormat("O botão '%s' é de link ou de resposta rápida", b.text()));
    }
  }
  if (links > kMaxBotoesDeLink) msg("O modelo tem no máximo 2 botões de link");
}

const tplpb::WhatsAppOfficial* SendingVersion(const tplpb::MessageTemplate& t) {
  if (!t.has_whatsapp_official()) return nullptr;
  const auto& o = t.whatsapp_official();
  // An earlier approved copy wins over the status, so a template edited and pending again keeps
  // sending with it. The pointer goes into t and must not outlive it.
  if (o.has_approved()) return &o.approved();
  return o.status() == "APPROVED" ? &o : nullptr;
}

std::string OfficialIntegrationID(const tplpb::MessageTemplate& t) {
  if (!t.has_whatsapp_official()) return "";
  const auto& o = t.whatsapp_official();
  // Same preference as SendingVersion, but the account is returned even before approval.
  return o.has_approved() ? o.approved().integration_id() : o.integration_id();
}

absl::StatusOr<std::string> RenderParam(std::string_view expressao, const tpl::Value& dados) {
  auto r = jet::RenderTextQuiet(expressao, dados);
  if (!r.ok()) {
    return grpcutil::ErrorInvalidArgument(
        absl::StrFormat("Erro na variável %s: %s", ToAbsl(expressao), jet::UserError(r.status())));
  }
  // Splitting on white space and joining with one blank turns "Ana", a line break and "Lima" into
  // "Ana Lima"; a value of blanks yields no pieces and becomes "-".
  std::vector<absl::string_view> partes =
      absl::StrSplit(*r, absl::ByAnyChar(" \t\r\n\f\v"), absl::SkipEmpty());
  std::string out = absl::StrJoin(partes, " ");
  return out.empty() ? "-" : out;
}

absl::StatusOr<OfficialMessage> RenderOfficial(const tplpb::MessageTemplate& t,
                                               const tpl::Value& dados) {
  const tplpb::WhatsAppOfficial* v = SendingVersion(t);
  if (v == nullptr) {
    // An unset protobuf submessage reads as its default instance, so the empty status also covers
    // a template without official data.
    const std::string situacao = t.whatsapp_official().status().empty()
                                     ? "não enviado à Meta"
                                     : t.whatsapp_official().status();
    return grpcutil::ErrorFailedPrecondition(
        absl::StrFormat("O modelo '%s' do WhatsApp oficial ainda não foi aprovado pela Meta (%s)",
                        t.name(), situacao));
  }
  OfficialMessage m;
  m.IntegrationID = v->integration_id();
  m.Name = v->name();
  m.Language = v->language();
  // The stored order is the placeholder order: the first expression fills {{1}}. One that cannot
  // be rendered gives up the whole message.
  for (const auto& e : v->body_params()) {
    auto p = RenderParam(e, dados);
    if (!p.ok()) return p.status();
    m.Params.push_back(*std::move(p));
  }
  for (const auto& b : v->buttons()) {
    if (b.type() != "URL" || !re2::RE2::PartialMatch(b.url(), Marcador())) {
      // The empty entry keeps ButtonParams aligned with the buttons, so index 1 is still the
      // second button.
      m.ButtonParams.emplace_back();
      continue;
    }
    auto valor = RenderParam(b.url(), dados);
    if (!valor.ok()) return valor.status();
    // Only the part after the approved base is sent. A missing base, an address outside it or one
    // equal to it, with no tail left, is refused; a base ending in "c/" and an address continuing
    // it with "abc123" give "abc123".
    if (b.url_base().empty() || !absl::StartsWith(*valor, b.url_base()) ||
        valor->size() == b.url_base().size()) {
      return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
          "O link do botão '%s' (%s) não começa pelo endereço aprovado na Meta (%s)", b.text(),
          *valor, b.url_base()));
    }
    m.ButtonParams.push_back(valor->substr(b.url_base().size()));
  }
  return m;
}

}  // namespace dv::msgtemplate
