/*
 * Prepares notes for printing and returns them as HTML, as a generated file, or as data plus a
 * report template. Danfe lists the notes asked for and passes each one it prints through
 * SetDadosDanfe, which picks the XML to print from, reads it into the note and completes issuer,
 * logo and remarks. An NFC-e is overwritten with what its XML says, while other notes take just
 * two totals from it. The prepared note then goes to DanfceHtml or, as JSON, to the generator or
 * the caller. The changes are made on the listed message in memory; what may be kept is the XML
 * signed for a pending contingency NFC-e.
 */
#include "apps/dfe/nfe/danfe.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/qrcode/imagem.h"
#include "apps/dfe/dfecomponent/xml_decoder.h"
#include "dao/sqlite/json/doc_codec.h"
#include "nlohmann/json.hpp"
#include "timezone/timezone.h"

namespace dv::nfe {

using ::nfe::Nfe;

// Appends the purchase references to the remarks. "Entregar hoje." with order 123 becomes
// "Entregar hoje. PEDIDO: 123". Without references the remarks come back exactly as given, spaces
// included.
std::string ObsComCompra(std::string_view obs, const ::nfe::Compra& compra) {
  std::vector<std::string> partes;
  if (!compra.nota_empenho().empty()) partes.push_back("NOTA DE EMPENHO: " + compra.nota_empenho());
  if (!compra.pedido().empty()) partes.push_back("PEDIDO: " + compra.pedido());
  if (!compra.contrato().empty()) partes.push_back("CONTRATO: " + compra.contrato());
  if (partes.empty()) return std::string(obs);
  const std::string texto = absl::StrJoin(partes, ". ");
  std::string o(obs);
  absl::StripAsciiWhitespace(&o);
  if (o.empty()) return texto;
  // One final period is dropped because the separator adds its own; otherwise the text would show
  // two.
  if (o.back() == '.') o.pop_back();
  return o + ". " + texto;
}

// Folds the list of volumes into the single transport fields of the note. Quantities 2 and 3 with
// gross weights 10.5 and 4.5 give 5 and 15. A note without volumes keeps the transport fields it
// already had.
void AgregaVolumesParaDanfe(Nfe& nota) {
  if (nota.volumes().empty()) return;
  int32_t qtd = 0;
  double liquido = 0, bruto = 0;
  std::vector<std::string> especies, marcas, numeracoes;
  for (const auto& v : nota.volumes()) {
    qtd += v.quantidade();
    liquido += v.pesoliquido();
    bruto += v.pesobruto();
    // Empty texts are skipped so the joined list has no stray commas; repeated ones are kept, so
    // two volumes of the same kind print it twice.
    if (!v.especie().empty()) especies.push_back(v.especie());
    if (!v.marca().empty()) marcas.push_back(v.marca());
    if (!v.numeracaovolumes().empty()) numeracoes.push_back(v.numeracaovolumes());
  }
  nota.set_transp_quantidade(qtd);
  nota.set_transp_peso_liquido(liquido);
  nota.set_transp_peso_bruto(bruto);
  nota.set_transp_especie(absl::StrJoin(especies, ", "));
  nota.set_transp_marca(absl::StrJoin(marcas, ", "));
  nota.set_transp_numeracao_volumes(absl::StrJoin(numeracoes, ", "));
}

namespace {

// Offline: the logo comes only from what the configuration carries; no
// address is fetched.
void LogoDaConfiguracao(const ::config::Config& cfg, ::dfe::Emitente& e) {
  // The address serves only as the sign that a logo is configured. When the image itself is
  // absent, a single space is stored, which makes the field non-empty; without an address the
  // field is left alone.
  if (!cfg.logomarca().url().empty()) {
    e.set_logo_base64(cfg.logomarca().base64().empty() ? " " : cfg.logomarca().base64());
  }
}

}  // namespace

void SetEmitente(const ::config::Config& cfg, Nfe& nota) {
  // An issuer already present is kept whole, never merged with the configuration. For an NFC-e
  // whose XML was read, LeXml has filled it by now, so this does nothing.
  if (nota.has_emitente()) return;
  auto* e = nota.mutable_emitente();
  e->set_razao_social(cfg.nome());
  e->set_nome_fantasia(cfg.nome2());
  e->set_cnpj(cfg.cpf_cnpj());
  e->set_ie(cfg.ie());
  e->set_cep(cfg.end_cep());
  e->set_logradouro(cfg.end_endereco());
  e->set_numero(cfg.end_numero());
  e->set_bairro(cfg.end_bairro());
  e->set_cidade(cfg.end_cidade());
  e->set_codigo_municipio(cfg.end_cidade_codigo());
  e->set_uf(cfg.end_uf());
  e->set_telefone(cfg.telefone());
  e->set_email(cfg.email());
  LogoDaConfiguracao(cfg, *e);
}

::dfe::Emitente EmitenteDoXml(const dfecomponent::Emit& emit) {
  ::dfe::Emitente e;
  // E-mail and logo are not filled here. SetDadosDanfe adds the logo afterwards, because this
  // result replaces the note's stored issuer entirely.
  e.set_razao_social(emit.XNome);
  e.set_nome_fantasia(emit.XFant);
  e.set_cnpj(emit.CNPJ);
  e.set_ie(emit.IE);
  e.set_cep(emit.EnderEmit.CEP);
  e.set_logradouro(emit.EnderEmit.XLgr);
  e.set_numero(emit.EnderEmit.Nro);
  e.set_bairro(emit.EnderEmit.XBairro);
  e.set_cidade(emit.EnderEmit.XMun);
  e.set_codigo_municipio(emit.EnderEmit.CMun);
  e.set_uf(emit.EnderEmit.UF);
  e.set_telefone(emit.EnderEmit.Fone);
  return e;
}

// Splits the access key into groups of four for reading: 44 digits give 11 groups and 10 spaces,
// 54 characters. A last group may be shorter, and an empty key gives an empty text.
std::string ChaveEmGrupos(std::string_view chave) {
  std::string out;
  for (size_t i = 0; i < chave.size(); i += 4) {
    if (!out.empty()) out += ' ';
    out.append(chave.substr(i, 4));
  }
  return out;
}

namespace {

// Whole seconds are rounded down, so the remainder is never negative, as a protobuf Timestamp
// requires: half a second before 1970 becomes seconds -1 and nanos 500000000.
google::protobuf::Timestamp Ts(const types::Time& t) {
  const absl::Time i = t.instant();
  const int64_t s = absl::ToUnixSeconds(i);
  google::protobuf::Timestamp ts;
  ts.set_seconds(s);
  ts.set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(i - absl::FromUnixSeconds(s))));
  return ts;
}

