#include "apps/dfe/nfe/danfe.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/qrcode/imagem.h"
#include "apps/dfe/dfecomponent/xml_decoder.h"
#include "timezone/timezone.h"

namespace dv::nfe {

using ::nfe::Nfe;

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
  if (o.back() == '.') o.pop_back();
  return o + ". " + texto;
}

void AgregaVolumesParaDanfe(Nfe& nota) {
  if (nota.volumes().empty()) return;
  int32_t qtd = 0;
  double liquido = 0, bruto = 0;
  std::vector<std::string> especies, marcas, numeracoes;
  for (const auto& v : nota.volumes()) {
    qtd += v.quantidade();
    liquido += v.pesoliquido();
    bruto += v.pesobruto();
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

void SetEmitente(const ::config::Config& cfg, Nfe& nota) {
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
  // Offline: the logo comes only from what the configuration carries; no
  // address is fetched.
  if (!cfg.logomarca().url().empty()) {
    e->set_logo_base64(cfg.logomarca().base64().empty() ? " " : cfg.logomarca().base64());
  }
}

namespace {

// The print's reading of the signed XML through the general decoder: the
// first note of the document (a processed note or a one-note lote) gives the
// QR code and the product and discount totals.
absl::Status LeXml(std::string_view xml, Nfe& nota) {
  dfecomponent::NFe nfe;
  auto st = dfecomponent::DecodeXmlElemento(xml, "NFe", nfe);
  if (absl::IsNotFound(st)) return absl::OkStatus();  // no note in this document (an event)
  if (!st.ok()) return st;
  if (nota.tipo() == "nfce") nota.set_qrcode(nfe.InfNFeSupl.QrCode);
  nota.set_subtotal_produtos(nfe.InfNFe.Total.ICMSTot.VProd);
  nota.set_total_desconto_produtos(nfe.InfNFe.Total.ICMSTot.VDesc);
  return absl::OkStatus();
}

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

std::string R(double v) { return absl::StrFormat("%.2f", v); }

}  // namespace

absl::Status SetDadosDanfe(const Context& ctx, const Service& svc, const DependenciasDanfe& d,
                           Nfe& nota) {
  svc.OutputParser(ctx, nota);
  AgregaVolumesParaDanfe(nota);
  if (!d.config) return absl::InvalidArgumentError("Configuração da empresa não encontrada");
  auto cfg = d.config(ctx);
  if (!cfg.ok()) return cfg.status();
  if (cfg->id().empty())
    return absl::InvalidArgumentError("Configuração da empresa não encontrada");
  std::string xml;
  if (nota.situacao() == "CANCELADA") {
    xml = nota.xml_cancelamento();
  } else if (nota.situacao() == "AUTORIZADA") {
    xml = nota.xml_autorizacao();
  } else {
    // Signed on a copy: the listed note is printed, never stored back.
    Nfe copia = nota;
    auto x = GetXmlByModel(ctx, d.config, copia, d.ambientePrograma ? d.ambientePrograma() : "");
    if (!x.ok()) return x.status();
    xml = std::move(x->Xml);
    if (nota.chave().empty()) nota.set_chave(copia.chave());
  }
  if (absl::Status s = LeXml(xml, nota); !s.ok()) return s;
  SetEmitente(*cfg, nota);
  nota.set_obs(ObsComCompra(nota.obs(), nota.compra()));
  return absl::OkStatus();
}

absl::StatusOr<std::string> DanfceHtml(const Nfe& n) {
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
  absl::StrAppend(&h, "</table><div>Qtd. total de itens: ", n.produtos_size(), "</div>");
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
  absl::StrAppend(&h, "</table><div>Tributos (Lei federal 12.741/2012/FONTE IBPT) ",
                  R(n.total_tributos()), "</div><div>", H(n.obs()), "</div>");
  absl::StrAppend(&h, "<div class=\"c\"><img alt=\"QR Code\" src=\"data:image/png;base64,", *png,
                  "\"><br>Consulta via leitor de QR Code<br>CHAVE DE ACESSO<br>", H(n.chave()),
                  "<br>Protocolo de Autorização: ", H(n.protocolo()), "</div>");
  if (n.forma_emissao() == "cont") h += "<div class=\"c\"><b>EMITIDA EM CONTINGÊNCIA</b></div>";
  std::string emissao;
  if (n.has_data_hora_emissao()) {
    emissao = absl::FormatTime("%d/%m/%Y %H:%M:%S",
                               absl::FromUnixSeconds(n.data_hora_emissao().seconds()),
                               absl::FixedTimeZone(-10800));
  }
  absl::StrAppend(&h, "<div class=\"c\">Número: ", n.numero(), " Série: ", n.serie(),
                  " Emissão: ", emissao, "</div>");
  h += "<div class=\"c\"><b>IDENTIFICAÇÃO DO CONSUMIDOR</b><br>";
  const auto& p = n.pessoa();
  if (p.cpfcnpj().empty()) {
    h += "Nao identificado";
  } else {
    absl::StrAppend(&h, "CPF/CNPJ: ", H(p.cpfcnpj()), " ", H(p.nome()));
  }
  h += "</div>";
  for (const auto& pg : n.pagamentos()) {
    if (!pg.comprovantetef().empty())
      absl::StrAppend(&h, "<pre>", H(pg.comprovantetef()), "</pre>");
  }
  if (homologacao) h += "<div class=\"c\">HOMOLOGAÇÃO - SEM VALOR FISCAL</div>";
  h += "</body></html>";
  return h;
}

absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx, const Service& svc,
                                           const DependenciasDanfe& d,
                                           const ::nfe::DanfeRequest& r) {
  // No ids would list every note.
  if (r.ids().empty()) return absl::InvalidArgumentError("Nenhuma nota fiscal encontrada");
  ::nfe::ListNfeRequest lr;
  lr.mutable_filter()->add_select_fields("*");
  for (const auto& id : r.ids()) lr.mutable_filter()->add_ids(id);
  auto lista = svc.server().List(ctx, lr);
  if (!lista.ok()) return lista.status();
  if (lista->nfelist().empty()) return absl::InvalidArgumentError("Nenhuma nota fiscal encontrada");
  if (svc.tipo() == ::nfe::TIPO_NFE_ENTRADA) {
    for (auto& nota : *lista->mutable_nfelist()) {
      auto modelo = NfeEntradaModeloDanfe(ctx, nota);
      if (!modelo.ok()) return modelo.status();
      nota = *std::move(modelo);
    }
  }
  ::nfe::DanfeResponse resp;
  if (r.danfe_tipo() == ::nfe::DANFE_TIPO_REPORT) {
    const char* nome = svc.tipo() == ::nfe::TIPO_NFCE ? "danfeNfce" : "danfeNfe";
    if (!d.layout) return absl::InvalidArgumentError("Report não encontrado");
    auto tpl = d.layout(ctx, nome);
    if (!tpl.ok()) return tpl.status();
    if (tpl->empty()) return absl::InvalidArgumentError("Report não encontrado");
    Nfe nota = lista->nfelist(0);
    if (absl::Status s = SetDadosDanfe(ctx, svc, d, nota); !s.ok()) return s;
    auto json = timezone::MarshalJSONWithTimezoneIndent(nota, "", "  ");
    if (!json.ok()) return json.status();
    auto* e = resp.add_danferesponselist();
    e->set_danfe_data(*json);
    e->set_danfe_template(*tpl);
    return resp;
  }
  if (r.danfe_tipo() != ::nfe::DANFE_TIPO_HTML || svc.tipo() != ::nfe::TIPO_NFCE) {
    return absl::FailedPreconditionError("DANFE em PDF disponível só na nuvem");
  }
  for (Nfe nota : lista->nfelist()) {
    if (absl::Status s = SetDadosDanfe(ctx, svc, d, nota); !s.ok()) return s;
    auto html = DanfceHtml(nota);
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
