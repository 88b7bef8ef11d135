#include "apps/dfe/nfe/service.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/observacoes.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/dfe/nfe/validation/passos.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "apps/observability/observability.h"
#include "base/errors.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/checks.h"
#include "validation/validation.h"

namespace dv::nfe {
namespace {

using ::nfe::Nfe;

using types::Agora;

using number::R2;

bool SoDigitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const absl::TimeZone& ZonaSaoPaulo() {
  static const absl::TimeZone z =
      timezone::LoadZone("America/Sao_Paulo").value_or(absl::FixedTimeZone(-3 * 3600));
  return z;
}

// An upper bound that falls in the first hour of its day covers that whole day.
absl::Time LimiteSuperior(const google::protobuf::Timestamp& ts) {
  absl::Time t = absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
  absl::CivilSecond cs = absl::ToCivilSecond(t, ZonaSaoPaulo());
  if (cs.hour() != 0) return t;
  absl::CivilDay dia(cs);
  return absl::FromCivil(dia + 1, ZonaSaoPaulo()) - absl::Nanoseconds(1);
}

filter::ZonedTime EmSaoPaulo(absl::Time t) { return {t, ZonaSaoPaulo()}; }
absl::Time DoTimestamp(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

// The list fields the registries and the totals narrow the notes by.
absl::Status FiltrosDosCadastrosEValores(const ::nfe::ListNfeRequest& req, filter::Builder& b) {
  // The recipient (or supplier) and the product as the registries know
  // them, on the paths the filter panel offers for them.
  if (!str::TrimSpace(req.pessoaid()).empty()) b.Eq("pessoa.id", str::TrimSpace(req.pessoaid()));
  if (!str::TrimSpace(req.produtoid()).empty())
    b.Eq("produtos[*].produtoId", str::TrimSpace(req.produtoid()));
  // The note's totals: each bound counts when above zero, as the report
  // prints it.
  struct Faixa {
    double gte, lte;
    const char* campo;
  };
  const Faixa faixas[] = {{req.totalnotagte(), req.totalnotalte(), "total"},
                          {req.totalicmsgte(), req.totalicmslte(), "valorIcms"},
                          {req.totalipigte(), req.totalipilte(), "valorIpi"},
                          {req.totalpisgte(), req.totalpislte(), "valorPis"},
                          {req.totalcofinsgte(), req.totalcofinslte(), "valorCofins"}};
  for (const Faixa& f : faixas) {
    if (!std::isfinite(f.gte) || !std::isfinite(f.lte)) {
      return absl::InvalidArgumentError(
          absl::StrCat("limite de valor inválido para ", f.campo, ": informe um número"));
    }
    if (f.gte > 0) b.Gte(f.campo, f.gte);
    if (f.lte > 0) b.Lte(f.campo, f.lte);
  }
  // Any item with one of the codes given.
  struct Codigos {
    const google::protobuf::RepeatedPtrField<std::string>* valores;
    const char* campo;
  };
  const Codigos codigos[] = {{&req.cfops(), "produtos[*].cfop"},
                             {&req.cstsicms(), "produtos[*].impostos.icms.cst"},
                             {&req.cstsipi(), "produtos[*].impostos.ipi.cst"},
                             {&req.cstspis(), "produtos[*].impostos.pis.cst"},
                             {&req.cstscofins(), "produtos[*].impostos.cofins.cst"}};
  for (const Codigos& c : codigos) {
    std::vector<std::string> valores;
    for (const std::string& v : *c.valores) {
      std::string t = str::TrimSpace(v);
      if (!t.empty()) valores.push_back(std::move(t));
    }
    if (!valores.empty()) b.InStrings(c.campo, valores);
  }
  return absl::OkStatus();
}

}  // namespace

Service::Service(::nfe::Tipo tipo, NfeServer server, Dao2 dao, Dependencias deps, bool terminal)
    : tipo_(tipo),
      server_(std::move(server)),
      dao_(std::move(dao)),
      deps_(std::move(deps)),
      consultas_(deps_.Cadastros),
      terminal_(terminal) {
  if (tipo_ == ::nfe::TIPO_NFE) nfe_ = this;
  // The tax engine, the fiscal rules and the item inclusion fill their steps.
  passos_.Validate = ValidateDoServico;
  passos_.RequerPagamento = RequerPagamentoGrpc;
  passos_.ChaveValida = [](std::string_view chave) { return dfeutil::ValidaChaveDeAcesso(chave); };
  passos_.DestacaIbsCbs = [](const ::config::Config& c) { return tributacao::DestacaIbsCbs(c); };
  passos_.OperacaoInterestadual = [](const ::nfe::Nfe& n, std::string_view uf) {
    return OperacaoInterestadual(n, uf);
  };
  passos_.LimpaReferenciaInexistenteDosItens = [](::nfe::Nfe& n) {
    LimpaReferenciaInexistenteDosItens(n);
  };
  passos_.NormalizaCompetenciaApuracao = [](std::string_view c) {
    return NormalizaCompetenciaApuracao(c);
  };
  // The service lives where it was built (shared, never moved): the slot
  // may call back into it.
  passos_.AddProdutoNota = [this](const Context& ctx, Nfe& n, std::vector<::nfe::ItemModel> itens) {
    return AddProdutoNota(ctx, n, std::move(itens));
  };
  passos_.SetObsPadraoDfe = [](Nfe& n, const ::config::Config& c) { nfe::SetObsPadraoDfe(n, &c); };
  // The service is held by a shared pointer for its whole life.
  passos_.GeraObservacoesObrigatorias = [this](const Context& ctx, Nfe& n) {
    absl::Status err;
    auto cfg = LeConfig(ctx, &err);
    if (!err.ok()) return err;
    return GeraObservacoesObrigatorias(
        ctx, cfg ? &*cfg : nullptr, n,
        [this](const Context& c, const std::vector<std::string>& ids) {
          return consultas_.FindTributacoesByIds(c, ids);
        });
  };
}

bool Service::ChaveValida(std::string_view chave) const {
  if (passos_.ChaveValida) return passos_.ChaveValida(chave);
  return chave.size() == 44 && SoDigitos(chave);
}

std::optional<::config::Config> Service::LeConfig(const Context& ctx, absl::Status* err) const {
  if (!deps_.Config) return std::nullopt;
  auto cfg = deps_.Config(ctx);
  if (!cfg.ok()) {
    if (err) *err = cfg.status();
    return std::nullopt;
  }
  return *std::move(cfg);
}

void Service::InstalaGanchos() {
  server_.SetOnValidate([this](const Context& ctx, validation::Validation& v, const Nfe& n) {
    return OnValidate(ctx, v, n);
  });
  server_.SetOnBeforeList(
      [this](Context& ctx, ::nfe::ListNfeRequest& r) { return OnBeforeList(ctx, r); });
  server_.SetOnAfterList([this](const Context& ctx, const ::nfe::ListNfeRequest&,
                                const ::nfe::ListNfeResponse& r) { return OnAfterList(ctx, r); });
  server_.SetOnBeforeCreate([this](const Context& ctx, ::nfe::CreateNfeRequest& r)
                                -> absl::StatusOr<std::unique_ptr<::nfe::CreateNfeResponse>> {
    if (auto st = OnBeforeCreate(ctx, r); !st.ok()) return st;
    return std::unique_ptr<::nfe::CreateNfeResponse>();
  });
  server_.SetOnBeforeDelete(
      [this](const Context& ctx, ::nfe::DeleteNfeRequest& r) { return OnBeforeDelete(ctx, r); });
  server_.SetOnOutputParse([this](const Context& ctx, Nfe& n) { OutputParser(ctx, n); });
}

// ---------------------------------------------------------------- hooks

absl::Status Service::OnValidate(const Context& ctx, validation::Validation& v,
                                 const Nfe& nota) const {
  if (models::IsSyncRequest(ctx, deps_.TokenInterno)) return absl::OkStatus();
  std::vector<std::string> antes = v.GetErrors();
  auto cfg = LeConfig(ctx, nullptr);
  std::vector<std::string> novas = passos_.Validate(nota, cfg ? &*cfg : nullptr, false);
  for (const std::string& m : antes) v.AddMessage("%s", {m});
  for (const std::string& m : novas) v.AddMessage("%s", {m});
  return absl::OkStatus();
}

absl::Status Service::OnBeforeList(Context& ctx, ::nfe::ListNfeRequest& req) const {
  ::Filter* f = req.mutable_filter();
  filter::Builder b(f);
  if (f->select_fields_size() == 0) {
    b.AddExcludeFields({"xmlAutorizacao", "xmlCancelamento", "xmlCancelamentoEvento"});
  }
  if (deps_.FiltroTipoPessoa) {
    if (auto st = deps_.FiltroTipoPessoa(ctx, f); !st.ok()) return st;
  }
  if (req.tipos_size() > 0) {
    std::vector<std::string> tipos;
    for (int t : req.tipos()) {
      tipos.push_back(::nfe::Tipo_Name(static_cast<::nfe::Tipo>(t)));
      tipos.emplace_back(CodigoDoTipo(static_cast<::nfe::Tipo>(t)));
    }
    b.InStrings("tipo", tipos);
  }
  const std::string busca = std::string(absl::StripAsciiWhitespace(f->main()));
  if (!busca.empty()) {
    if (validation::IsCpfCnpjValid(busca)) {
      b.Eq("pessoa.cpfCnpj", busca);
    } else if (SoDigitos(busca) && busca.size() == 44) {
      b.Eq("chave", busca);
    } else if (SoDigitos(busca)) {
      bool achou = false;
      if (busca.size() <= 9) {
        ::Filter porNumero;
        filter::Builder(&porNumero).Eq("numero", std::stoi(busca));
        porNumero.set_limit(1);
        auto notas = dao_.crud->List(ctx, porNumero);
        if (!notas.ok()) {
          return absl::InternalError(
              absl::StrCat("falha ao buscar a nota pelo número: ", notas.status().message()));
        }
        achou = !notas->empty();
      }
      if (achou) {
        b.Eq("numero", std::stoi(busca));
      } else {
        b.OrGroup(
            {filter::Eq("produtos[*].codigo", busca), filter::Eq("produtos[*].codigoEan", busca)});
      }
    } else {
      filter::Condition nome = absl::StrContains(busca, "*")
                                   ? filter::Contains("pessoa.nome", busca)
                                   : filter::StartsWith("pessoa.nome", busca);
      b.OrGroup({nome, filter::Contains("produtos[*].produtoNome", busca)});
    }
    // The search text is served by the conditions above only.
    f->clear_main();
  }
  if (req.formaemissao() == "nor" || req.formaemissao() == "cont")
    b.Eq("formaEmissao", req.formaemissao());
  if (req.situacoes_size() > 0) {
    b.InStrings("situacao", {req.situacoes().begin(), req.situacoes().end()});
  }
  if (req.chaves_size() == 1) {
    b.Eq("chave", req.chaves(0));
  } else if (req.chaves_size() > 1) {
    b.InStrings("chave", {req.chaves().begin(), req.chaves().end()});
  }
  if (req.ignorarnotareimpressao()) b.Ne("naturezaOperacao", "REIMPRESSAO DE VENDA");
  if (req.in_nfe_origens_size() > 0) {
    // Any element of the note's list of sources.
    b.InStrings("nfeOrigens[*]", {req.in_nfe_origens().begin(), req.in_nfe_origens().end()});
  }
  if (req.has_datahoraemissaogte())
    b.Gte("dataHoraEmissao", EmSaoPaulo(DoTimestamp(req.datahoraemissaogte())));
  if (req.has_datahoraemissaolte())
    b.Lte("dataHoraEmissao", EmSaoPaulo(LimiteSuperior(req.datahoraemissaolte())));
  if (req.has_entradadatahoraaceiterejeicaogte()) {
    b.Gte("entradaDataHoraAceiteRejeicao",
          EmSaoPaulo(DoTimestamp(req.entradadatahoraaceiterejeicaogte())));
  }
  if (req.has_entradadatahoraaceiterejeicaolte()) {
    b.Lte("entradaDataHoraAceiteRejeicao",
          EmSaoPaulo(LimiteSuperior(req.entradadatahoraaceiterejeicaolte())));
  }
  return FiltrosDosCadastrosEValores(req, b);
}

absl::Status Service::OnAfterList(const Context& ctx, const ::nfe::ListNfeResponse& resp) const {
  // The response is answered as it is; QR codes are filled on output.
  (void)ctx;
  (void)resp;
  return absl::OkStatus();
}

void Service::PreencheQrCodeNfce(const Context& ctx, std::vector<Nfe*> notas) const {
  std::optional<::config::Config> cfg;
  bool lida = false;
  for (Nfe* n : notas) {
    if (n->tipo() != "nfce" || n->situacao() != "AUTORIZADA" || !n->qrcode().empty()) continue;
    if (!lida) {
      absl::Status err;
      cfg = LeConfig(ctx, &err);
      lida = true;
      if (!err.ok()) return;
    }
    if (!cfg) return;
    const auto& nfce = cfg->dfe().nfce_config();
    n->set_qrcode(passos_.NfceQrCodeConsulta(n->chave(), nfce.csc(), nfce.token(),
                                             n->tipo_ambiente() == "h" ? "2" : "1"));
  }
}

absl::Status Service::OnBeforeCreate(const Context& ctx, ::nfe::CreateNfeRequest& req) const {
  if (!req.has_nfe()) return absl::OkStatus();
  Nfe& n = *req.mutable_nfe();
  if (!models::IsSyncRequest(ctx, deps_.TokenInterno)) {
    // A note created through an instance is of that instance's kind unless it says otherwise.
    if (n.tipo().empty()) n.set_tipo(std::string(CodigoDoTipo(tipo_)));
    return MontaNota(ctx, n);
  }
  if (n.tipo() == "nfce" && n.serie() == 0) {
    return absl::FailedPreconditionError(
        "NFC-e do Dorvesta sem série do terminal. Defina a série do terminal em Vendas > Caixas "
        "instalados.");
  }
  if (!(n.tipo() == "nfce" && n.situacao() == "PENDENTE" && n.forma_emissao() == "cont" &&
        n.protocolo().empty())) {
    return absl::FailedPreconditionError(
        "A nota do Dorvesta só é aceita como NFC-e pendente em contingência, para a transmissão "
        "ser feita pelo sistema.");
  }
  n.set_account_id(models::GetOrgFromContext(ctx).id());
  return absl::OkStatus();
}

absl::Status Service::OnBeforeDelete(const Context& ctx, const ::nfe::DeleteNfeRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError("ID da NF não informado");
  auto rec = dao_.crud->Get(ctx, req.id());
  if (!rec.ok()) return rec.status();
  const auto* nota = static_cast<const Nfe*>(rec->get());
  if (nota == nullptr || nota->id().empty())
    return absl::InvalidArgumentError("Nota fiscal não encontrada");
  if (nota->tipo() != "nfeentrada" && nota->situacao() != "DIGITADA" &&
      nota->situacao() != "REJEITADA") {
    return absl::InvalidArgumentError("Somente notas DIGITADAs e REJEITADAs podem ser excluídas!");
  }
  return absl::OkStatus();
}

void Service::OutputParser(const Context& ctx, Nfe& n) const {
  if (!n.chave().empty()) {
    n.set_url_danfe(absl::StrFormat("%s/%s/nfe/danfe?chave=%s", ApiHost(),
                                    models::GetOrgFromContext(ctx).id(), n.chave()));
  }
  n.set_forma_emissao_descricao(std::string(FormaEmissaoDescricao(n.forma_emissao())));
  for (auto& item : *n.mutable_produtos()) {
    item.mutable_posto();
  }
  if (n.tipo() == "nfeentrada" && n.entrada_aplica_calculo_venda_custo()) {
    for (auto& item : *n.mutable_produtos()) {
      if (item.vendaprecoavista() > item.vendaprecoavistaanterior() ||
          item.vendaprecoaprazo() > item.vendaprecoaprazoanterior() ||
          item.vendaprecoatacado() > item.vendaprecoatacadoanterior()) {
        item.set_entrada_alteracao_preco(true);
        n.set_entrada_alteracao_preco(true);
      }
    }
  }
  n.mutable_totais()->mutable_is();
  PreencheQrCodeNfce(ctx, {&n});
}

// ---------------------------------------------------------------- note operations

absl::Status Service::Save(const Context& ctx, Nfe& nota) const {
  if (!nota.id().empty()) return dao_.crud->Update(ctx, nota, {});
  nota.set_id(str::Uuid());
  return dao_.crud->Create(ctx, nota);
}

absl::Status Service::InputParser(const Context& chamador, Nfe& n, bool itens) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/inputParser");
  if (span.Recording()) span.SetAttribute("numeroNf/serie", absl::StrCat(n.numero(), n.serie()));
  if (n.importada()) return absl::OkStatus();
  if (!n.has_created_at() || n.created_at().seconds() <= 0) {
    user::User u = models::GetUserFromContext(ctx);
    n.set_user_id(u.id());
    n.set_user_name(u.name());
    *n.mutable_created_at() = Agora();
  }
  *n.mutable_updated_at() = Agora();
  n.set_obs(str::UpperNoSpaceNoAccent(n.obs()));

