#include "apps/pdv/nfce_local.h"

#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/ligacao.h"
#include "apps/dfe/nfe/service.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/pdv/cadastro_fiscal_local.h"
#include "apps/pdv/relatorios/relatorios_locais.h"
#include "apps/person/person.pb.h"
#include "apps/person/tipos.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/struct.pb.h"

namespace dv::pdv {

absl::StatusOr<nfe::XmlsAssinados> XmlsAssinadosDoTerminal(const Context& ctx,
                                                           std::shared_ptr<db::Sqlite> banco) {
  auto criada = db::ExecutorFor(ctx, *banco)
                    .Exec(
                        "CREATE TABLE IF NOT EXISTS nfce_xml_assinado (chave TEXT PRIMARY KEY, "
                        "xml TEXT NOT NULL, assinado_em TEXT NOT NULL)");
  if (!criada.ok()) return Wrap(criada.status(), "erro ao criar a tabela dos XML assinados");
  nfe::XmlsAssinados x;
  x.Le = [banco](const Context& c, std::string_view chave) -> absl::StatusOr<std::string> {
    auto rows = db::ExecutorFor(c, *banco).QueryAll(
        "SELECT xml FROM nfce_xml_assinado WHERE chave = ?", {std::string(chave)});
    if (!rows.ok()) return Wrap(rows.status(), "falha ao ler o XML assinado da NFC-e");
    if (rows->empty()) return std::string();
    const auto* xml = std::get_if<std::string>(&rows->front().front());
    return xml ? *xml : std::string();
  };
  x.Guarda = [banco, le = x.Le](const Context& c, std::string_view chave,
                                std::string_view xml) -> absl::StatusOr<std::string> {
    auto r = db::ExecutorFor(c, *banco).Exec(
        "INSERT INTO nfce_xml_assinado (chave, xml, assinado_em) VALUES (?, ?, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(chave) DO NOTHING",
        {std::string(chave), std::string(xml)});
    if (!r.ok()) return Wrap(r.status(), "falha ao guardar o XML assinado da NFC-e");
    if (r->rows_affected == 1) return std::string(xml);
    // A print that raced this one may have kept its XML first: that one stays.
    auto guardado = le(c, chave);
    if (!guardado.ok()) return guardado.status();
    if (guardado->empty()) return Error("XML assinado da NFC-e não ficou guardado");
    return guardado;
  };
  return x;
}

const NaoAqui& NotasNaoAquiNoTerminal() {
  static const NaoAqui kNaoAqui = {
      {"pessoaPorId", "o caixa não emite devolução: ela é NF-e, que o terminal não emite"},
      {"criaPessoa", "o caixa não emite devolução: ela é NF-e, que o terminal não emite"},
      {"cadastraDestinatario", "o destinatário digitado no caixa não entra no cadastro de pessoas"},
      {"atualizaProduto", "o catálogo do terminal vem sincronizado da nuvem e só é lido aqui"},
      // The counter's NFC-e go to the cloud as pending contingency notes: what
      // follows the authority's answer happens there.
      {"barramento", "o caixa não fala com a SEFAZ: a autorização chega pela nuvem"},
      {"movimentaEstoque", "a venda do caixa já baixou o estoque; a NFC-e não movimenta"},
      {"sincronizaPessoas", "o destinatário digitado no caixa não entra no cadastro de pessoas"},
      {"ia", "o caixa não explica rejeições: a nota é transmitida pela nuvem"},
      {"saude", "o caixa não consulta a disponibilidade da SEFAZ: emite sempre em contingência"},
      {"rejeicoes", "o caixa não transmite notas, não há rejeição a contar"},
      {"liberacaoVigente", "o caixa não consulta liberações de nota acima do valor máximo"},
      {"registraLiberacoes", "o terminal não tem catálogo de liberações"},
  };
  return kNaoAqui;
}

absl::StatusOr<NfceMontada> MontaNfceDoTerminal(const std::shared_ptr<db::Sqlite>& banco,
                                                const NfceDoTerminal& d) {
  auto store =
      dao::sqlitejson::NewSQLDataBase(banco, nfe::kColecaoNfce, ::nfe::Nfe::default_instance());
  store->option.field_snake_case = true;

  nfe::DependenciasLocais local;
  local.serieDoTerminal = d.serie;
  local.fila = d.fila;
  local.certificado = d.certificado;
  local.responsavelTecnico = d.responsavelTecnico;
  local.ambientePrograma = d.ambientePrograma;
  auto xmls = XmlsAssinadosDoTerminal(Background(), banco);
  if (!xmls.ok()) return xmls.status();
  local.xmls = *std::move(xmls);
  // The DANFCE's report mode asks the terminal's own layouts.
  local.layout = [layouts = std::make_shared<const RelatoriosLocais>()](
                     const Context& c, std::string_view nome) -> absl::StatusOr<std::string> {
    ::report::GetReportRequest r;
    r.set_report_name(std::string(nome));
    auto got = layouts->Get(c, r);
    if (!got.ok()) return got.status();
    if (!got->has_report()) return std::string();
    return got->report().template_();
  };
  // The note's registries are the synced ones: people and products from the
  // device's registries, tax rules, NCM records and categories from the
  // master data.
  nfe::ClientesDaNota c;
  c.config = d.configuracao;
  c.sequencial = d.sequencial;
  c.apiHost = d.apiHost;
  c.tokenInterno = d.tokenInterno;
  if (std::shared_ptr<crud::CrudServer> pessoas = d.cadastros ? d.cadastros->Pessoa : nullptr) {
    c.pessoas = [pessoas](
                    const Context& ctx,
                    const ::person::ListRequest& r) -> absl::StatusOr<::person::ListResponse> {
      auto resp = pessoas->List(ctx, r);
      if (!resp.ok()) return resp.status();
      return static_cast<const ::person::ListResponse&>(**resp);
    };
  }
  if (std::shared_ptr<crud::CrudServer> produtos = d.cadastros ? d.cadastros->Produto : nullptr) {
    c.cadastros.ListaProdutos = [produtos](const Context& ctx,
                                           const ::produto::ListProdutoRequest& r)
        -> absl::StatusOr<::produto::ListProdutoResponse> {
      auto resp = produtos->List(ctx, r);
      if (!resp.ok()) return resp.status();
      return static_cast<const ::produto::ListProdutoResponse&>(**resp);
    };
  }
  if (d.cache) {
    auto fiscal = std::make_shared<CadastroFiscalLocal>(d.cache);
    c.cadastros.ListaTributacoes = [fiscal](const Context& ctx,
                                            const ::tributacao::ListTributacaoRequest& r) {
      return fiscal->ListaTributacoes(ctx, r);
    };
    c.cadastros.ListaNcms = [fiscal](const Context& ctx, const ::ListNcmRequest& r) {
      return fiscal->ListaNcms(ctx, r);
    };
    c.cadastros.ListaCategorias = [fiscal](const Context& ctx, const ::ListCategoriaRequest& r) {
      return fiscal->ListaCategorias(ctx, r);
    };
  }
  auto ligada = nfe::Liga(std::move(c), NotasNaoAquiNoTerminal());
  if (!ligada.ok()) return ligada.status();
  local.deps = std::move(ligada->deps);
  local.dao = std::move(ligada->dao);
  auto svc = nfe::NewServiceLocal(store, std::move(local));
  if (!svc.ok()) return Wrap(svc.status(), "erro ao preparar as NFC-e");
  NfceMontada m;
  m.servico = *svc;
  m.app = nfe::NewLocalServices(*svc);
  m.cliente = std::make_shared<NfceLocal>(*svc);
  return m;
}

absl::StatusOr<::nfe::EmitirNfeResponse> NfceLocal::EmitirNfe(
    const Context& ctx, const ::nfe::EmitirNfeRequest& r) const {
  return svc_->EmitirNfe(ctx, r);
}

absl::StatusOr<::nfe::CreateNfeResponse> NfceLocal::Create(const Context& ctx,
                                                           const ::nfe::CreateNfeRequest& r) const {
  return svc_->service()->server().Create(ctx, r);
}

absl::StatusOr<::nfe::DanfeResponse> NfceLocal::Danfe(const Context& ctx,
                                                      const ::nfe::DanfeRequest& r) const {
  return svc_->Danfe(ctx, r);
}

absl::StatusOr<::nfe::GetNfeResponse> NfceLocal::Get(const Context& ctx,
                                                     const ::nfe::GetNfeRequest& r) const {
  return svc_->service()->server().Get(ctx, r);
}

absl::StatusOr<::nfe::GetDownloadLinkXmlResponse> NfceLocal::GetDownloadLinkXml(
    const Context& ctx, const ::nfe::GetDownloadLinkXmlRequest& r) const {
  return svc_->GetDownloadLinkXml(ctx, r);
}

absl::Status NfceLocal::NaoOferecida(std::string_view operacao) {
  return absl::UnimplementedError(absl::StrFormat("method %s not implemented", operacao));
}

nfe::FilaDeNotas FilaDeNotasDoGerente(sync::Manager* gerente) {
  if (!gerente) return nullptr;
  return
      [gerente](const Context& ctx, const ::nfe::Nfe& nota, std::string_view json) -> absl::Status {
        return gerente->EnqueueNfe(ctx, nota, json);
      };
}

// ---------------------------------------------------------------- numbering

absl::Status AlinhaNumeracaoNfce(const Context& ctx, db::Sqlite& banco,
                                 const LeConfiguracao& configuracao, int32_t serie,
                                 int32_t ultimo) {
  if (serie == 0 || ultimo == 0) return absl::OkStatus();
  if (!configuracao) return Error("configuração da empresa indisponível");
  auto cfg = configuracao(ctx);
  if (!cfg.ok()) return cfg.status();
  std::string ambiente = cfg->dfe().nfce_config().ambiente_padrao();
  if (ambiente.empty()) ambiente = "h";
  const std::string chave = absl::StrFormat("%s_%s_%d", "nfce", ambiente, serie);
  // One statement: alignments and number takings on the one connection stay
  // ordered, and the counter never goes down.
  auto r = db::ExecutorFor(ctx, banco)
               .Exec(
                   "INSERT INTO pdv_sequencial (id, numero) VALUES (?, ?) "
                   "ON CONFLICT(id) DO UPDATE SET numero = max(numero, excluded.numero)",
                   {chave, int64_t{ultimo}});
  return r.status();
}

nfe::SerieDoTerminal SerieDaNota(std::shared_ptr<DeviceState> estado,
                                 std::shared_ptr<db::Sqlite> banco, LeConfiguracao configuracao) {
  return [estado, banco, configuracao](const Context& ctx) -> absl::StatusOr<int32_t> {
    // The session check left only a series the registry vouches for.
    if (const SerieVerificada origem = SerieDoCaixaCliente(ctx); origem.serie != 0) {
      if (auto st = AlinhaNumeracaoNfce(ctx, *banco, configuracao, origem.serie, origem.ultimo);
          !st.ok()) {
        return st;
      }
      return origem.serie;
    }
    return estado ? estado->SerieNfce() : 0;
  };
}

std::function<void(const Context&, int32_t, int32_t)> AoConferirSerieNfce(
    std::shared_ptr<DeviceState> estado, std::shared_ptr<db::Sqlite> banco,
    LeConfiguracao configuracao) {
  return [estado, banco, configuracao](const Context& ctx, int32_t serie, int32_t ultimo) {
    // A 0 from the cloud clears the stored series.
    if (estado) estado->AtualizaSerieNfce(serie);
    if (auto st = AlinhaNumeracaoNfce(ctx, *banco, configuracao, serie, ultimo); !st.ok()) {
      log::Warn("numeração da NFC-e não alinhada com a nuvem; a próxima conferência tenta de novo",
                {log::Err(st)});
    }
  };
}

}  // namespace dv::pdv
