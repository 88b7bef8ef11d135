// The instance's registration, its reads and writes, and the imports: by
// XML text, by access key and of the manifested notes.
#include "apps/dfe/nfeentrada/entrada.h"

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "api/member_handler.h"
#include "apps/dfe/dfecomponent/dfeutil/conferencia.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/dfe/nfe/xml_para_nota.h"
#include "apps/dfe/nfeentrada/custos.h"
#include "apps/dfe/nfeentrada/fatores.h"
#include "apps/dfe/nfeentrada/naturezas.h"
#include "apps/dfe/nfeentrada/vinculos.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/crud.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::nfeentrada {

using ::nfe::Nfe;

std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

ServicoEntrada::ServicoEntrada(std::shared_ptr<nfe::Service> svc, DependenciasEntrada d)
    : svc_(std::move(svc)), d_(std::move(d)), travas_(std::make_shared<nfe::TravasDeChave>()) {
  // The item update of these notes turns CFOPs by the company's own rows too.
  if (svc_ != nullptr) {
    svc_->passos().CfopsEntrada = d_.cfops;
    InstalaGanchosDoAceite();
  }
}

absl::StatusOr<::config::Config> ServicoEntrada::Config(const Context& ctx) const {
  if (!d_.config)
    return absl::FailedPreconditionError("configuração da empresa não iniciada neste dispositivo");
  return d_.config(ctx);
}

const nfe::ClientesDeCadastro& ServicoEntrada::Cadastros() const {
  return svc_->consultas().clientes();
}

FontesDeCusto ServicoEntrada::FontesDoCusto() const {
  FontesDeCusto f;
  f.cadastros = &Cadastros();
  f.dadosFiscais = [svc = svc_.get()](const Context& ctx, const Nfe& nota,
                                      const std::vector<::produto::Produto>& produtos) {
    return svc->GetDadosFiscais(ctx, nota, produtos, /*aceitaSemNcm=*/true);
  };
  return f;
}

absl::StatusOr<dfecomponent::ClienteDfe> ServicoEntrada::Componente(
    const Context& ctx, const ::config::Config& cfg, std::string_view ambiente) const {
  if (!d_.sefaz)
    return absl::FailedPreconditionError("serviço da SEFAZ não iniciado neste dispositivo");
  return nfe::CarregaComponent(ctx, cfg, d_.certificado, ambiente, d_.sefaz->ambiente, nullptr,
                               *d_.sefaz);
}

absl::StatusOr<std::vector<Nfe>> ServicoEntrada::NotasDaChave(const Context& ctx,
                                                              std::string_view chave) const {
  ::Filter f;
  filter::Builder(&f).Eq("chave", std::string(chave)).OrderByDesc("id");
  f.set_limit(50);
  return Lista(ctx, f);
}

absl::StatusOr<std::vector<Nfe>> ServicoEntrada::Lista(const Context& ctx,
                                                       const ::Filter& f) const {
  auto r = svc_->dao().crud->List(ctx, f);
  if (!r.ok()) return r.status();
  std::vector<Nfe> out;
  for (const auto& m : *r) out.push_back(static_cast<const Nfe&>(*m));
  return out;
}

absl::StatusOr<std::vector<Nfe>> ServicoEntrada::AceitasDoFornecedor(
    const Context& ctx, std::string_view cpfCnpj) const {
  ::Filter f;
  filter::Builder(&f)
      .Eq("pessoa.cpfCnpj", std::string(cpfCnpj))
      .Eq("situacao", std::string(kAceita))
      .OrderByDesc("entradaDataHoraAceiteRejeicao");
  f.set_limit(50);
  return Lista(ctx, f);
}

absl::StatusOr<Nfe> ServicoEntrada::LeNota(const Context& ctx, std::string_view id) const {
  if (id.empty()) return absl::InvalidArgumentError("Informe o id do registro para consultar");
  auto r = svc_->dao().crud->Get(ctx, id);
  if (!r.ok()) {
    if (Is(r.status(), dao::ErrRecordNotFound))
      return absl::NotFoundError("Registro não encontrado");
    return r.status();
  }
  if (*r == nullptr) return absl::NotFoundError("Registro não encontrado");
  return static_cast<const Nfe&>(**r);
}