// What a DANFCE prints, read from the note's XML: the XML is the note the
// authority holds (or will hold), so the paper shows its texts and values,
// never those of the stored note where the two differ (homologation's item
// text, a company address synced after the note was signed). The stored note
// still gives what the XML has no place for: the logo, the names of payments
// of the same kind and the card receipts.
void ImpressaoDoXml(const dfecomponent::NFe& x, Nfe& nota, ExtrasDanfce* extras) {
  const auto& i = x.InfNFe;
  // The Id attribute is the access key after the three letters "NFe", which are cut off here. A
  // shorter Id leaves the stored key.
  if (i.Id.size() > 3) nota.set_chave(i.Id.substr(3));
  nota.set_numero(static_cast<int32_t>(i.Ide.NNF));
  nota.set_serie(static_cast<int32_t>(i.Ide.Serie));
  if (!i.Ide.DhEmi.IsZero()) *nota.mutable_data_hora_emissao() = Ts(i.Ide.DhEmi);
  // Any other value, or none, keeps the stored environment; the same goes for the emission form
  // below.
  if (i.Ide.TpAmb == "1") nota.set_tipo_ambiente("p");
  if (i.Ide.TpAmb == "2") nota.set_tipo_ambiente("h");
  if (i.Ide.TpEmis == "9") nota.set_forma_emissao("cont");

  *nota.mutable_emitente() = EmitenteDoXml(i.Emit);

  ::nfe::Pessoa pessoa;
  const auto& d = i.Dest;
  // The recipient is rebuilt from nothing. When the XML names neither CPF nor CNPJ, the empty
  // person replaces the stored one and DanfceHtml prints the consumer as not identified.
  if (!d.CPF.empty() || !d.CNPJ.empty()) {
    pessoa.set_cpfcnpj(d.CNPJ.empty() ? d.CPF : d.CNPJ);
    pessoa.set_nome(d.XNome);
    const auto& ed = d.EnderDest;
    pessoa.set_endendereco(ed.XLgr);
    pessoa.set_endnumero(ed.Nro);
    pessoa.set_endbairro(ed.XBairro);
    pessoa.set_endcidade(ed.XMun);
    pessoa.set_enduf(ed.UF);
    pessoa.set_endcep(ed.CEP);
    pessoa.set_telefone(ed.Fone);
    pessoa.set_email(d.Email);
  }
  *nota.mutable_pessoa() = std::move(pessoa);

  // Items and payments by position: the stored entry is kept only for what
  // the XML does not carry.
  auto* itens = nota.mutable_produtos();
  // The lists are first cut to the length of the XML's and then filled by position. With 3 stored
  // items and 2 in the XML the third is removed; with 1 stored and 2 in the XML the second is
  // added.
  const int nItens = static_cast<int>(i.Det.size());
  while (itens->size() > nItens) itens->RemoveLast();
  for (int k = 0; k < nItens; ++k) {
    auto* item = k < itens->size() ? itens->Mutable(k) : itens->Add();
    const auto& p = i.Det[k].Prod;
    item->set_codigo(p.CProd);
    item->set_produto_nome(p.XProd);
    item->set_quantidade(p.QCom);
    item->set_un(p.UCom);
    item->set_valor_unitario(p.VUnCom);
    item->set_total(p.VProd);
    item->set_obs(i.Det[k].InfAdProd);
  }
  auto* pagamentos = nota.mutable_pagamentos();
  const int nPagamentos = static_cast<int>(i.Pag.DetPag.size());
  while (pagamentos->size() > nPagamentos) pagamentos->RemoveLast();
  for (int k = 0; k < nPagamentos; ++k) {
    const auto& dp = i.Pag.DetPag[k];
    // Must be read before Add below, which makes the list longer.
    const bool guardado = k < pagamentos->size();
    auto* pg = guardado ? pagamentos->Mutable(k) : pagamentos->Add();
    // The stored name survives only if the entry existed, has the same payment code and is not
    // empty; otherwise the standard description of the code is used. The comparison has to come
    // before the code is overwritten.
    if (!guardado || pg->formapagamentocodigo() != dp.TPag.valor ||
        pg->formapagamentonome().empty()) {
      pg->set_formapagamentonome(dfecomponent::Desc(dp.TPag));
    }
    pg->set_formapagamentocodigo(dp.TPag.valor);
    pg->set_valor(dp.VPag);
  }

  const auto& t = i.Total.ICMSTot;
  nota.set_subtotal(t.VProd);
  nota.set_desconto_valor(t.VDesc);
  nota.set_total(t.VNF);
  nota.set_total_tributos(t.VTotTrib);
  // Replaces the stored remarks, which is why SetDadosDanfe appends the purchase references after
  // the XML has been read.
  nota.set_obs(i.InfAdic.InfCpl);
  // These two values have no place in the note, so they travel beside it; a caller that does not
  // need them may pass null.
  if (extras != nullptr) {
    extras->urlChave = x.InfNFeSupl.UrlChave;
    extras->troco = i.Pag.VTroco;
  }
}