  absl::Status err;
  auto cfg = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  if (cfg && !cfg->id().empty()) {
    if (!cfg->has_dfe()) {
      return absl::FailedPreconditionError(
          "Configure a emissão de notas fiscais da empresa antes de emitir");
    }
    const std::string& regime = cfg->dfe().regime_tributario();
    if (regime != "SIMPLES" && regime != "INDIVIDUAL") n.set_ibs_cbs_habilitado(true);
    passos_.SetObsPadraoDfe(n, *cfg);
    if (n.tipo() == "nfce") {
      const auto& c = cfg->dfe().nfce_config();
      if (n.serie() == 0) n.set_serie(c.serie_padrao());
      if (n.tipo_ambiente().empty()) n.set_tipo_ambiente(c.ambiente_padrao() == "p" ? "p" : "h");
      auto* p = n.mutable_pessoa();
      p->clear_ie();
      p->clear_revenda();
      p->clear_isentoie();
    } else {
      const auto& c = cfg->dfe().nfe_config();
      if (n.serie() == 0) n.set_serie(c.serie_padrao());
      if (n.tipo_ambiente().empty()) n.set_tipo_ambiente(c.ambiente_padrao() == "p" ? "p" : "h");
    }
  }
  if (n.finalidade_emissao() == "deb" && n.tipo_nota_debito().size() == 2 &&
      (n.tipo_nota_debito() == "06" || n.tipo_nota_debito() == "07")) {
    n.set_natureza_operacao(n.tipo_nota_debito() == "06"
                                ? "VENDA PARA ENTREGA FUTURA - PAGAMENTO ANTECIPADO"
                                : "REDUCAO DE ESTOQUE");
  } else if (n.natureza_operacao().empty()) {
    n.set_natureza_operacao("VENDA");
  }
  if (n.finalidade_emissao() == "deb") n.set_tipo_operacao("s");
  if (n.finalidade_emissao() == "cred") n.set_tipo_operacao("e");
  passos_.LimpaReferenciaInexistenteDosItens(n);
  if (n.finalidade_emissao().empty()) n.set_finalidade_emissao("nor");
  if (n.transp_mod_frete().empty()) n.set_transp_mod_frete("sem");
  if (n.forma_emissao().empty()) n.set_forma_emissao("nor");
  if (n.situacao().empty()) n.set_situacao("DIGITADA");
  if (n.tipo_operacao().empty()) n.set_tipo_operacao("s");
  n.clear_forma_emissao_descricao();
  if (n.tipo() == "nfce") {
    n.set_tipo_operacao("s");
    n.set_finalidade_emissao("nor");
  }
  InputParsePessoa(*n.mutable_pessoa());
  if (n.has_local_entrega() && !InputParseLocal(*n.mutable_local_entrega()))
    n.clear_local_entrega();
  if (n.has_local_retirada() && !InputParseLocal(*n.mutable_local_retirada()))
    n.clear_local_retirada();
  if (n.has_compra() && !InputParseCompra(*n.mutable_compra())) n.clear_compra();

