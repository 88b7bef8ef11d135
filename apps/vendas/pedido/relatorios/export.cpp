/*
 * Builds one CSV or JSON text from the documents a filter selects and returns it Base64-encoded
 * with a file name and content type. Exporta checks the permission, then the format, and only then
 * reads documents. Both formats walk the same ordered listing in pages: CSV turns each listed
 * document straight into a row, while JSON first gathers ids and then reads the documents by id.
 * The callbacks share the growing text and a counter, and a failed read discards both.
 */
#include "apps/vendas/pedido/relatorios/export.h"

#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "apps/grupousuario/permissao.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/relatorios/report.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

namespace dv::pedido::exportacao {
namespace {

std::string Dinheiro(double v) { return absl::StrFormat("%.2f", v); }

// Presence is passed separately because reading an unset protobuf timestamp yields second 0, which
// would print as 01/01/1970 instead of an empty cell.
std::string DataHora(bool presente, const google::protobuf::Timestamp& ts, const char* formato) {
  if (!presente) return "";
  const absl::Time t = absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
  return absl::FormatTime(formato, t, absl::UTCTimeZone());
}

constexpr char kDataHora[] = "%d/%m/%Y %H:%M:%S";
constexpr char kData[] = "%d/%m/%Y";

// Both pointers refer to string literals, so nothing here owns or frees memory.
struct Formato {
  const char* contentType;
  const char* extensao;
};

}  // namespace

std::string EscapeCsv(std::string_view texto) {
  // A comma needs no quotes since the separator is ";", and empty text stays an empty cell.
  if (texto.find_first_of(";\"\n\r") == std::string_view::npos) return std::string(texto);
  return absl::StrCat("\"", absl::StrReplaceAll(std::string(texto), {{"\"", "\"\""}}), "\"");
}

// The order of these 30 names is a contract with LinhaCsv, which fills its cells by position: a
// column added, moved or removed here must change there too.
std::string CabecalhoCsv() {
  return "id;numero;tipo;situacao;valorTotal;valorSubtotal;valorTotalProduto;valorTotalServico;"
         "valorTotalPago;descontoValor;acrescimoValor;comissaoValor;tabelaPreco;pessoa_id;"
         "pessoa_nome;pessoa_cpf_cnpj;vendedor_id;vendedor_nome;dataHoraRegistro;"
         "dataHoraFechamento;previsaoEntrega;dataHoraEntrega;nfeId;nfeNumero;nfeChave;nfeSituacao;"
         "nfceId;nfceNumero;nfceSituacao;obs\n";
}

std::string LinhaCsv(const ::pedido::Pedido& d) {
  // Every text column is escaped: a ";" or a line break typed in any of them
  // would otherwise shift the columns of the spreadsheet.
  const bool cliente = d.has_pessoa();
  // A document without a customer or seller still gets those cells, left empty, so that later
  // columns keep their places. Numbers have no such empty form: an unset one prints as 0 or 0.00.
  const bool vendedor = d.has_vendedor();
  const std::vector<std::string> colunas = {
      EscapeCsv(d.id()),
      absl::StrCat(d.numero()),
      EscapeCsv(d.tipo()),
      EscapeCsv(d.situacao()),
      Dinheiro(d.valortotal()),
      Dinheiro(d.valorsubtotal()),
      Dinheiro(d.valortotalproduto()),
      Dinheiro(d.valortotalservico()),
      Dinheiro(d.valortotalpago()),
      Dinheiro(d.descontovalor()),
      Dinheiro(d.acrescimovalor()),
      Dinheiro(d.comissaovalor()),
      EscapeCsv(d.tabelapreco()),
      cliente ? EscapeCsv(d.pessoa().id()) : "",
      cliente ? EscapeCsv(d.pessoa().nome()) : "",
      cliente ? EscapeCsv(d.pessoa().cpfcnpj()) : "",
      vendedor ? EscapeCsv(d.vendedor().id()) : "",
      vendedor ? EscapeCsv(d.vendedor().nome()) : "",
      DataHora(d.has_datahoraregistro(), d.datahoraregistro(), kDataHora),
      DataHora(d.has_datahorafechamento(), d.datahorafechamento(), kDataHora),
      DataHora(d.has_previsaoentrega(), d.previsaoentrega(), kData),
      DataHora(d.has_datahoraentrega(), d.datahoraentrega(), kDataHora),
      EscapeCsv(d.nfeid()),
      absl::StrCat(d.nfenumero()),
      EscapeCsv(d.nfechave()),
      EscapeCsv(d.nfesituacao()),
      EscapeCsv(d.nfceid()),
      absl::StrCat(d.nfcenumero()),
      EscapeCsv(d.nfcesituacao()),
      EscapeCsv(d.obs()),
  };
  return absl::StrCat(absl::StrJoin(colunas, ";"), "\n");
}

std::string JsonDoRegistro(const ::pedido::Pedido& doc, int nivel) {
  // Accented letters stay as UTF-8, and an invalid byte sequence becomes the replacement
  // character; the default handler would throw and lose the export.
  std::string texto = report::RegistroPorCampos(doc).dump(
      2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Outside strings JSON has no "<", ">" or "&", and a line break only
  // between members: both rewrites are safe on the whole text.
  const std::string recuo(static_cast<size_t>(nivel) * 2, ' ');
  // The first line gets no indent, so the caller places it. With nivel 1, a member line that
  // starts with two spaces ends up with four, and the closing brace with two.
  return absl::StrReplaceAll(
      texto,
      {{"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}, {"\n", absl::StrCat("\n", recuo)}});
}

// Any other type, including the empty one of an export over several types, falls to "pedidos".
std::string EntidadeDoTipo(std::string_view tipo) {
  if (tipo == "os") return "ordens_servico";
  if (tipo == "orc") return "orcamentos";
  return "pedidos";
}

absl::StatusOr<::pedido::ExportOrdersResponse> Exporta(Service& s, const Context& ctx,
                                                       const ::pedido::ExportOrdersRequest& req,
                                                       absl::Time agora, size_t porPagina) {
  // Runs before the format check, so a caller without the permission gets the refusal even when
  // the format is bad too.
  if (auto st = grupousuario::CheckPermissao(s.permissoes.get(), ctx, kPermissaoExportacao);
      !st.ok())
    return st;
  Formato formato;
  const bool json = req.format() == ::exports::EXPORT_FORMAT_JSON;
  if (json) {
    formato = {"application/json", ".json"};
  } else if (req.format() == ::exports::EXPORT_FORMAT_CSV) {
    formato = {"text/csv", ".csv"};
  } else {
    return absl::InvalidArgumentError(absl::StrCat("formato de exportação não suportado: ",
                                                   ::exports::ExportFormat_Name(req.format())));
  }
  ::pedido::ListPedidoRequest lr;
  *lr.mutable_filter() = req.filter();
  if (!req.type().empty()) lr.add_types(req.type());
  // The builder works on the copy inside lr; the request itself is const and stays as received.
  filter::Builder b(lr.mutable_filter());
  // The list's own order (newest first), fixed for equal times so that no
  // document moves between pages.
  if (lr.filter().orderby_size() == 0) b.OrderByDesc("createdAt");
  // Added after an order brought by the request as well, so ties there are also settled by id.
  b.OrderByDesc("id");

  // The opening is written before any read, so a CSV without documents still carries its header.
  std::string arquivo = json ? "[" : CabecalhoCsv();
  // Counts the documents written; it also decides the JSON separators and becomes total_records.
  size_t escritos = 0;
  absl::Status lidos;
  if (!json) {
    // Every CSV column is in the listing without lines and payments: the rows
    // are written as the pages come, and no document is read whole.
    lidos = relatorio::PercorreListados(s, ctx, lr, kLimiteExportacao, porPagina,
                                        [&](const ::pedido::Pedido& d) {
                                          arquivo += LinhaCsv(d);
                                          ++escritos;
                                        });
  } else {
    std::vector<std::string> ids;
    lidos =
        relatorio::PercorreListados(s, ctx, lr, kLimiteExportacao, porPagina,
                                    [&ids](const ::pedido::Pedido& d) { ids.push_back(d.id()); });
    // The second read starts only after a complete id list, and its status replaces the first, so
    // the one check below covers both reads.
    if (lidos.ok())
      lidos = relatorio::LePorIds(
          s, ctx, ids, porPagina, [&](std::vector<::pedido::Pedido>& docs) -> absl::Status {
            for (const auto& d : docs) {
              // The counter runs across pages, so the comma is right at a page boundary too: two
              // documents give "[\n  {...},\n  {...}\n]".
              absl::StrAppend(&arquivo, escritos ? ",\n  " : "\n  ", JsonDoRegistro(d, 1));
              ++escritos;
            }
            return absl::OkStatus();
          });
  }
  // A failure in any page fails the whole export, and no partial file is returned. The status code
  // becomes Unknown; just the message of the cause is kept.
  if (!lidos.ok())
    return absl::UnknownError(
        absl::StrCat("error fetching orders: ", grpcutil::ErrorMessage(lidos)));
  // With no documents the text closes as "[]", without a line break inside.
  if (json) arquivo += escritos ? "\n]" : "]";

  ::pedido::ExportOrdersResponse out;
  auto* e = out.mutable_export_();
  const std::string entidade = EntidadeDoTipo(req.type());
  e->set_file_content(absl::Base64Escape(arquivo));
  // The name uses the business time zone while the CSV cells use UTC, so near midnight the two can
  // show different days.
  e->set_file_name(absl::StrCat(entidade, "_",
                                absl::FormatTime("%Y%m%d_%H%M%S", agora, timezone::BusinessZone()),
                                formato.extensao));
  e->set_content_type(formato.contentType);
  if (req.include_metadata()) {
    auto* m = e->mutable_metadata();
    m->set_version("1.0");
    m->set_entity(entidade);
    m->set_exported_at(absl::FormatTime(absl::RFC3339_sec, agora, timezone::BusinessZone()));
    m->set_total_records(static_cast<int64_t>(escritos));
    m->set_org_id(models::GetOrgFromContext(ctx).id());
  }
  return out;
}

}  // namespace dv::pedido::exportacao