// The print's reading of the note's XML through the general decoder: the
// first note of the document (a processed note or a one-note lote) gives the
// QR code and the product and discount totals, an NFC-e every printed value,
// and the protocol of a processed note its number and time.
absl::Status LeXml(std::string_view xml, Nfe& nota, ExtrasDanfce* extras) {
  // Parsed once for both the note and its protocol.
  auto doc = dfeutil::ParseXml(xml);
  if (!doc.ok()) return doc.status();
  dfecomponent::NFe nfe;
  auto st = dfecomponent::DecodeXmlElemento(doc->get(), "NFe", nfe);
  // The stored values stay as they are in that case, and SetDadosDanfe goes on to complete the
  // issuer from the configuration.
  if (absl::IsNotFound(st)) return absl::OkStatus();  // no note in this document (an event)
  if (!st.ok()) return st;
  // Only an NFC-e takes its printed values from the XML. For other kinds the stored note is what
  // gets printed, apart from the two totals at the end.
  if (nota.tipo() == "nfce") {
    nota.set_qrcode(nfe.InfNFeSupl.QrCode);
    ImpressaoDoXml(nfe, nota, extras);
    dfecomponent::ProtNFe protocolo;
    auto p = dfecomponent::DecodeXmlElemento(doc->get(), "protNFe", protocolo);
    // A missing protocol is normal for a note not yet authorised; any other decoding error stops
    // the print.
    if (!p.ok() && !absl::IsNotFound(p)) return p;
    if (p.ok() && !protocolo.InfProt.NProt.empty()) {
      nota.set_protocolo(protocolo.InfProt.NProt);
      if (!protocolo.InfProt.DhRecbto.IsZero()) {
        *nota.mutable_data_hora_autorizacao() = Ts(protocolo.InfProt.DhRecbto);
      }
    } else {
      // A note the authority has not answered has no protocol to print.
      nota.clear_protocolo();
      // Cleared together with the protocol, so that a stored authorisation time cannot appear on a
      // print without one.
      nota.clear_data_hora_autorizacao();
    }
  }
  // Set for every kind of note, from the totals of the first note in the document.
  nota.set_subtotal_produtos(nfe.InfNFe.Total.ICMSTot.VProd);
  nota.set_total_desconto_produtos(nfe.InfNFe.Total.ICMSTot.VDesc);
  return absl::OkStatus();
}