absl::Status ServicoEntrada::Grava(const Context& ctx, const Nfe& nota, bool novo) const {
  auto r = svc_->dao().crud->Save(ctx, novo, {&nota});
  return r.ok() ? absl::OkStatus() : r.status();
}

// ------------------------------------------------------------ registration

absl::Status ServicoEntrada::Register(api::MethodTable& table, api::Mux& mux) const {
  auto nome = [](std::string_view op) {
    return absl::StrCat("/", kNfeEntradaService, "/", ToAbsl(op));
  };
  if (auto st = svc_->server().generic().Register(table); !st.ok()) return st;
  const nfe::Service* notas = svc_.get();
#define DV_NOTA_OP(Op) \
  if (auto st = api::HandleMember(table, nome(#Op), notas, &nfe::Service::Op); !st.ok()) return st;
  DV_NOTA_OP(AddProduto)
  DV_NOTA_OP(UpdateProduto)
  DV_NOTA_OP(DeleteProduto)
  DV_NOTA_OP(AddDuplicata)
  DV_NOTA_OP(UpdateDuplicata)
  DV_NOTA_OP(DeleteDuplicata)
  DV_NOTA_OP(GerarDevolucaoNfe)
  DV_NOTA_OP(CorrecaoMovimentacao)
#undef DV_NOTA_OP
#define DV_ENTRADA_OP(Op) \
  if (auto st = api::HandleMember(table, nome(#Op), this, &ServicoEntrada::Op); !st.ok()) return st;
  DV_ENTRADA_OP(NfeEntradaImportaPelaChave)
  DV_ENTRADA_OP(NfeEntradaConsultaNota)
  DV_ENTRADA_OP(NfeEntradaConsultaSituacao)
  DV_ENTRADA_OP(NfeEntradaImportaXmlString)
  DV_ENTRADA_OP(NfeEntradaConfirmarOperacao)
  DV_ENTRADA_OP(NfeEntradaCienciaOperacao)
  DV_ENTRADA_OP(NfeEntradaDesconhecimentoOperacao)
  DV_ENTRADA_OP(NfeEntradaOperacaoNaoRealizada)
  DV_ENTRADA_OP(NfeEntradaImportaImagem)
  DV_ENTRADA_OP(NfeEntradaVinculaIa)
  DV_ENTRADA_OP(NfeEntradaSugerePrecosIa)
  DV_ENTRADA_OP(NfeEntradaAceitar)
  DV_ENTRADA_OP(NfeEntradaDesfazAceite)
  DV_ENTRADA_OP(NfeEntradaRejeitar)
#undef DV_ENTRADA_OP
  // The deletion replaces the CRUD server's own entry (see Exclui).
  if (auto st = api::HandleMember(table, nome("Delete"), this, &ServicoEntrada::Exclui); !st.ok())
    return st;
  if (auto st = api::RegisterUnimplemented(table, kNfeEntradaService); !st.ok()) return st;
  return mux.RegisterService(table, kNfeEntradaService);
}

// ------------------------------------------------------------------ XML

namespace {

// The supplier from the issuer group.
void PessoaDoEmitente(const dfecomponent::Emit& e, ::nfe::Pessoa& p) {
  p.set_nome(e.XNome);
  p.set_nome2(e.XFant);
  p.set_cpfcnpj(e.CNPJ.empty() ? e.CPF : e.CNPJ);
  p.set_ie(e.IE);
  p.set_endendereco(e.EnderEmit.XLgr);
  p.set_endnumero(e.EnderEmit.Nro);
  p.set_endbairro(e.EnderEmit.XBairro);
  p.set_endcidade(e.EnderEmit.XMun);
  p.set_endcidadecod(e.EnderEmit.CMun);
  p.set_enduf(e.EnderEmit.UF);
  p.set_endcep(e.EnderEmit.CEP);
  p.set_telefone(e.EnderEmit.Fone);
}

constexpr std::string_view kXmlNaoReconhecido = "XML nao reconhecido corretamente";

}  // namespace

absl::StatusOr<::nfe::NfeEntradaImportaXmlStringResponse>
ServicoEntrada::NfeEntradaImportaXmlString(
    const Context& ctx, const ::nfe::NfeEntradaImportaXmlStringRequest& r) const {
  // The text is read without DTD, entities or network; a document type
  // declaration has no place in a processed note. A text that is not a
  // note is the caller's mistake, not the service's.
  if (Contem(r.xmlstring(), "<!DOCTYPE") || Contem(r.xmlstring(), "<!ENTITY"))
    return absl::InvalidArgumentError(std::string(kXmlNaoReconhecido));
  auto proc = dfecomponent::CarregaXml(r.xmlstring());
  // The note is read from the very nfeProc text whose signature is checked
  // (a download answer's wrapper is cut away first).
  if (proc.ok() && proc->NFe.Xml != r.xmlstring()) proc = dfecomponent::CarregaXml(proc->NFe.Xml);
  if (!proc.ok()) return absl::InvalidArgumentError(std::string(kXmlNaoReconhecido));
  const std::string chave = proc->NFe.InfNFe.Ide.ChNFe;
  if (chave.size() != 44) return absl::InvalidArgumentError(std::string(kXmlNaoReconhecido));
  // A note is worth its issuer's signature, made with a certificate of a
  // trusted authority, and the authority's protocol: an edited, unsigned,
  // self-signed or unauthorised text moves no stock and no money.
  auto conferida = dfeutil::ConfereNotaAutorizada(proc->NFe.Xml, d_.autoridades.get());
  if (!conferida.ok()) return conferida.status();
  if (conferida->chave != chave) return absl::InvalidArgumentError(std::string(kXmlNaoReconhecido));
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  // Only a note issued to the company is its incoming note.
  const auto& dest = proc->NFe.InfNFe.Dest;
  const std::string destinatario = SoDigitos(dest.CNPJ.empty() ? dest.CPF : dest.CNPJ);
  if (destinatario != SoDigitos(cfg->cpf_cnpj()))
    return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(575, ""));
  Nfe nota = nfe::NfeProcToNfe(ctx, *proc);
  PessoaDoEmitente(proc->NFe.InfNFe.Emit, *nota.mutable_pessoa());
  // The supplier's delivery place is where the company picks the goods up
  // from its point of view, and the other way round.
  std::optional<::nfe::Local> entrega, retirada;
  if (nota.has_local_entrega()) entrega = nota.local_entrega();
  if (nota.has_local_retirada()) retirada = nota.local_retirada();
  nota.clear_local_entrega();
  nota.clear_local_retirada();
  if (entrega) *nota.mutable_local_retirada() = *entrega;
  if (retirada) *nota.mutable_local_entrega() = *retirada;
  nota.clear_natureza_operacao();
  nota.set_xml_autorizacao(r.xmlstring());
  auto gravada = GravaEntradaImportada(ctx, std::move(nota), chave,
                                       proc->NFe.InfNFe.Emit.EnderEmit.UF, dest.EnderDest.UF);
  if (!gravada.ok()) return gravada.status();
  ::nfe::NfeEntradaImportaXmlStringResponse out;
  *out.mutable_nfe() = *std::move(gravada);
  return out;
}

namespace {

// A stored note of the key that an import may not replace: every
// situation but pending, manifested and out of the deadline.
bool Substituivel(std::string_view situacao) {
  return situacao == kPendente || situacao == kManifestada || situacao == kForaDoPrazo;
}

absl::Status JaCadastrada(std::string_view chave, std::string_view situacao) {
  return absl::InvalidArgumentError(absl::StrFormat(
      "Já existe uma NF-e cadastrada com a chave '%s' e a mesma está '%s'.", chave, situacao));
}

}  // namespace

absl::StatusOr<Nfe> ServicoEntrada::GravaEntradaImportada(const Context& ctx, Nfe nota,
                                                          std::string_view chave,
                                                          std::string_view ufEmitente,
                                                          std::string_view ufDestinatario) const {
  std::optional<Nfe> gravadaAgora;
  auto sob = travas_->Sob(ctx, svc_->dao().crud.get(), chave, [&]() -> absl::Status {
    auto existentes = NotasDaChave(ctx, chave);
    if (!existentes.ok()) return existentes.status();
    if (!existentes->empty() && !existentes->front().id().empty()) {
      const Nfe& gravada = existentes->front();
      if (!Substituivel(gravada.situacao())) return JaCadastrada(chave, gravada.situacao());
      nota.set_id(gravada.id());
    }
    auto cfg = Config(ctx);
    if (!cfg.ok()) return cfg.status();
    auto tabela = nfe::ConversoesCfop(ctx, d_.cfops);
    if (!tabela.ok()) return tabela.status();
    nota.set_situacao(std::string(kPendente));
    nota.set_tipo_operacao("e");
    nota.set_tipo("nfeentrada");
    nota.set_importada(true);
    nota.set_chave(std::string(chave));
    if (cfg->has_dfe() && cfg->dfe().has_nfe_config())
      nota.set_entrada_aplica_calculo_venda_custo(cfg->dfe().nfe_config().auto_atualiza_preco());
    const std::string& regime = cfg->dfe().regime_tributario();
    const bool simples = regime == "SIMPLES" || regime == "INDIVIDUAL";
    for (auto& item : *nota.mutable_produtos()) {
      nfe::InputParseProdutoItem(nota, item);
      item.set_cfop(nfe::ConverteCfopGrpc(&*tabela, item.cfop(), ufEmitente, ufDestinatario, "e"));
      nfe::AplicaSituacaoIcmsDoCfop(&*tabela, item, "e", simples);
    }
    // The item pipeline: links to products, natures, conversion factors
    // (the supplier's history, then the tax unit), then costs and prices.
    // The history is listed once for all of them.
    std::optional<absl::StatusOr<std::vector<Nfe>>> historico;
    ListaAceitasDoFornecedor aceitas =
        [&](const Context& c, std::string_view doc) -> absl::StatusOr<std::vector<Nfe>> {
      if (!historico) historico = AceitasDoFornecedor(c, doc);
      return *historico;
    };
    NfeEntradaVinculaProdutos(ctx, Cadastros(), aceitas, nota);
    NfeEntradaDefineNaturezaItens(ctx, *tabela, aceitas, nota);
    std::vector<int> todos(nota.produtos_size());
    for (int i = 0; i < nota.produtos_size(); ++i) todos[i] = i;
    NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(ctx, aceitas, nota, todos);
    DefineConversaoFatorPelaUnidadeTributavel(nota, todos);
    NfeEntradaCalculaCustosLucro(ctx, FontesDoCusto(), &*cfg, nota);
    nfe::InputParsePessoa(*nota.mutable_pessoa());
    const bool novo = nota.id().empty();
    if (novo) nota.set_id(str::Uuid());
    auto st = Grava(ctx, nota, novo);
    if (novo && (Is(st, dao::ErrRecordExists) || Is(st, dao::ErrViolationUniqKey) ||
                 Is(st, dao::ErrDuplicateKey))) {
      // Another process stored the key first: its note is replaced, on the
      // terms a note found above is.
      auto outra = NotasDaChave(ctx, chave);
      if (outra.ok() && !outra->empty()) {
        if (!Substituivel(outra->front().situacao()))
          return JaCadastrada(chave, outra->front().situacao());
        nota.set_id(outra->front().id());
        st = Grava(ctx, nota, false);
      }
    }
    if (!st.ok()) return absl::InternalError(std::string(st.message()));
    gravadaAgora = std::move(nota);
    return absl::OkStatus();
  });
  if (!sob.ok()) return sob;
  return *std::move(gravadaAgora);
}

// ------------------------------------------------------------------ by key

absl::StatusOr<::nfe::NfeEntradaImportaPelaChaveResponse>
ServicoEntrada::NfeEntradaImportaPelaChave(
    const Context& ctx, const ::nfe::NfeEntradaImportaPelaChaveRequest& r) const {
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  const std::string ambiente = cfg->dfe().nfe_config().ambiente_padrao() == "h" ? "h" : "p";
  auto cliente = Componente(ctx, *cfg, ambiente);
  if (!cliente.ok()) return cliente.status();
  const std::string chave = SoDigitos(r.chave());
  auto existentes = NotasDaChave(ctx, chave);
  if (!existentes.ok()) return existentes.status();
  if (!existentes->empty() && existentes->front().situacao() == kForaDoPrazo) {
    return absl::FailedPreconditionError(
        "Essa nota está com situação FORA DO PRAZO. O prazo de 10 dias para ciência da operação "
        "já expirou e não é possível importar essa nota.");
  }
  ResultadoEvento ciencia = EnviaEvento(ctx, *cfg, *cliente, "210210", chave);
  if (!ciencia.status.ok()) return ciencia.status;
  if (ciencia.cstat() == 596) {
    (void)RegistraEventoSefaz(ctx, chave, kForaDoPrazo, ciencia.ret);
    return absl::FailedPreconditionError(
        "Essa nota está fora do prazo de 10 dias para ciência da operação. A situação da nota foi "
        "alterada para FORA DO PRAZO.");
  }
  dfecomponent::NfeDistDFeInteresseResult dist;
  if (auto st = dfecomponent::NFeDownload(*cliente, cfg->cpf_cnpj(), chave, dist); !st.ok()) {
    if (Contem(st, kErroComunicacao)) {
      return absl::InvalidArgumentError(
          "SEFAZ fora do ar ao tentar fazer download das notas, tente novamente mais tarde.");
    }
    return absl::InternalError(std::string(st.message()));
  }
  const auto& ret = dist.RetDistDFeInt;
  switch (ret.CStat) {
    case 137:
      return absl::InvalidArgumentError(
          "O Sefaz retornou \"Nenhum Documento Lozalizado\", tente novamente dentro de alguns "
          "instantes, as vezes o SEFAZ demora uns minutos para disponibilizar a nota ");
    case 138:
      for (const auto& doc : ret.LoteDistDFeInt.DocZip) {
        if (!doc.ResNFe.ChNFe.empty()) {
          ResultadoEvento c = EnviaEvento(ctx, *cfg, *cliente, "210210", doc.ResNFe.ChNFe);
          if (!c.status.ok()) return c.status;
          if (c.cstat() == 596)
            (void)RegistraEventoSefaz(ctx, doc.ResNFe.ChNFe, kForaDoPrazo, c.ret);
          continue;
        }
        if (Contem(doc.Xml, "<nfeProc ")) {
          ::nfe::NfeEntradaImportaXmlStringRequest x;
          x.set_xmlstring(doc.Xml);
          auto importada = NfeEntradaImportaXmlString(ctx, x);
          if (!importada.ok()) return importada.status();
          ::nfe::NfeEntradaImportaPelaChaveResponse out;
          *out.mutable_nfe() = importada->nfe();
          return out;
        }
      }
      return absl::FailedPreconditionError(
          "O SEFAZ ainda não liberou o XML completo dessa nota. Tente novamente em alguns "
          "minutos.");
    case 618:
      return absl::InvalidArgumentError("A chave que tentou importar, não é uma nota fiscal");
    default:
      return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(ret.CStat, ret.XMotivo));
  }
}

// ------------------------------------------------------ manifested notes

std::pair<std::vector<Nfe>, absl::Status> ServicoEntrada::NfeEntradaImportaNotasManifestadas(
    const Context& ctx) const {
  ::Filter f;
  filter::Builder(&f).Eq("situacao", std::string(kManifestada)).OrderByDesc("id");
  f.set_limit(1000);
  auto r = svc_->dao().crud->List(ctx, f);
  if (!r.ok()) return {{}, r.status()};
  std::vector<Nfe> manifestadas;
  for (const auto& m : *r) {
    if (manifestadas.size() == 20) break;
    manifestadas.push_back(static_cast<const Nfe&>(*m));
  }
  std::mutex mu;
  std::vector<Nfe> importadas;
  absl::Status falha;
  std::vector<std::thread> tarefas;
  tarefas.reserve(manifestadas.size());
  for (auto& nota : manifestadas) {
    tarefas.emplace_back([&, nota]() mutable {
      ::nfe::NfeEntradaImportaPelaChaveRequest req;
      req.set_chave(nota.chave());
      auto res = NfeEntradaImportaPelaChave(ctx, req);
      std::lock_guard l(mu);
      if (res.ok()) {
        importadas.push_back(res->nfe());
        return;
      }
      const std::string texto(res.status().message());
      if (Contem(texto, "a NF-e nao esta mais disponivel para download")) {
        nota.set_situacao(std::string(kIndisponivelSefaz));
        falha = Grava(ctx, nota, false);
        if (!falha.ok())
          log::Error("erro ao gravar nfe em NfeEntradaImportaNotasManifestadas",
                     {log::Err(falha), log::Field("chave", nota.chave())});
      } else if (!Contem(texto, "FORA DO PRAZO")) {
        falha = res.status();
      }
    });
  }
  for (auto& t : tarefas) t.join();
  return {std::move(importadas), falha};
}

}  // namespace dv::nfeentrada