  // The recipient joins the people registry by its document.
  const auto& p = n.pessoa();
  if (p.id().empty() && !p.nome().empty() && !p.avulso() && !p.cpfcnpj().empty()) {
    auto achada = dao_.FindPessoaByCpfCnpj(ctx, p.cpfcnpj());
    if (!achada.ok()) return achada.status();
    if (achada->has_value()) {
      n.mutable_pessoa()->set_id(**achada);
    } else {
      (void)dao_.CadastraPessoaByNfe(ctx, n);
    }
  }

  for (std::string* s :
       {n.mutable_chave(), n.mutable_protocolo(), n.mutable_protocolo_cancelamento()}) {
    *s = str::OnlyNumbers(*s);
  }
  for (std::string* s : {n.mutable_natureza_operacao(), n.mutable_motivo_cancelamento(),
                         n.mutable_contingencia_motivo()}) {
    *s = str::UpperNoSpaceNoAccent(*s);
  }
  if (!n.transp_nome().empty()) {
    n.set_transp_cpf_cnpj(str::OnlyCpfCnpj(n.transp_cpf_cnpj()));
    n.set_transp_ie(str::OnlyNumbers(n.transp_ie()));
    for (std::string* s :
         {n.mutable_transp_nome(), n.mutable_transp_endereco(), n.mutable_transp_municipio(),
          n.mutable_transp_uf(), n.mutable_transp_veic_uf()}) {
      *s = str::UpperNoSpaceNoAccent(*s);
    }
    std::string placa;
    for (char c : str::UpperNoSpaceNoAccent(n.transp_veic_placa())) {
      if (absl::ascii_isalnum(static_cast<unsigned char>(c))) placa += absl::ascii_toupper(c);
    }
    n.set_transp_veic_placa(placa);
  }
  if (itens) {
    for (auto& item : *n.mutable_produtos()) {
      InputParseProdutoItem(n, item);
      if (item.impostos().ibscbs().competencia_apuracao().size() > 0) {
        item.mutable_impostos()->mutable_ibscbs()->set_competencia_apuracao(
            passos_.NormalizaCompetenciaApuracao(item.impostos().ibscbs().competencia_apuracao()));
      }
    }
    for (auto& r : *n.mutable_referencias()) r.set_chave(str::OnlyNumbers(r.chave()));
    for (auto& pg : *n.mutable_pagamentos()) InputParsePagamento(pg);
    for (auto& d : *n.mutable_duplicatas()) InputParseDuplicata(d);
  }
  return absl::OkStatus();
}

absl::Status Service::MontaNota(const Context& ctx, Nfe& n) const {
  if (auto st = InputParser(ctx, n, false); !st.ok()) return st;
  n.set_account_id(models::GetOrgFromContext(ctx).id());
  absl::Status err;
  auto cfg = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  if (!n.ibs_cbs_habilitado() && cfg) n.set_ibs_cbs_habilitado(passos_.DestacaIbsCbs(*cfg));
  if (n.produtos_size() > 0) {
    std::vector<::nfe::ItemModel> itens(n.produtos().begin(), n.produtos().end());
    n.clear_produtos();
    ZeraTotais(n);
    if (auto st = passos_.AddProdutoNota(ctx, n, std::move(itens)); !st.ok()) return st;
  }
  if (n.pagamentos_size() > 0) {
    std::vector<::nfe::PagamentoModel> pags(n.pagamentos().begin(), n.pagamentos().end());
    n.clear_pagamentos();
    for (auto& p : pags) {
      if (auto st = AddPagamentoNota(ctx, n, std::move(p)); !st.ok()) return st;
    }
  }
  for (auto& d : *n.mutable_duplicatas()) {
    if (d.id().empty()) d.set_id(str::Uuid());
  }
  CobraImpostoPorFora(n);
  for (auto& r : *n.mutable_referencias()) {
    if (r.id().empty()) r.set_id(str::Uuid());
  }
  for (auto& v : *n.mutable_volumes()) {
    if (v.id().empty()) v.set_id(str::Uuid());
  }
  return absl::OkStatus();
}

void Service::CobraImpostoPorFora(Nfe& n) {
  ::nfe::PagamentoModel* escolhido = nullptr;
  for (auto& p : *n.mutable_pagamentos()) {
    if (p.formapagamentocodigo() == "05" || p.formapagamentocodigo() == "15") escolhido = &p;
  }
  double soma = 0;
  for (const auto& d : n.duplicatas()) soma = R2(soma + d.valor());
  const double aberto = R2(n.total() - n.total_pago());
  const double descoberto = R2(n.total() - soma);
  const double imposto = R2(n.valor_icms_st() + n.valor_ipi());
  if (escolhido == nullptr || soma <= 0) return;
  const double valor = std::min({aberto, descoberto, imposto});
  if (valor <= 0) return;
  escolhido->set_valor(R2(escolhido->valor() + valor));
  n.set_total_pago(R2(n.total_pago() + valor));
  double resta = valor;
  for (int i = 0; i < n.duplicatas_size(); ++i) {
    auto* d = n.mutable_duplicatas(i);
    double parte = i + 1 < n.duplicatas_size() ? R2(d->valor() * valor / soma) : resta;
    d->set_valor(R2(d->valor() + parte));
    resta = R2(resta - parte);
  }
}

absl::Status Service::SetDadosParaEnvio(const Context& chamador, Nfe& n) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/setDadosParaEnvio");
  if (span.Recording()) span.SetAttribute("numeroNf/serie", absl::StrCat(n.numero(), n.serie()));
  if (n.tipo() == "nfe" && n.pagamentos_size() == 0 && n.finalidade_emissao() == "nor" &&
      n.tipo_operacao() == "s" && passos_.RequerPagamento(n)) {
    SetPagamentoAutomatico(n);
  }
  const bool contingencia_valida =
      n.has_contingencia_data_hora() && n.contingencia_data_hora().seconds() > 0;
  if (n.tipo() == "nfce" && (n.situacao() == "DIGITADA" || n.situacao() == "PENDENTE") &&
      n.contingencia_motivo().empty() && !contingencia_valida) {
    *n.mutable_data_hora_emissao() = Agora();
    *n.mutable_data_hora_saida() = Agora();
  }
  return passos_.GeraObservacoesObrigatorias(ctx, n);
}