// All three must hold. Such a note must print the same signed XML each time, so XmlDaImpressao
// keeps it; for others the signed XML is used for one print.
bool ContingenciaPendente(const Nfe& nota) {
  return nota.tipo() == "nfce" && nota.situacao() == "PENDENTE" && nota.forma_emissao() == "cont";
}

// The XML a note prints from when it has no authorisation or cancellation
// XML: for a pending contingency NFC-e the one kept for its key, else the one
// signed now and kept before it is printed (when two first prints race, both
// print the one kept first). Any other note is written for the print only.
absl::StatusOr<std::string> XmlDaImpressao(const Context& ctx, const DependenciasDanfe& d,
                                           const ::config::Config& empresa, Nfe& nota) {
  // Both callbacks are needed. If either is not set, even a pending contingency note is signed
  // just for this print and nothing is kept.
  const bool guarda = ContingenciaPendente(nota) && d.xmls.Le && d.xmls.Guarda;
  // Without a key there is nothing to look up. An empty answer means no XML is kept yet, so the
  // note is signed below; a read error stops here, before a second XML could be signed for the
  // same key.
  if (guarda && !nota.chave().empty()) {
    auto guardado = d.xmls.Le(ctx, nota.chave());
    if (!guardado.ok()) return guardado.status();
    if (!guardado->empty()) return guardado;
  }
  // Signed on a copy: the listed note is printed, never stored back.
  Nfe copia = nota;
  // Signing can assign the key on the copy. A note that had none takes it from there, because the
  // key is printed and is part of the file name.
  auto x = GetXmlByModel(ctx, empresa, d.certificado, copia,
                         d.ambientePrograma ? d.ambientePrograma() : "", d.responsavelTecnico,
                         d.certificados);
  if (!x.ok()) return x.status();
  if (nota.chave().empty()) nota.set_chave(copia.chave());
  if (!guarda) return std::move(x->Xml);
  // Stored under the key of the copy, the one the XML was signed with. The text returned by the
  // store is what gets printed, and it may differ from the one just signed.
  return d.xmls.Guarda(ctx, copia.chave(), x->Xml);
}

