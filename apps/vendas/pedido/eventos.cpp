#include "apps/vendas/pedido/eventos.h"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/avaliacao.h"
#include "apps/vendas/pedido/travas.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/typed.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::pedido {

namespace {

// Documents of one note or one person: at most this many per event.
constexpr int64_t kDocumentosPorEvento = 1000;

// Concurrent runs under one key become one: the others wait for it and
// take its outcome.
class ExecucaoUnica {
 public:
  absl::Status Executa(const std::string& chave, const std::function<absl::Status()>& fn) {
    std::unique_lock lock(mu_);
    if (auto it = em_curso_.find(chave); it != em_curso_.end()) {
      auto resultado = it->second;
      lock.unlock();
      return resultado.get();
    }
    std::promise<absl::Status> promessa;
    em_curso_.emplace(chave, promessa.get_future().share());
    lock.unlock();
    absl::Status st = fn();
    promessa.set_value(st);
    lock.lock();
    em_curso_.erase(chave);
    return st;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_future<absl::Status>> em_curso_;
};

ExecucaoUnica& TransacoesEmCurso() {
  static ExecucaoUnica grupo;
  return grupo;
}

absl::Status Indisponivel(std::string_view operacao) {
  return absl::FailedPreconditionError(
      absl::StrCat(ToAbsl(operacao), " ainda não disponível neste caixa"));
}

std::string Texto(const nlohmann::json& j, const char* nome) {
  auto it = j.find(nome);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int32_t Inteiro(const nlohmann::json& j, const char* nome) {
  auto it = j.find(nome);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<int32_t>();
  if (it->is_string()) return static_cast<int32_t>(std::atoi(it->get<std::string>().c_str()));
  return 0;
}

// The store's documents matching f, at most one event's worth.
absl::StatusOr<std::vector<std::string>> IdsDosDocumentos(Service& s, const Context& ctx,
                                                          ::Filter f) {
  f.set_limit(kDocumentosPorEvento);
  auto docs = dao::CrudOf<::pedido::Pedido>(s.PedidoServer->shared_dao()).List(ctx, f);
  if (!docs.ok()) return docs.status();
  std::vector<std::string> ids;
  for (const auto& d : *docs) {
    if (!d->id().empty()) ids.push_back(d->id());
  }
  return ids;
}

// Locks each document, reads it again and writes it after `muda` changed
// its own fields: what another writer stored meanwhile is kept.
absl::Status MudaCadaUm(Service& s, const Context& ctx, const std::vector<std::string>& ids,
                        const std::function<void(::pedido::Pedido&)>& muda,
                        std::string_view falha) {
  for (const auto& id : ids) {
    auto travado = DocumentoTravado::Le(s.PedidoServer->dao(), ctx, id);
    if (!travado.ok())
      return grpcutil::ErrorInternal(absl::StrCat(ToAbsl(falha), ": ", travado.status().message()));
    if (!(*travado)->Achado()) continue;  // gone since the list
    ::pedido::Pedido& doc = (*travado)->Doc();
    muda(doc);
    auto salvo = s.PedidoServer->dao().Save((*travado)->Ctx(), false, {&doc});
    if (!salvo.ok()) {
      log::Error(std::string(falha), {log::Err(salvo.status()), {"pedidoId", id}});
      return grpcutil::ErrorInternal(absl::StrCat(ToAbsl(falha), ": ", salvo.status().message()));
    }
  }
  return absl::OkStatus();
}

// The filter of the documents linked to a note.
::Filter DocumentosDaNota(const NotaDoEvento& nota, bool nfse_pelo_dfe) {
  ::Filter f;
  std::string campo = "nfeId";
  if (nota.tipo == "nfce") campo = "nfceId";
  if (nota.tipo == "nfse" && nfse_pelo_dfe) campo = "dfe.nfse.id";
  filter::Builder(&f).Eq(campo, nota.id);
  return f;
}

}  // namespace

std::string CanalDePagamento(std::string_view org_id, std::string_view pedido_id) {
  return absl::StrCat("pedido-pagamento-", ToAbsl(org_id), "-", ToAbsl(pedido_id));
}

absl::StatusOr<std::string> CanalDoTopicoDePagamento(const realtime::SubscribeRequest& req) {
  auto it = req.Params.find("pedidoId");
  const std::string_view id =
      it == req.Params.end() ? std::string_view() : ToStd(absl::StripAsciiWhitespace(it->second));
  if (id.empty()) return Error("pedidoId e obrigatorio");
  return CanalDePagamento(req.OrgID, id);
}

void RegistraTopicoDePagamento(realtime::Feeds& feeds) {
  feeds.RegisterTopicOnce(
      {kTopicoDePagamento, false, CanalDoTopicoDePagamento, realtime::AuthorizeOrg});
}

absl::StatusOr<NotaDoEvento> LeNotaDoEvento(std::string_view json) {
  const auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("nota do evento ilegível");
  NotaDoEvento n;
  n.id = Texto(j, "id");
  n.tipo = Texto(j, "tipo");
  n.situacao = Texto(j, "situacao");
  n.chave = Texto(j, "chave");
  n.urlDanfe = Texto(j, "urlDanfe");
  n.formaEmissao = Texto(j, "formaEmissao");
  n.protocolo = Texto(j, "protocolo");
  n.serie = Inteiro(j, "serie");
  n.numero = Inteiro(j, "numero");
  if (const std::string quando = Texto(j, "dataHoraEmissao"); !quando.empty()) {
    google::protobuf::Timestamp t;
    if (!google::protobuf::util::TimeUtil::FromString(quando, &t))
      return Errorf("nota do evento com data de emissão ilegível: %s", quando);
    n.dataHoraEmissao = t;
  }
  return n;
}

absl::StatusOr<TransacaoOnline> LeTransacaoOnline(std::string_view json) {
  const auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error("transação online ilegível");
  TransacaoOnline t;
  t.id = Texto(j, "id");
  t.status = Texto(j, "status");
  // The checkout's own events carry the record's field names; the CRUD
  // server's, its JSON names.
  t.originId = Texto(j, "originId");
  if (t.originId.empty()) t.originId = Texto(j, "origin_id");
  t.json = std::string(json);
  return t;
}

absl::Status AtualizaDadosNfeNfce(Service& s, const Context& ctx, const NotaDoEvento& nota,
                                  const std::vector<std::string>& extras) {
  auto ids = IdsDosDocumentos(s, ctx, DocumentosDaNota(nota, true));
  if (!ids.ok()) {
    log::Error("erro ao buscar pedidos para atualizar dados da nfe/nfse",
               {log::Err(ids.status()), {"nfeId", nota.id}, {"tipo", nota.tipo}});
    return ids.status();
  }
  if (ids->empty()) {
    log::Debug("nenhum pedido encontrado para atualizar com dados da nfe/nfse",
               {{"nfeId", nota.id}, {"tipo", nota.tipo}});
    return absl::OkStatus();
  }
  const std::string numeroNfse = extras.empty() ? std::string() : extras.front();
  return MudaCadaUm(
      s, ctx, *ids,
      [&](::pedido::Pedido& doc) {
        if (nota.tipo == "nfce") {
          doc.set_nfcesituacao(nota.situacao);
          doc.set_nfceurldanfe(nota.urlDanfe);
          doc.set_nfcechave(nota.chave);
          doc.set_nfceserie(nota.serie);
          doc.set_nfcenumero(nota.numero);
          if (nota.dataHoraEmissao) *doc.mutable_nfcedatahoraemissao() = *nota.dataHoraEmissao;
        } else if (nota.tipo == "nfse") {
          auto* nfse = doc.mutable_dfe()->mutable_nfse();
          nfse->set_situacao(nota.situacao);
          nfse->set_url_danfse(nota.urlDanfe);
          nfse->set_chave(nota.chave);
          nfse->set_id(nota.id);
          nfse->set_numero(numeroNfse);
          doc.set_nfsesituacao(nota.situacao);
          doc.set_nfseurldanfe(nota.urlDanfe);
          doc.set_nfsechave(nota.chave);
          doc.set_nfsenumero(numeroNfse);
          log::Info("atualizando dados da NFSe no pedido",
                    {{"pedidoId", doc.id()}, {"nfseId", nota.id}, {"situacao", nota.situacao}});
        } else {
          doc.set_nfesituacao(nota.situacao);
          doc.set_nfeurldanfe(nota.urlDanfe);
          doc.set_nfechave(nota.chave);
          doc.set_nfeserie(nota.serie);
          doc.set_nfenumero(nota.numero);
          if (nota.dataHoraEmissao) *doc.mutable_nfedatahoraemissao() = *nota.dataHoraEmissao;
        }
      },
      "erro ao atualizar pedido com dados da nfe/nfse");
}

absl::Status RemoveDadosNf(Service& s, const Context& ctx, const NotaDoEvento& nota) {
  auto ids = IdsDosDocumentos(s, ctx, DocumentosDaNota(nota, false));
  if (!ids.ok()) return grpcutil::ErrorInternal(ToStd(ids.status().message()));
  return MudaCadaUm(
      s, ctx, *ids,
      [](::pedido::Pedido& doc) {
        doc.set_nfenumero(0);
        doc.set_nfeserie(0);
        doc.clear_nfechave();
        doc.clear_nfeurldanfe();
        doc.clear_nfeid();
        doc.clear_nfesituacao();
        doc.clear_nfedatahoraemissao();
        doc.set_nfcenumero(0);
        doc.set_nfceserie(0);
        doc.clear_nfcechave();
        doc.clear_nfceurldanfe();
        doc.clear_nfceid();
        doc.clear_nfcesituacao();
        doc.clear_nfcedatahoraemissao();
      },
      "erro ao remover os dados da nota do pedido");
}

absl::Status AtualizaDadosPessoaPedidosPendentes(Service& s, const Context& ctx,
                                                 const ::person::Person& pessoa) {
  if (pessoa.id().empty()) return absl::OkStatus();
  ::Filter f;
  filter::Builder(&f)
      .Eq("pessoa.id", pessoa.id())
      .Eq("situacao", "PENDENTE")
      .InStrings("tipo", {"ped", "TIPO_AUTHORIZATION"});
  auto ids = IdsDosDocumentos(s, ctx, f);
  if (!ids.ok()) return ids.status();
  if (ids->empty()) return absl::OkStatus();
  bool aplicou = true;
  auto st = MudaCadaUm(
      s, ctx, *ids,
      [&](::pedido::Pedido& doc) { aplicou = s.AplicaDadosDaPessoa(doc, pessoa) && aplicou; },
      "erro ao atualizar os dados do cliente no pedido");
  if (!aplicou) return Indisponivel("A atualização dos dados do cliente");
  return st;
}

void AvisaPagamento(const Service& s, const Context& ctx, const TransacaoOnline& t) {
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (!s.tempoReal || t.originId.empty() || org.empty()) return;
  nlohmann::ordered_json evento;
  evento["pedidoId"] = t.originId;
  evento["transactionId"] = t.id;
  evento["transactionStatus"] = t.status;
  evento["pago"] = t.status == "TRANSACTION_STATUS_AUTHORIZED";
  s.tempoReal->Publish(CanalDePagamento(org, t.originId), evento);
}

absl::Status OnNfeUpdate(Service& s, const Context& ctx, const eventbus::Message& m) {
  auto nota = LeNotaDoEvento(m.Data);
  if (!nota.ok()) return nota.status();
  if (auto st = AtualizaDadosNfeNfce(s, ctx, *nota); !st.ok()) return st;
  m.Ack();
  return absl::OkStatus();
}

absl::Status OnNfseSituacaoAlterada(Service& s, const Context& ctx, const eventbus::Message& m) {
  auto nota = LeNotaDoEvento(m.Data);
  if (!nota.ok()) return nota.status();
  NotaDoEvento resumo;
  resumo.id = nota->id;
  resumo.tipo = nota->tipo;
  resumo.situacao = nota->situacao;
  resumo.chave = nota->chave;
  resumo.urlDanfe = nota->urlDanfe;
  return AtualizaDadosNfeNfce(s, ctx, resumo, {nota->protocolo});
}

absl::Status OnNfeDelete(Service& s, const Context& ctx, const eventbus::Message& m) {
  auto nota = LeNotaDoEvento(m.Data);
  if (!nota.ok()) return nota.status();
  return RemoveDadosNf(s, ctx, *nota);
}

absl::Status OnPersonUpdate(Service& s, const Context& ctx, const eventbus::Message& m) {
  ::person::Person pessoa;
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  if (auto st = google::protobuf::util::JsonStringToMessage(m.Data, &pessoa, opts); !st.ok())
    return Errorf("pessoa do evento ilegível: %s", std::string(st.message()));
  return AtualizaDadosPessoaPedidosPendentes(s, ctx, pessoa);
}

absl::Status OnSerialUpdate(Service& s, const Context& ctx, const eventbus::Message& m) {
  if (!s.eventos->atualizaNumeroSerial) return Indisponivel("A troca de número de série");
  return s.eventos->atualizaNumeroSerial(ctx, m);
}

absl::Status OnTransactionEvent(Service& s, const Context& ctx, const eventbus::Message& m) {
  auto t = LeTransacaoOnline(m.Data);
  if (!t.ok()) {
    log::Error("erro ao deserializar transação online", {log::Err(t.status())});
    return t.status();
  }
  // Not a refusal of this transaction: the event stays unacknowledged.
  const auto& atualiza = s.eventos->atualizaDadosTransacaoOnline;
  if (!atualiza) return Indisponivel("A atualização de transação online");
  absl::Status st = TransacoesEmCurso().Executa(absl::StrCat(t->id, "|", t->status),
                                                [&] { return atualiza(s, ctx, *t); });
  if (!st.ok() && grpcutil::ErrorIsBusinessRule(st)) {
    log::Warn("transação online não aplicada ao pedido: recusada por regra de negócio",
              {log::Err(st), {"transactionId", t->id}, {"pedidoId", t->originId}});
    m.Ack();
    return absl::OkStatus();
  }
  if (!st.ok()) {
    log::Error("erro ao atualizar dados da transação online", {log::Err(st)});
    return st;
  }
  AvisaPagamento(s, ctx, *t);
  m.Ack();
  return absl::OkStatus();
}

absl::Status OnRegraDaEtapa(Service& s, const Context& ctx, std::string_view payload) {
  if (!s.eventos->regraAgendada) return Indisponivel("A regra agendada da etapa");
  return s.eventos->regraAgendada(ctx, payload);
}

absl::Status OnEntrarNaEtapa(Service& s, const Context& ctx, const eventbus::Message& m) {
  m.Ack();  // its failures are not delivered again
  if (!s.eventos->aoEntrarNaEtapa) return Indisponivel("As ações da etapa");
  return s.eventos->aoEntrarNaEtapa(ctx, m);
}

absl::Status OnReviewCreate(Service& s, const Context& ctx, const eventbus::Message& m) {
  const auto review = nlohmann::json::parse(m.Data, nullptr, false);
  if (review.is_discarded() || !review.is_object()) {
    log::Error("erro ao deserializar review do evento", {log::Err("avaliação ilegível")});
    m.Ack();
    return absl::OkStatus();
  }
  const std::string pedido = Texto(review, "orderId");
  const std::string alvo = Texto(review, "targetId");
  if (!pedido.empty() && Texto(review, "targetType") == "product" && !alvo.empty()) {
    absl::Status st = s.eventos->registraAvaliacao ? s.eventos->registraAvaliacao(ctx, pedido, alvo)
                                                   : SetReviewDateOnOrderItem(s, ctx, pedido, alvo);
    if (!st.ok()) log::Error("erro ao atualizar review_date no item do pedido", {log::Err(st)});
  }
  m.Ack();
  return absl::OkStatus();
}

}  // namespace dv::pedido