bool Service::DestinatarioContribuinteIcms(const ::nfe::Pessoa& p) const {
  return passos_.IndIEDestFromDocumento(p) == "1";
}

// ---------------------------------------------------------------- numbering

namespace {
std::string ChaveSequencia(std::string_view tipo, std::string_view ambiente, int32_t serie) {
  return absl::StrFormat("%s_%s_%d", tipo, ambiente, serie);
}
absl::Status SemSequencia() {
  return absl::FailedPreconditionError("Numeração de notas indisponível neste ambiente");
}
}  // namespace

absl::StatusOr<int32_t> Service::GenerateNextNumber(const Context& ctx, std::string_view tipo,
                                                    std::string_view ambiente,
                                                    int32_t serie) const {
  if (!deps_.Sequencial) return SemSequencia();
  ::sequencial::GetNextRequest r;
  r.set_id(ChaveSequencia(tipo, ambiente, serie));
  auto resp = deps_.Sequencial->GetNext(ctx, r);
  if (!resp.ok()) return resp.status();
  return static_cast<int32_t>(resp->number());
}

absl::StatusOr<int32_t> Service::GetNextNumber(const Context& chamador, std::string_view tipo,
                                               std::string_view ambiente, int32_t serie) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/GetNextNumber");
  if (span.Recording()) {
    span.SetAttribute("tipo", std::string(tipo));
    span.SetAttribute("ambiente", std::string(ambiente));
    span.SetAttribute("serie", int64_t{serie});
  }
  if (!deps_.Sequencial) return SemSequencia();
  const std::string chave = ChaveSequencia(tipo, ambiente, serie);
  ::sequencial::GetRequest g;
  g.set_id(chave);
  auto achado = deps_.Sequencial->Get(ctx, g);
  if (!achado.ok() && achado.status().code() != absl::StatusCode::kNotFound) return achado.status();
  if (achado.ok() && achado->has_sequencial()) {
    return static_cast<int32_t>(achado->sequencial().current_sequence() + 1);
  }
  ::Filter f;
  filter::Builder(&f)
      .Eq("tipoAmbiente", std::string(ambiente))
      .Eq("serie", serie)
      .Gt("numero", 0)
      .OrderByDesc("numero");
  f.set_limit(1);
  auto notas = dao_.crud->List(ctx, f);
  if (!notas.ok()) return notas.status();
  int64_t atual = 0;
  if (!notas->empty()) atual = static_cast<const Nfe&>(*notas->front()).numero();
  ::sequencial::CreateRequest c;
  auto* s = c.mutable_sequencial();
  s->set_id(chave);
  s->set_current_sequence(atual);
  s->set_description(absl::StrFormat("Tipo: %s, Ambiente: %s, Série: %d", tipo, ambiente, serie));
  auto criado = deps_.Sequencial->Create(ctx, c);
  if (!criado.ok()) return criado.status();
  return static_cast<int32_t>(atual + 1);
}