// Escapes a text for HTML content and quoted attributes. It goes through the input once, so the
// ampersands it writes are not escaped again: a<b & c becomes a&lt;b &amp; c.
std::string H(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Two decimals with a point and no thousands separator: 1234.5 prints as 1234.50.
std::string R(double v) { return absl::StrFormat("%.2f", v); }

}  // namespace

// Completes a listed note for printing, changing it in place. The order matters: the XML is read
// before the issuer is filled from the configuration, and the remarks are joined last. On an error
// the note may already be partly changed, and Danfe then returns without using it.
absl::Status SetDadosDanfe(const Context& ctx, const Service& svc, const DependenciasDanfe& d,
                           Nfe& nota, ExtrasDanfce* extras) {
  svc.OutputParser(ctx, nota);
  AgregaVolumesParaDanfe(nota);
  if (!d.config) return absl::InvalidArgumentError("Configuração da empresa não encontrada");
  auto cfg = d.config(ctx);
  if (!cfg.ok()) return cfg.status();
  // A configuration without an id is treated the same as none at all.
  if (cfg->id().empty())
    return absl::InvalidArgumentError("Configuração da empresa não encontrada");
  std::string xml;
  // A cancelled or authorised note prints from the XML it has stored. Every other status goes
  // through XmlDaImpressao, which may sign a new one.
  if (nota.situacao() == "CANCELADA") {
    xml = nota.xml_cancelamento();
  } else if (nota.situacao() == "AUTORIZADA") {
    xml = nota.xml_autorizacao();
  } else {
    auto x = XmlDaImpressao(ctx, d, *cfg, nota);
    if (!x.ok()) return x.status();
    xml = *std::move(x);
  }
  if (absl::Status s = LeXml(xml, nota, extras); !s.ok()) return s;
  // Has an effect only when the note still has no issuer, for example when its document held no
  // note to read.
  SetEmitente(*cfg, nota);
  // An issuer read from the XML takes the logo of the configuration.
  if (nota.emitente().logo_base64().empty()) LogoDaConfiguracao(*cfg, *nota.mutable_emitente());
  // Has to follow LeXml, which for an NFC-e replaces the remarks; done earlier, the purchase
  // references would be lost.
  nota.set_obs(ObsComCompra(nota.obs(), nota.compra()));
  return absl::OkStatus();
}

namespace {

// Always UTC-3 (-10800 seconds), whatever the machine's zone: 12:00:00 UTC prints as 09:00:00.
// Fractions of a second are dropped.
std::string DataHora(const google::protobuf::Timestamp& t) {
  return absl::FormatTime("%d/%m/%Y %H:%M:%S", absl::FromUnixSeconds(t.seconds()),
                          absl::FixedTimeZone(-10800));
}

}  // namespace

// Writes the whole NFC-e page as one text, top to bottom. It expects a note already completed by
// SetDadosDanfe and reads nothing else. Texts from the note must go through H, since names and
// remarks may hold characters that HTML treats as markup.
absl::StatusOr<std::string> DanfceHtml(const Nfe& n, const ExtrasDanfce& extras) {
  // Made first, so a QR code that cannot be drawn fails before any of the page is built.
  auto png = dfecomponent::QrCodePngBase64(n.qrcode());
  if (!png.ok()) return png.status();
  const auto& e = n.emitente();
  const bool homologacao = n.tipo_ambiente() == "h";
  std::string h =
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>DANFE NFC-E</title>"
      "<style>body{width:12cm;font-family:monospace;font-size:11px;margin:0 1cm 0 .3cm}"
      "table{width:100%;border-collapse:collapse}.c{text-align:center}.r{text-align:right}</"
      "style></head><body>";
  absl::StrAppend(&h, "<div class=\"c\"><b>", H(e.razao_social()), "</b><br>CNPJ: ", H(e.cnpj()),
                  " IE: ", H(e.ie()), "<br>", H(e.logradouro()), ", ", H(e.numero()), " - ",
                  H(e.bairro()), " - ", H(e.cidade()), "/", H(e.uf()), "<br>", H(e.telefone()),
                  "</div>");
  h += "<div class=\"c\"><b>DANFE NFC-E</b><br>Documento Auxiliar da Nota Fiscal Eletrônica para "
       "Consumidor Final"
       "<br>NFC-e não permite aproveitamento de crédito de ICMS</div>";
  if (homologacao)
    h += "<div class=\"c\"><b>EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL</b></div>";
  h += "<table><tr><th>CÓDIGO</th><th>DESCRIÇÃO</th><th>QTD</th><th>UN</th><th>V. "
       "UN</th><th>TOTAL</th></tr>";
  for (const auto& i : n.produtos()) {
    absl::StrAppend(&h, "<tr><td>", H(i.codigo()), "</td><td>", H(i.produto_nome()),
                    i.obs().empty() ? "" : "<br>" + H(i.obs()), "</td><td class=\"r\">",
                    absl::StrFormat("%.3f", i.quantidade()), "</td><td>", H(i.un()),
                    "</td><td class=\"r\">", R(i.valor_unitario()), "</td><td class=\"r\">",
                    R(i.total()), "</td></tr>");
  }
  // Counts the item lines, not the units: two lines with quantities 2 and 3 show 2.
  absl::StrAppend(&h, "</table><div>Qtd. total de itens: ", n.produtos_size(), "</div>");
  // Without a discount the subtotal is left out as well, and just the total is shown.
  if (n.desconto_valor() > 0) {
    absl::StrAppend(&h, "<div>Subtotal ", R(n.subtotal()),
                    "</div><div>Desconto: ", R(n.desconto_valor()), "</div>");
  }
  absl::StrAppend(&h, "<div><b>Total a Pagar : ", R(n.total()), "</b></div>");
  h += "<table><tr><th>FORMA DE PAGAMENTO</th><th class=\"r\">VALOR PAGO</th></tr>";
  for (const auto& p : n.pagamentos()) {
    absl::StrAppend(&h, "<tr><td>", H(p.formapagamentonome()), "</td><td class=\"r\">",
                    R(p.valor()), "</td></tr>");
  }
  h += "</table>";
  // Change is shown only when there is some; the value comes from the XML through extras, as the
  // note has no field for it.
  if (extras.troco > 0) absl::StrAppend(&h, "<div>Troco R$ ", R(extras.troco), "</div>");
  absl::StrAppend(&h, "<div>Tributos (Lei federal 12.741/2012/FONTE IBPT) ", R(n.total_tributos()),
                  "</div><div>", H(n.obs()), "</div>");
  absl::StrAppend(&h, "<div class=\"c\">Consulte pela Chave de Acesso em<br>", H(extras.urlChave),
                  "<br>", H(ChaveEmGrupos(n.chave())), "</div>");
  h += "<div class=\"c\"><b>IDENTIFICAÇÃO DO CONSUMIDOR</b><br>";
  const auto& p = n.pessoa();
  if (p.cpfcnpj().empty()) {
    h += "CONSUMIDOR NÃO IDENTIFICADO";
  } else {
    absl::StrAppend(&h, "CPF/CNPJ: ", H(p.cpfcnpj()), " ", H(p.nome()));
    // The address is written as one block that depends on the street; without a street, the
    // number, district and city are omitted too.
    if (!p.endendereco().empty()) {
      absl::StrAppend(&h, "<br>", H(p.endendereco()), ", ", H(p.endnumero()), " - ",
                      H(p.endbairro()), " - ", H(p.endcidade()), "/", H(p.enduf()));
    }
  }
  h += "</div>";
  absl::StrAppend(&h, "<div class=\"c\">NFC-e nº ", n.numero(), " Série ", n.serie(), " ",
                  n.has_data_hora_emissao() ? DataHora(n.data_hora_emissao()) : "", "</div>");
  // A protocol takes precedence: a contingency note that has since been authorised shows its
  // protocol and not the pending notice. A note with neither prints nothing here.
  if (!n.protocolo().empty()) {
    absl::StrAppend(&h, "<div class=\"c\">Protocolo de Autorização: ", H(n.protocolo()));
    if (n.has_data_hora_autorizacao()) {
      absl::StrAppend(&h, "<br>Data de Autorização: ", DataHora(n.data_hora_autorizacao()));
    }
    h += "</div>";
  } else if (n.forma_emissao() == "cont") {
    h += "<div class=\"c\"><b>EMITIDA EM CONTINGÊNCIA</b><br>Pendente de autorização</div>";
  }
  // The image is embedded in the page as base64, so the page shows it without loading another
  // file.
  absl::StrAppend(&h, "<div class=\"c\"><img alt=\"QR Code\" src=\"data:image/png;base64,", *png,
                  "\"><br>Consulta via leitor de QR Code</div>");
  // Card receipts are preformatted text, so pre keeps their columns and line breaks. They belong
  // to the stored payments, which ImpressaoDoXml updates in place instead of rebuilding.
  for (const auto& pg : n.pagamentos()) {
    if (!pg.comprovantetef().empty())
      absl::StrAppend(&h, "<pre>", H(pg.comprovantetef()), "</pre>");
  }
  if (homologacao) h += "<div class=\"c\">HOMOLOGAÇÃO - SEM VALOR FISCAL</div>";
  h += "</body></html>";
  return h;
}