absl::Status Service::UpdateNextNumber(const Context& chamador, std::string_view tipo,
                                       std::string_view ambiente, int32_t serie,
                                       int32_t numero) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/UpdateNextNumber");
  if (span.Recording()) {
    span.SetAttribute("tipo", std::string(tipo));
    span.SetAttribute("ambiente", std::string(ambiente));
    span.SetAttribute("numeroNf/serie", absl::StrFormat("%d_%d", numero, serie));
  }
  if (!deps_.Sequencial) return SemSequencia();
  ::sequencial::UpdateRequest u;
  u.set_id(ChaveSequencia(tipo, ambiente, serie));
  u.mutable_sequencial()->set_current_sequence(numero);
  auto r = deps_.Sequencial->Update(ctx, u);
  return r.status();
}

void ZeraTotais(::nfe::Nfe& n) {
  n.set_subtotal(0);
  n.set_total(0);
  n.set_valor_icms(0);
  n.set_valor_icms_bc(0);
  n.set_valor_icms_desoneracao(0);
  n.set_valor_icms_st(0);
  n.set_valor_icms_st_bc(0);
  n.set_valor_ipi(0);
  n.set_valor_pis(0);
  n.set_valor_cofins(0);
  n.set_total_icms_credito(0);
  n.set_icms_credito_aliquota(0);
  n.set_valor_icms_intere_fcp(0);
  n.set_valor_icms_intere_destino(0);
  n.set_valor_icms_intere_origem(0);
  n.set_total_tributos(0);
  n.clear_totais();
  n.set_transp_peso_liquido(0);
  n.set_transp_peso_bruto(0);
}

}  // namespace dv::nfe