// Gives the note's JSON plus an "impressao" object with the values that have no field in the note.
absl::StatusOr<std::string> DadosDanfceJson(const Nfe& nota, const ExtrasDanfce& extras) {
  // The store's writer: the library's form, several times faster.
  std::string texto;
  if (auto st = dao::sqlitejson::EncodeJson(nota, &texto); !st.ok()) {
    return absl::InvalidArgumentError(std::string(st.message()));
  }
  nlohmann::ordered_json impressao = {{"urlChave", extras.urlChave},
                                      {"chaveEmGrupos", ChaveEmGrupos(nota.chave())}};
  // The key is absent when there is no change, so a template has to test for it.
  if (extras.troco > 0) impressao["troco"] = extras.troco;
  // The note's own keys stay as its JSON form writes them; one key is added.
  texto.pop_back();
  // The closing brace was removed above, so {"a":1} is now {"a":1 and needs a comma before the new
  // key, while an empty note is just { and must not get one. This relies on the encoder ending its
  // text exactly at the brace.
  if (texto != "{") texto += ',';
  absl::StrAppend(&texto, "\"impressao\":", impressao.dump(), "}");
  // Time conversion runs on the joined text, after the new key is in place.
  return timezone::ConvertTimestamps(timezone::IndentJSON(texto, "", "  "));
}

// The extras reach the JSON of an NFC-e only; other kinds are written as the plain note.
absl::StatusOr<std::string> DadosDaImpressao(const Nfe& nota, const ExtrasDanfce& extras) {
  if (nota.tipo() == "nfce") return DadosDanfceJson(nota, extras);
  return timezone::MarshalJSONWithTimezoneIndent(nota, "", "  ");
}

// Entry point for printing. The notes are handled one after another and the first failure ends the
// request without a partial response, though a contingency XML kept for an earlier note stays
// kept.
absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx, const Service& svc,
                                           const DependenciasDanfe& d,
                                           const ::nfe::DanfeRequest& r) {
  // No ids would list every note.
  if (r.ids().empty()) return absl::InvalidArgumentError("Nenhuma nota fiscal encontrada");
  ::nfe::ListNfeRequest lr;
  // All fields are requested, since the print needs the stored XML, the items and the payments.
  lr.mutable_filter()->add_select_fields("*");
  for (const auto& id : r.ids()) lr.mutable_filter()->add_ids(id);
  auto lista = svc.server().List(ctx, lr);
  if (!lista.ok()) return lista.status();
  if (lista->nfelist().empty()) return absl::InvalidArgumentError("Nenhuma nota fiscal encontrada");
  // Incoming notes are first turned into the model the print expects, and this must happen before
  // SetDadosDanfe reads them.
  if (svc.tipo() == ::nfe::TIPO_NFE_ENTRADA) {
    for (auto& nota : *lista->mutable_nfelist()) {
      auto modelo = NfeEntradaModeloDanfe(ctx, nota);
      if (!modelo.ok()) return modelo.status();
      nota = *std::move(modelo);
    }
  }
  ::nfe::DanfeResponse resp;
  // Report mode returns the data and the template for the caller to render. It handles the first
  // listed note alone, even when several ids were sent.
  if (r.danfe_tipo() == ::nfe::DANFE_TIPO_REPORT) {
    const char* nome = svc.tipo() == ::nfe::TIPO_NFCE ? "danfeNfce" : "danfeNfe";
    // The template is checked before the note is prepared, so a missing one does not cause an XML
    // to be signed and kept.
    if (!d.layout) return absl::InvalidArgumentError("Report não encontrado");
    auto tpl = d.layout(ctx, nome);
    if (!tpl.ok()) return tpl.status();
    if (tpl->empty()) return absl::InvalidArgumentError("Report não encontrado");
    Nfe nota = std::move(*lista->mutable_nfelist(0));
    ExtrasDanfce extras;
    if (absl::Status s = SetDadosDanfe(ctx, svc, d, nota, &extras); !s.ok()) return s;
    auto json = DadosDaImpressao(nota, extras);
    if (!json.ok()) return json.status();
    auto* e = resp.add_danferesponselist();
    e->set_danfe_data(*json);
    e->set_danfe_template(*tpl);
    return resp;
  }
  // Any other kind asked for is a PDF.
  const bool html = r.danfe_tipo() == ::nfe::DANFE_TIPO_HTML;
  // With a generator set, it produces both HTML and PDF, told apart by the extension of the file
  // name it receives.
  if (d.gera) {
    for (Nfe& nota : *lista->mutable_nfelist()) {
      ExtrasDanfce extras;
      if (absl::Status s = SetDadosDanfe(ctx, svc, d, nota, &extras); !s.ok()) return s;
      auto json = DadosDaImpressao(nota, extras);
      if (!json.ok()) return json.status();
      // Built after SetDadosDanfe, which may have just given the note its key.
      const std::string arquivo =
          absl::StrFormat("%s-%s.%s", nota.chave(), nota.tipo(), html ? "html" : "pdf");
      auto gerado = d.gera(ctx, nota.tipo() == "nfce" ? "danfeNfce" : "danfeNfe", *json, arquivo);
      if (!gerado.ok()) return gerado.status();
      auto* e = resp.add_danferesponselist();
      e->set_numero(nota.numero());
      e->set_serie(nota.serie());
      e->set_chave(nota.chave());
      e->set_danfe_data(*std::move(gerado));
      e->set_filename(arquivo);
    }
    return resp;
  }
  // Without a generator the one format that can be made here is the HTML of an NFC-e; everything
  // else is refused before any note is prepared.
  if (!html || svc.tipo() != ::nfe::TIPO_NFCE) {
    return absl::FailedPreconditionError("DANFE em PDF disponível só na nuvem");
  }
  for (Nfe& nota : *lista->mutable_nfelist()) {
    ExtrasDanfce extras;
    if (absl::Status s = SetDadosDanfe(ctx, svc, d, nota, &extras); !s.ok()) return s;
    // Inside this loop html is the finished page and hides the flag of the same name declared
    // above.
    auto html = DanfceHtml(nota, extras);
    if (!html.ok()) return html.status();
    auto* e = resp.add_danferesponselist();
    e->set_numero(nota.numero());
    e->set_serie(nota.serie());
    e->set_chave(nota.chave());
    e->set_danfe_data(*html);
    e->set_filename(absl::StrFormat("%s-%s.html", nota.chave(), nota.tipo()));
  }
  return resp;
}

}  // namespace dv::nfe
