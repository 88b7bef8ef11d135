// The emission of one note to the tax authority, the reading of its answer
// and what follows an authorisation.
#include <openssl/sha.h>

#include <atomic>
#include <regex>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/approval/approval.h"
#include "apps/dfe/dfecomponent/dfeutil/log_envio.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/metricas.h"
#include "apps/dfe/nfe/model.h"
#include "apps/dfe/nfe/ncm_descontinuado.h"
#include "apps/dfe/nfe/nuvem.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "apps/dfe/nfe/valor_maximo.h"
#include "apps/eventbus/eventbus.h"
#include "apps/observability/observability.h"
#include "base/log.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "validation/validation.h"

namespace dv::nfe {

namespace {

// Zero means no timeout was set, and EnviaLote then uses 11 seconds. It is atomic because
// emissions on several threads read it while another may change it.
std::atomic<int64_t> g_timeout_envio_ns{0};

// A timestamp that is present but holds zero or negative seconds counts as absent.
bool CarimboValido(const google::protobuf::Timestamp& t, bool tem) {
  return tem && t.seconds() > 0;
}

// The organisation in the context wins; the plain "org" value is the fallback, which is where the
// settlement runs put a note's account. The result is empty when neither is there.
std::string ContaDoPedido(const Context& ctx) {
  std::string id = models::GetOrgFromContext(ctx).id();
  if (id.empty()) id = models::GetCtxValue(ctx, "org");
  return id;
}

}  // namespace

google::protobuf::Timestamp Carimbo(absl::Time t) {
  return google::protobuf::util::TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(t));
}

absl::Duration TimeoutEnvioLote() { return absl::Nanoseconds(g_timeout_envio_ns.load()); }
void SetTimeoutEnvioLote(absl::Duration d) {
  g_timeout_envio_ns.store(absl::ToInt64Nanoseconds(d));
}

// Gives the same key for the same model, document and value, so an approval granted for a refused
// note is found when that note is sent again. A change in any of the three gives another key.
std::string ChaveNotaAcimaDoValor(std::string_view modelo, std::string_view cpf_cnpj,
                                  double total) {
  // The value is rounded and printed with two places, so 1500 and 1500.001 both enter the hash as
  // "1500.00".
  const std::string texto = absl::StrFormat("%s|%s|%.2f", std::string(modelo),
                                            std::string(cpf_cnpj), number::RoundFloat(total, 2));
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), md);
  std::string out = "valor-";
  // The first 12 bytes of the hash give 24 hex digits; with the prefix "valor-" the key has 30
  // characters.
  for (int i = 0; i < 12; ++i) absl::StrAppendFormat(&out, "%02x", md[i]);
  return out;
}

// Rewrites the authority's text so that the user can find the item. With product 2 named
// "Parafuso" and NCM "1234", code 778 and "Informado NCM inexistente [nItem:2]" give "Informado
// NCM inexistente [item 2: Parafuso] (NCM "1234")".
std::string ProcessaRejeicaoGrpc(const ::nfe::Nfe& nota, const dfecomponent::ProtNFe& prot) {
  std::string texto = prot.InfProt.XMotivo;
  const int itens = nota.produtos_size();
  if (prot.InfProt.CStat == 778) {
    const std::string marca = "Informado NCM inexistente [nItem:";
    size_t i = texto.find(marca);
    if (i != std::string::npos) {
      size_t fim = texto.find(']', i + marca.size());
      int n = 0;
      // The item number comes from the answer, so it is checked against the note before it is used
      // as an index: items count from 1, products from 0. Text that is not a number leaves the
      // message as it was.
      if (fim != std::string::npos &&
          absl::SimpleAtoi(texto.substr(i + marca.size(), fim - i - marca.size()), &n) && n >= 1 &&
          n <= itens) {
        texto = absl::StrFormat("%s (NCM \"%s\")", texto, nota.produtos(n - 1).ncm());
      }
    }
  }
  static const std::regex kNItem(R"(nItem:\s*(\d+))");
  std::string out;
  // The iterators from here on point into texto, so it must not change any more; that is why the
  // NCM is appended before this loop.
  auto fim_anterior = texto.cbegin();
  for (std::sregex_iterator it(texto.begin(), texto.end(), kNItem), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(fim_anterior, m[0].first);
    int n = 0;
    // A number too large for an int fails the conversion and, like an item out of range or without
    // a name, keeps its original wording.
    if (absl::SimpleAtoi(m[1].str(), &n) && n >= 1 && n <= itens &&
        !nota.produtos(n - 1).produto_nome().empty()) {
      absl::StrAppendFormat(&out, "item %d: %s", n, nota.produtos(n - 1).produto_nome());
    } else {
      out.append(m[0].first, m[0].second);
    }
    fim_anterior = m[0].second;
  }
  // Adds what follows the last match, or the whole text when there was none.
  out.append(fim_anterior, texto.cend());
  return out;
}

// For rejections about a state registration, tells the user which one was sent and whose it was.
// The code decides whether it is read from the company's settings, the client or the carrier;
// other codes give an empty string, and ProcessaRetorno then adds nothing to the message.
std::string IeEnviada(int cstat, const ::nfe::Nfe& nota, const ::config::Config& cfg) {
  std::string quem, ie;
  switch (cstat) {
    case 209:
      quem = "da empresa";
      ie = cfg.ie();
      break;
    case 210:
    case 233:
    case 234:
    case 306:
      quem = "do cliente";
      ie = nota.pessoa().ie();
      break;
    case 544:
      quem = "da transportadora";
      ie = nota.transporte().transpie();
      break;
    default:
      return "";
  }
  if (ie.empty()) return "";
  return absl::StrFormat("A IE %s enviada nesta nota foi %s", quem, ie);
}

// Must run before the dependencies are handed to ServicoNuvem: the constructor keeps its own copy,
// so a client set afterwards would not reach the service.
void LigaEmissao(const ClientesDaEmissao& c, DependenciasNuvem& d) {
  d.barramento = c.barramento;
  d.movimentaEstoque = c.movimentaEstoque;
  d.sincronizaPessoas = c.sincronizaPessoas;
  d.ia = c.ia;
  d.saude = c.saude;
  d.rejeicoes = c.rejeicoes;
  d.liberacaoVigente = c.liberacaoVigente;
}

// status_ reads d_.saude from the member, because the parameter has been moved from by then.
// Members initialise in the order of their declaration, so d_ has to stay declared before status_.
ServicoNuvem::ServicoNuvem(std::shared_ptr<Service> svc, DependenciasNuvem d)
    : svc_(std::move(svc)), d_(std::move(d)), status_(d_.saude) {}

// ------------------------------------------------------ after the emission

void ServicoNuvem::Publica(const Context& ctx, const ::nfe::Nfe& nota,
                           std::string_view acao) const {
  // Without a bus, publishing does nothing. The payload holds its own copy of the note, so what
  // the caller changes afterwards does not alter the event.
  if (!d_.barramento) return;
  eventbus::Attributes atributos;
  if (!acao.empty()) atributos["audit_action"] = std::string(acao);
  d_.barramento->Publish(ctx, "EVENT_NFE_UPDATE",
                         eventbus::Payload::Proto(std::make_shared<const ::nfe::Nfe>(nota)),
                         std::move(atributos));
}

// Runs after the note is authorised and stored, both for a fresh answer and for an authorisation
// discovered later. It returns nothing: the registry and stock failures are logged, since they
// cannot undo what the authority has accepted.
void ServicoNuvem::AposAutorizacao(const Context& ctx, const ::config::Config& cfg,
                                   const ::nfe::Nfe& nota) const {
  if (nota.situacao() != "DIGITADA") Publica(ctx, nota, "");
  if (d_.sincronizaPessoas && d_.fundo) {
    // Apart from the request: it may end before the registry answers.
    const Context solto = dao::WithoutTransaction(ctx.WithoutCancel());
    // The function, the context and the note are captured by value, because the task may run after
    // this method and its arguments are gone.
    d_.fundo->Inicia([sincroniza = d_.sincronizaPessoas, solto, nota] {
      if (absl::Status st = sincroniza(solto, {nota}); !st.ok()) {
        log::Error("falha ao cadastrar o destinatário da nota autorizada",
                   {log::Err(st), {"chave", nota.chave()}});
      }
    });
  }
  AddMovimentacaoEstoque(ctx, nota);
  if (d_.aposAutorizar) d_.aposAutorizar(ctx, cfg, nota);
  Publica(ctx, nota, "emissao");
}

void ServicoNuvem::AddMovimentacaoEstoque(const Context& ctx, const ::nfe::Nfe& nota) const {
  // The movement is recorded as an event on the stored note, so a note without an id has nowhere
  // to keep it; types other than "nfe" move no stock here.
  if (nota.id().empty() || nota.tipo() != "nfe") return;
  // The sale already moved the stock; credit and debit notes move none.
  if (nota.natureza_operacao() == "VENDA" || nota.natureza_operacao() == "REIMPRESSAO DE VENDA" ||
      nota.finalidade_emissao() == "cred" || nota.finalidade_emissao() == "deb") {
    return;
  }
  if (!d_.movimentaEstoque) return;
  // The situation picks the direction: CANCELADA gives the stock back, any other situation moves
  // it.
  if (absl::Status st = MovimentaUmaVez(ctx, nota.id(), nota.situacao() == "CANCELADA"); !st.ok()) {
    log::Error("addMovimentacaoEstoque: erro ao gerar movimentação de estoque",
               {log::Err(st), {"chave", nota.chave()}});
  }
}

// Reads the note under a lock, looks in its events for the code of this movement, and if it is not
// there moves the stock and adds the event. This makes repeated calls for the same note harmless.
absl::Status ServicoNuvem::MovimentaUmaVez(const Context& ctx, const std::string& id,
                                           bool estorno) const {
  dao::Crud& store = *svc_->dao().crud;
  // Under the note's lock the history says whether its stock already moved;
  // the movements and the event that records them go in one transaction.
  auto lida = dao::RegistroTravado::Le(store, ctx, id);
  if (!lida.ok()) return lida.status();
  const auto* gravada = lida->Como<::nfe::Nfe>();
  if (gravada == nullptr) return absl::NotFoundError(absl::StrCat("nota ", id, " não encontrada"));
  // Movement and return have separate codes, so a note can have one of each: the first does not
  // prevent the second, and neither happens twice.
  const std::string_view codigo = estorno ? kEstoqueEstornado : kEstoqueMovimentado;
  for (const auto& e : gravada->eventos())
    if (e.codigo() == codigo) return absl::OkStatus();
  ::nfe::Nfe nota = *gravada;
  // A cancellation gives back what the authorisation moved.
  const bool entrada = (nota.tipo_operacao() == "e") != estorno;
  ::nfe::Evento evento;
  evento.set_id(str::Uuid());
  *evento.mutable_created_at() = Carimbo(d_.agora());
  const auto usuario = models::GetUserFromContext(ctx);
  evento.set_user_id(usuario.id());
  evento.set_user_name(usuario.name());
  evento.set_codigo(std::string(codigo));
  evento.set_descricao(estorno ? "Estoque devolvido pelo cancelamento da nota"
                               : "Estoque movimentado pela autorização da nota");
  ::nfe::Nfe eventos;
  *eventos.add_eventos() = std::move(evento);
  // The new event goes in front and the existing ones follow in their order.
  for (const auto& e : nota.eventos()) *eventos.add_eventos() = e;
  *nota.mutable_eventos() = eventos.eventos();
  return store.RunInTransaction(lida->Ctx(), [&](const Context& tx) -> absl::Status {
    // The third argument is true for operation type "e" on authorisation and for the other types
    // on a return; a cancelled "e" note gives false. If the movement or the event fails, the
    // transaction keeps neither.
    if (absl::Status st = d_.movimentaEstoque(tx, nota, entrada); !st.ok()) return st;
    return store.Update(tx, nota, {"eventos"});
  });
}

// Each way of having no usable settings, be it no loader, a failed read or a record without id or
// fiscal section, gives the user the same request to configure the emission. The cause of a failed
// read goes to the log.
absl::StatusOr<::config::Config> ServicoNuvem::Config(const Context& ctx) const {
  if (!d_.config) return absl::FailedPreconditionError(std::string(kConfigureAEmissao));
  auto cfg = d_.config(ctx);
  if (!cfg.ok()) {
    log::Error("erro ao tentar obter configuração da empresa", {log::Err(cfg.status())});
    return absl::FailedPreconditionError(std::string(kConfigureAEmissao));
  }
  if (cfg->id().empty() || !cfg->has_dfe()) {
    log::Error("configuração da empresa não encontrada");
    return absl::FailedPreconditionError(std::string(kConfigureAEmissao));
  }
  return cfg;
}

absl::StatusOr<dfecomponent::ClienteDfe> ServicoNuvem::Componente(const Context& ctx,
                                                                  std::string_view ambiente) const {
  // This check has to come first, because the next statement dereferences d_.sefaz.
  if (!TemSefaz()) return absl::FailedPreconditionError(std::string(kSoNaNuvem));
  auto c = CarregaComponent(ctx, d_.config, d_.certificado, ambiente, d_.sefaz->ambiente, nullptr,
                            *d_.sefaz);
  if (!c.ok()) return c.status();
  // Without a configured source the example technical contact is used; a source that fails stops
  // the emission instead of falling back to it.
  auto tecnico =
      d_.responsavelTecnico
          ? d_.responsavelTecnico()
          : absl::StatusOr<dfecomponent::ResponsavelTecnico>(ResponsavelTecnicoDeExemplo());
  if (!tecnico.ok()) return tecnico.status();
  c->ResponsavelTecnico = *std::move(tecnico);
  return c;
}

// The store reports an unknown id as a null pointer, which becomes a not-found error here. The
// note is returned as a copy, so callers may change it without touching what the store holds.
absl::StatusOr<::nfe::Nfe> ServicoNuvem::LeNota(const Context& ctx, std::string_view id) const {
  auto r = svc_->dao().crud->Get(ctx, id);
  if (!r.ok()) return r.status();
  if (*r == nullptr) return absl::NotFoundError("Nota fiscal não encontrada");
  return static_cast<const ::nfe::Nfe&>(**r);
}

absl::StatusOr<std::vector<::nfe::Nfe>> ServicoNuvem::Lista(const Context& ctx, ::Filter f) const {
  auto r = svc_->dao().crud->List(ctx, f);
  if (!r.ok()) return r.status();
  std::vector<::nfe::Nfe> out;
  for (const auto& m : *r) out.push_back(static_cast<const ::nfe::Nfe&>(*m));
  return out;
}

// ---------------------------------------------------------------- EmitirNfe

absl::StatusOr<::nfe::EmitirNfeResponse> ServicoNuvem::EmitirNfe(
    const Context& chamador, const ::nfe::EmitirNfeRequest& req) const {
  // There are three ways in. An id emits the stored note; an idempotency key stores the note first
  // and then emits it as stored; a note alone is emitted directly, and most of its rejections are
  // returned without being stored.
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/EmitirNfe");
  if (span.Recording()) span.SetAttribute("tipo", ::nfe::Tipo_Name(svc_->tipo()));
  // Exactly one source is accepted, either the id or the note, and the key is refused together
  // with an id.
  if (!req.id().empty() && req.has_nota()) {
    return absl::InvalidArgumentError(
        "Informe o id da nota gravada ou a nota a emitir, não os dois");
  }
  if (req.id().empty() && !req.has_nota()) {
    return absl::InvalidArgumentError("Informe o id da nota gravada ou a nota a emitir");
  }
  if (!req.id().empty() && !req.idempotency_key().empty()) {
    return absl::InvalidArgumentError("A chave de idempotência vale só para a emissão direta");
  }
  absl::StatusOr<::nfe::Nfe> nota;
  if (!req.id().empty()) {
    nota = EmiteGravada(ctx, req.id());
  } else if (!req.idempotency_key().empty()) {
    // The reservation is the stored note carrying the key.
    const std::string& chave = req.idempotency_key();
    // The optional keeps "no note has this key" apart from a failed search. Treating a failure as
    // absence could emit the same sale twice.
    auto achada = [&]() -> absl::StatusOr<std::optional<::nfe::Nfe>> {
      ::Filter f;
      filter::Builder(&f).Eq("idempotencyKey", chave);
      f.set_limit(1);
      auto l = Lista(ctx, f);
      if (!l.ok()) {
        return absl::InternalError(absl::StrCat("falha ao buscar a nota da chave de idempotência: ",
                                                l.status().message()));
      }
      if (l->empty()) return std::optional<::nfe::Nfe>();
      return std::optional<::nfe::Nfe>(l->front());
    };
    // A repeated request gets the result of the first one: a rejected note gives the error of its
    // latest rejection, and any other note is returned as it stands, even if still pending.
    auto desfecho = [](const ::nfe::Nfe& n) -> absl::StatusOr<::nfe::Nfe> {
      if (n.situacao() == "REJEITADA" && n.rejeicoes_size() > 0) {
        const auto& r = n.rejeicoes(n.rejeicoes_size() - 1);
        int cstat = 0;
        (void)absl::SimpleAtoi(r.cstat(), &cstat);
        return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(cstat, r.mensagem()));
      }
      return n;
    };
    auto antes = achada();
    if (!antes.ok()) return antes.status();
    if (antes->has_value()) {
      nota = desfecho(**antes);
    } else {
      auto nova = NotaDaEmissao(ctx, *svc_, d_.listaProdutos, req.nota());
      if (!nova.ok()) return nova.status();
      nova->set_idempotency_key(chave);
      // Saving the note is what reserves the key. If another request stored the same key between
      // the search and this save, the store refuses this one and the other note's outcome is
      // returned.
      if (absl::Status st = svc_->Save(ctx, *nova); !st.ok()) {
        // A duplicate is recognised by its code or by its text. Any other failure means that
        // nothing was reserved and the emission must not go on.
        if (st.code() != absl::StatusCode::kAlreadyExists &&
            !absl::StrContains(st.message(), "registro já cadastrado")) {
          return absl::InternalError(absl::StrCat("falha ao reservar a emissão: ", st.message()));
        }
        auto outra = achada();
        if (!outra.ok()) return outra.status();
        if (!outra->has_value()) {
          return absl::InternalError("chave de idempotência em uso sem nota correspondente");
        }
        nota = desfecho(**outra);
      } else {
        // From here the note is emitted by its id, as any stored note, so its lock and the saving
        // of rejections apply.
        nota = EmiteGravada(ctx, nova->id());
        if (!nota.ok()) {
          // Only a reservation that never moved on is given back.
          auto lida = svc_->dao().crud->Get(ctx, nova->id());
          if (!lida.ok()) {
            log::Error("falha ao ler a nota reservada pela chave de idempotência",
                       {log::Err(lida.status()), {"nfe_id", nova->id()}});
          } else if (*lida != nullptr) {
            const auto& n = static_cast<const ::nfe::Nfe&>(**lida);
            // Still DIGITADA and without rejections means the emission stopped before leaving a
            // result. Deleting the note frees the key for another try; a pending or rejected note
            // stays, because it is the answer to the next request with this key.
            if (n.situacao() == "DIGITADA" && n.rejeicoes_size() == 0) {
              if (absl::Status d = svc_->dao().crud->DeleteHard(ctx, n.id()); !d.ok()) {
                log::Error("falha ao apagar a nota reservada pela chave de idempotência",
                           {log::Err(d), {"nfe_id", n.id()}});
              }
            }
          }
        }
      }
    }
  } else {
    auto nova = NotaDaEmissao(ctx, *svc_, d_.listaProdutos, req.nota());
    if (!nova.ok()) return nova.status();
    nota = Emite(ctx, *std::move(nova), AcaoEmissao::kAutorizar);
  }
  if (!nota.ok()) return nota.status();
  return RespostaDaEmissao(ctx, *svc_, *nota);
}

// Entry for notes already in the store, used by the request by id, the idempotent request and the
// recovery of unanswered notes. A second call for the same account and id fails at once instead of
// waiting.
absl::StatusOr<::nfe::Nfe> ServicoNuvem::EmiteGravada(const Context& ctx,
                                                      std::string_view id) const {
  // One emission of a stored note at a time: two would take two numbers and
  // send the note twice.
  const std::string emissao = ContaDoPedido(ctx) + "|" + std::string(id);
  {
    // The mutex covers only the change to the set, not the emission, so different notes are
    // emitted in parallel.
    std::lock_guard l(emitindo_mu_);
    if (!emitindo_.insert(emissao).second)
      return absl::FailedPreconditionError(std::string(kEmissaoEmCurso));
  }
  // Removes the entry on every way out. It is created after the insertion succeeded, so a refused
  // call does not erase the entry of the emission still running.
  struct Fim {
    std::mutex& mu;
    std::set<std::string, std::less<>>& emitindo;
    const std::string& emissao;
    ~Fim() {
      std::lock_guard l(mu);
      emitindo.erase(emissao);
    }
  } fim{emitindo_mu_, emitindo_, emissao};
  // The note is read after the entry is taken, so it includes what a previous emission stored,
  // such as its number and situation.
  auto nota = LeNota(ctx, id);
  if (!nota.ok()) return nota.status();
  return Emite(ctx, *std::move(nota), AcaoEmissao::kNormal);
}

absl::StatusOr<::nfe::Nfe> ServicoNuvem::Emite(const Context& ctx, ::nfe::Nfe nota,
                                               AcaoEmissao acao) const {
  // Model and environment are copied first because EmiteSemContar changes the note it receives,
  // and the count should use the values it came in with.
  const std::string modelo = nota.tipo(), ambiente = nota.tipo_ambiente();
  absl::StatusOr<::nfe::Nfe> r = EmiteSemContar(ctx, nota, acao);
  if (d_.contaEmissoes) RegistraEmissao(modelo, ambiente, r.ok() ? &*r : nullptr, r.status());
  return r;
}

// Carries the note from settings and number through calculation and validation to a signed batch,
// which is then stored for contingency or sent. An early return leaves the counter untouched. It
// advances when the note is authorised or is stored to wait for the authority.
absl::StatusOr<::nfe::Nfe> ServicoNuvem::EmiteSemContar(const Context& ctx, ::nfe::Nfe& nota,
                                                        AcaoEmissao acao) const {
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  // The account of the request replaces whatever the note brought.
  if (std::string conta = ContaDoPedido(ctx); !conta.empty()) nota.set_account_id(conta);

  const std::string env = d_.sefaz ? d_.sefaz->ambiente : std::string();
  if (absl::Status st = dfeutil::ValidaAmbienteProducao(nota.tipo_ambiente() == "p", env);
      !st.ok()) {
    return st;
  }

  // Remembers whether the number came with the note. For an authorised note and for a pending
  // NF-e, the counter moves only if the number was taken from it here.
  const bool veioNumerada = nota.numero() != 0;
  if (!veioNumerada) {
    auto n = svc_->GetNextNumber(ctx, nota.tipo(), nota.tipo_ambiente(), nota.serie());
    if (!n.ok()) return n.status();
    nota.set_numero(*n);
  }

  // Has to run before the online test, which depends on the status it may set.
  SimulaContingenciaPorCliente(*cfg, nota);

  const absl::Time agora = d_.agora();
  bool contingencia = false;
  // Only a new note enters contingency here. One already pending goes on to be sent even while the
  // authority is marked as down, and its answer is what marks it as online again.
  if ((nota.situacao().empty() || nota.situacao() == "DIGITADA") &&
      !status_.IsSefazOnline(nota.tipo(), cfg->end_uf(), nota.tipo_ambiente())) {
    nota.set_situacao("PENDENTE");
    nota.set_contingencia_motivo("SEFAZ FORA DO AR");
    *nota.mutable_contingencia_data_hora() = Carimbo(agora);
    nota.set_forma_emissao("cont");
    contingencia = true;
  }

  // A valid emission date is kept, so a stored note is sent again with its own date. When the date
  // is set here, an exit date that is missing or earlier is raised to the same instant; an exit
  // date in the future stays.
  if (!CarimboValido(nota.data_hora_emissao(), nota.has_data_hora_emissao())) {
    *nota.mutable_data_hora_emissao() = Carimbo(agora);
    if (!nota.has_data_hora_saida() || google::protobuf::util::TimeUtil::TimestampToNanoseconds(
                                           nota.data_hora_saida()) < absl::ToUnixNanos(agora)) {
      *nota.mutable_data_hora_saida() = Carimbo(agora);
    }
  }

  // The order is fixed: the data are completed, then parsed, then calculated. The maximum value
  // and the validations below work on the totals these steps produce.
  if (absl::Status st = svc_->SetDadosParaEnvio(ctx, nota); !st.ok()) return st;
  if (absl::Status st = svc_->InputParser(ctx, nota, true); !st.ok()) return st;
  if (absl::Status st = CalculaNotaNaEmissao(nota, agora); !st.ok()) {
    log::Error("Transição da reforma tributária sem as alíquotas do ano da emissão",
               {log::Err(st)});
    return st;
  }
  GeraVolumePeloPesoDaNota(nota, agora);
  if (absl::Status st = ConfereValorMaximo(ctx, *cfg, nota); !st.ok()) return st;

  auto regras = validation::Validation::NewWithContext(ctx);
  if (auto msgs = Validate(regras, &*cfg, nota, true); !msgs.empty())
    return grpcutil::ErrorInvalidArgument("VALIDATION_ERROR", msgs);
  auto envio = validation::Validation::NewWithContext(ctx);
  if (auto msgs = ValidateEnvioNota(ctx, envio, &*cfg, nota); !msgs.empty())
    return grpcutil::ErrorInvalidArgument("VALIDATION_ERROR", msgs);

  auto cliente = Componente(ctx, nota.tipo_ambiente());
  if (!cliente.ok()) return cliente.status();
  auto lote = GeraLote(ctx, *cfg, {&nota});
  if (!lote.ok()) {
    // A refusal by rule is the user's to correct and is just returned; other failures are logged
    // as well.
    if (!grpcutil::ErrorIsBusinessRule(lote.status())) {
      log::Error("Erro ao tentar emitir nota fiscal", {log::Err(lote.status())});
    }
    return lote.status();
  }

  // Nothing is sent in this branch. Stored as PENDENTE with form "cont", the note is what
  // ListaContingenciasPendentes looks for, and its number is used up because the note has been
  // issued with it.
  if (contingencia) {
    if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) return st;
    if (absl::Status st = svc_->UpdateNextNumber(ctx, nota.tipo(), nota.tipo_ambiente(),
                                                 nota.serie(), nota.numero());
        !st.ok()) {
      return st;
    }
    return nota;
  }

  // The key stands for this account and this content. If the same content has been rejected too
  // often, the send is refused here without another call to the authority.
  auto chave = ChaveRejeicoesIguais(nota.account_id(), lote->NFe.front());
  if (!chave.ok()) return absl::InternalError(chave.status().message());
  if (absl::Status st = RecusaRejeicaoRepetida(d_.rejeicoes.get(), *chave); !st.ok()) return st;

  dfecomponent::RetEnviNFe ret;
  absl::Status enviado = EnviaLote(ctx, *lote, *cliente, ret);
  if (enviado.ok()) {
    auto processada = ProcessaRetorno(ctx, *cfg, acao, nota, *lote, *cliente, ret, *chave);
    if (!processada.ok()) return processada.status();
    nota = *std::move(processada);
    (void)status_.SefazOn(nota.tipo(), cfg->end_uf(), nota.tipo_ambiente());
    // The counter moves only for an authorised note. A rejected normal note usually comes back
    // with its number zeroed, and that zero must not reach the counter.
    if (nota.situacao() == "AUTORIZADA" && !veioNumerada) {
      if (absl::Status st = svc_->UpdateNextNumber(ctx, nota.tipo(), nota.tipo_ambiente(),
                                                   nota.serie(), nota.numero());
          !st.ok()) {
        log::Error("erro ao tentar atualizar o numero da nota apos envio", {log::Err(st)});
        return st;
      }
    }
    return nota;
  }
  // Only silence has a way forward below. EnviaLote has already replaced the original error with
  // its own text, so SefazForaAr must recognise that text too.
  if (!dfeutil::SefazForaAr(enviado)) return enviado;
  // An NFC-e that has no contingency reason yet is answered with a contingency copy. One that
  // already has a reason falls through to the last return and stays in the store as it was, for a
  // later run.
  if (nota.tipo() == "nfce" && nota.contingencia_motivo().empty()) {
    nota.set_situacao("PENDENTE");
    // The original is kept because the authority may have received it even though no answer came;
    // the settlement later asks and then cancels or voids it.
    if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) {
      log::Error("erro ao tentar gravar a nota apos o sefaz nao retornar ao envio", {log::Err(st)});
      return st;
    }
    // The original's number is recorded before GeraContingencia asks for the copy's, so that the
    // two differ: with 120 on the original, the copy gets a later one.
    if (absl::Status st = svc_->UpdateNextNumber(ctx, nota.tipo(), nota.tipo_ambiente(),
                                                 nota.serie(), nota.numero());
        !st.ok()) {
      log::Error("erro ao tentar atualizar o numero da nota apos o sefaz nao retornar ao envio",
                 {log::Err(st)});
      return st;
    }
    auto copia = GeraContingencia(ctx, *cfg, nota);
    if (!copia.ok()) {
      log::Error("erro ao tentar gerar a nota em contingencia", {log::Err(copia.status())});
    }
    return copia;
  }
  // An NF-e gets no copy. It is returned as pending without an error, and RecuperaNfeSemResposta
  // later asks the authority about it.
  if (nota.tipo() == "nfe") {
    nota.set_situacao("PENDENTE");
    if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) return st;
    if (!veioNumerada) {
      if (absl::Status st = svc_->UpdateNextNumber(ctx, nota.tipo(), nota.tipo_ambiente(),
                                                   nota.serie(), nota.numero());
          !st.ok()) {
        return st;
      }
    }
    return nota;
  }
  return enviado;
}

// Sends the batch and fills ret with the raw answer. Success here means that an answer came, not
// that the note was authorised; ProcessaRetorno decides that.
absl::Status ServicoNuvem::EnviaLote(const Context& chamador, Lote& lote,
                                     dfecomponent::ClienteDfe& cliente,
                                     dfecomponent::RetEnviNFe& ret) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/enviaLote");
  if (span.Recording()) {
    if (!lote.NFe.empty()) {
      const auto& ide = lote.NFe.front().InfNFe.Ide;
      span.SetAttribute("numeroNf/serie", absl::StrCat(ide.NNF, ide.Serie));
    }
  }
  if (lote.NFe.empty()) return absl::InvalidArgumentError("lote sem notas para enviar");
  absl::Duration limite = TimeoutEnvioLote();
  // An unset timeout becomes 11 seconds. The contingency simulation can leave 1 ms here, which
  // makes the send fail as unanswered.
  if (limite == absl::ZeroDuration()) limite = absl::Seconds(11);
  cliente.Service.SetTimeout(limite);
  absl::Status st =
      dfecomponent::NFeEnviaLote(cliente, ctx, lote.IdLote, lote.IndSinc, lote.NFe, ret);
  // The different forms of silence become one message, which the callers show to the user and test
  // with SefazForaAr.
  if (!st.ok() && dfeutil::SefazForaAr(st)) {
    return absl::InvalidArgumentError(std::string(kSefazForaDoAr));
  }
  return st;
}

// Sends the record as it is, without numbering, calculation or validation, and returns just the
// status. No rejection key is passed, so ProcessaRetorno derives it from the batch.
absl::Status ServicoNuvem::EnviaRegistroInconsistente(const Context& ctx,
                                                      const ::config::Config& cfg,
                                                      ::nfe::Nfe& registro) const {
  auto lote = GeraLote(ctx, cfg, {&registro});
  if (!lote.ok()) return lote.status();
  auto cliente = Componente(ctx, registro.tipo_ambiente());
  if (!cliente.ok()) return cliente.status();
  dfecomponent::RetEnviNFe ret;
  if (absl::Status st = EnviaLote(ctx, *lote, *cliente, ret); !st.ok()) return st;
  return ProcessaRetorno(ctx, cfg, AcaoEmissao::kAutorizar, registro, *lote, *cliente, ret)
      .status();
}

// Turns the authority's answer into the note's new state. An authorisation is stored and followed
// up. A rejection is recorded on the note and returned as an error, with special paths for some
// codes. The note is taken by value, so on an error the caller's own copy is unchanged.
absl::StatusOr<::nfe::Nfe> ServicoNuvem::ProcessaRetorno(
    const Context& chamador, const ::config::Config& cfg, AcaoEmissao acao, ::nfe::Nfe nota,
    Lote& lote, const dfecomponent::ClienteDfe& cliente, const dfecomponent::RetEnviNFe& ret,
    std::string chaveRejeicoes) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/enviaLote/processaRetorno");
  (void)status_.SefazOn(nota.tipo(), cfg.end_uf(), nota.tipo_ambiente());
  const absl::Time agora = d_.agora();
  dfecomponent::ProtNFe prot;
  // Finds the protocol of the note: code 103 gives a receipt that must be queried for it, and 104
  // brings it in the answer. With any other code prot stays empty, and the text and code of the
  // answer itself are used further down.
  switch (ret.CStat) {
    case 103: {
      dfecomponent::RetConsReciNFe reci;
      if (absl::Status st = dfecomponent::NFeConsultaRecibo(cliente, ret.InfRec.NRec, reci);
          !st.ok()) {
        return st;
      }
      prot = reci.ProtNFe;
      break;
    }
    case 104:
      prot = ret.ProtNFe;
      break;
    case 225: {
      // This refusal concerns the batch and brings no protocol. It is stored even for a direct
      // emission, and key and number are cleared so that the corrected note takes new ones.
      nota.set_situacao("REJEITADA");
      auto* r = nota.add_rejeicoes();
      r->set_cstat("225");
      r->set_mensagem(ret.XMotivo);
      nota.clear_chave();
      nota.set_numero(0);
      if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) return st;
      return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(225, ret.XMotivo));
    }
    default:
      break;
  }

  const int64_t cstat = prot.InfProt.CStat;
  if (cstat == 100 || cstat == 150) {
    // The authorised document joins the protocol to the exact XML that was sent; a rebuilt XML
    // might not match the signature.
    const std::string enviado = lote.NFe.empty() ? std::string() : lote.NFe.front().Xml;
    auto proc = dfecomponent::NFeMontaNFeProc(enviado, dfecomponent::GetXml(prot));
    if (!proc.ok()) {
      // The authority has authorised the note but the final document could not be put together, so
      // the log keeps both request and answer.
      dfeutil::LogErroEnvioSefaz(ctx, "falha ao montar nfeProc apos autorizacao SEFAZ",
                                 {{"chave", prot.InfProt.ChNFe},
                                  {"cStat", std::to_string(cstat)},
                                  {"xMotivo", prot.InfProt.XMotivo},
                                  {"xmlRequest", enviado},
                                  {"xmlResponse", ret.XmlEnviado},
                                  {"erro", std::string(proc.status().message())}});
      return proc.status();
    }
    nota.set_situacao("AUTORIZADA");
    nota.set_xml_autorizacao(*proc);
    nota.set_chave(prot.InfProt.ChNFe);
    nota.set_protocolo(prot.InfProt.NProt);
    *nota.mutable_data_hora_autorizacao() = Carimbo(prot.InfProt.DhRecbto.instant());
    // Code 150 authorises the note too, but its message is kept in the list of rejections, so an
    // authorised note may have an entry there.
    if (cstat == 150) {
      auto* r = nota.add_rejeicoes();
      r->set_id(str::Uuid());
      *r->mutable_datahora() = Carimbo(agora);
      *r->mutable_datahorasituacaodoc() = nota.updated_at();
      r->set_cstat("150");
      r->set_mensagem(prot.InfProt.XMotivo);
    }
    // The note is stored before the follow-up, because the stock movement reads it again from the
    // store by its id.
    if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) return st;
    svc_->OutputParser(ctx, nota);
    AposAutorizacao(ctx, cfg, nota);
    return nota;
  }

  std::string texto = ProcessaRejeicaoGrpc(nota, prot);
  int64_t codigo = cstat;
  // Without a protocol text, message and code are both taken from the answer, so that they belong
  // together. cstat keeps the protocol's code, and the branches on 204, 206 and 778 below test
  // that one.
  if (texto.empty()) {
    texto = ret.XMotivo;
    codigo = ret.CStat;
  }
  log::Fields campos{{"chave", nota.chave()},
                     {"uf", cfg.end_uf()},
                     {"cStat", std::to_string(codigo)},
                     {"xMotivo", texto},
                     {"xmlResponse", ret.XmlEnviado}};
  if (!lote.NFe.empty()) campos.emplace_back("xmlRequest", lote.NFe.front().Xml);
  dfeutil::LogWarnEnvioSefaz(ctx, "SEFAZ rejeitou o documento", campos);

  // New rejections go at the end, and the idempotent request relies on this when it reports the
  // last one.
  auto* r = nota.add_rejeicoes();
  r->set_id(str::Uuid());
  *r->mutable_datahora() = Carimbo(agora);
  *r->mutable_datahorasituacaodoc() = nota.updated_at();
  r->set_cstat(std::to_string(codigo));
  r->set_mensagem(texto);
  nota.set_situacao("REJEITADA");
  // A rejected normal note gives up its key and number and takes new ones on the next try. A
  // contingency note keeps both, which is how ProcessaNotasRejeitadas finds it. Code 204 also
  // keeps them, because the query below needs the key.
  if (nota.forma_emissao() == "nor" && cstat != 204) {
    nota.clear_chave();
    nota.set_numero(0);
  }
  std::vector<std::string> complementos;
  if (std::string ie = IeEnviada(static_cast<int>(codigo), nota, cfg); !ie.empty())
    complementos.push_back(std::move(ie));
  const std::string mensagem =
      dfeutil::MensagemSefazNFe(static_cast<int>(codigo), texto, complementos);
  absl::Status erro = absl::InvalidArgumentError(mensagem);
  // These three codes do not count towards the limit on sending the same content again. For the
  // others the key computed before the send is reused when there is one, so the count falls on the
  // key that is tested before the next send.
  if (codigo != 108 && codigo != 109 && codigo != 204 && !lote.NFe.empty()) {
    auto chave = chaveRejeicoes.empty() ? ChaveRejeicoesIguais(nota.account_id(), lote.NFe.front())
                                        : absl::StatusOr<std::string>(chaveRejeicoes);
    if (!chave.ok()) {
      log::Error("rejeição não contada para o limite de reenvio", {log::Err(chave.status())});
    } else {
      RegistraRejeicao(d_.rejeicoes.get(), *chave, mensagem);
    }
  }

  // A note emitted from the store has its rejection saved. A directly emitted one returns the
  // error without being stored, unless a branch below asks for it.
  bool grava = acao == AcaoEmissao::kNormal;
  if (cstat == 204) {
    // The query replaces the rejection with the situation the authority really holds. If it
    // succeeds the error is cleared and the caller gets the note; if it fails, the method ends
    // here and nothing is saved.
    if (absl::Status st = NfeConsultaProtocolo(ctx, nota); !st.ok()) return st;
    erro = absl::OkStatus();
    // A duplicate is a note the authority authorised on an earlier send whose
    // answer was lost: what follows its authorisation has not run yet (the
    // stock moves only once, whatever ran before).
    if (nota.situacao() == "AUTORIZADA") AposAutorizacao(ctx, cfg, nota);
  } else if (cstat == 206) {
    // The number is already voided at the authority, so the situation is stored whatever the kind
    // of emission. The caller still gets the error.
    nota.set_situacao("INUTILIZADA");
    grava = true;
  } else if (cstat == 778) {
    log::Warn("NCM inexistente na SEFAZ", {{"chave", nota.chave()}, {"xMotivo", texto}});
    // The codes are announced on a context that is not cancelled with the request, so the event
    // does not depend on the caller still waiting.
    if (d_.barramento) {
      PublishNcmDesactivated(*d_.barramento, ctx.WithoutCancel(),
                             NcmInexistenteCodigos(prot.InfProt.XMotivo, nota));
    }
  }
  // The update is announced only when the save worked, so listeners are not told of a state the
  // store does not have.
  if (grava && svc_->Save(ctx, nota).ok()) Publica(ctx, nota, "");
  svc_->OutputParser(ctx, nota);
  if (!erro.ok()) return erro;
  return nota;
}

// Stops a note above the company's maximum until someone approves it. Models without an approval
// type and internal requests pass without a check.
absl::Status ServicoNuvem::ConfereValorMaximo(const Context& ctx, const ::config::Config& cfg,
                                              const ::nfe::Nfe& nota) const {
  const LiberacaoValorMaximo* modelo = LiberacaoDoValorMaximo(svc_->tipo());
  if (!modelo) return absl::OkStatus();
  if (models::IsInternalRequest(ctx, d_.tokenInterno)) return absl::OkStatus();
  double limite = cfg.dfe().valor_maximo_nota();
  // Written as a negation so that zero, negative and not-a-number settings all fall back to the
  // default.
  if (!(limite > 0)) limite = kValorMaximoPadrao;
  const double valor = number::RoundFloat(nota.total(), 2);
  // A value equal to the limit passes. With a limit of 1000.00, a total of 1000.004 rounds to
  // 1000.00 and passes, while 1000.01 needs approval.
  if (!(valor > limite)) return absl::OkStatus();
  const std::string documento = nota.has_pessoa() ? nota.pessoa().cpfcnpj() : std::string();
  std::string nome = nota.has_pessoa() ? nota.pessoa().nome() : std::string();
  if (nome.empty()) nome = "consumidor não identificado";
  const std::string chave = ChaveNotaAcimaDoValor(modelo->modelo, documento, valor);
  if (d_.liberacaoVigente) {
    auto vigente = d_.liberacaoVigente(ctx, modelo->tipo, chave);
    if (!vigente.ok()) return vigente.status();
    // The approval must cover the full value. Both sides are rounded to cents, so a tiny
    // difference in the stored number does not refuse an approval of the same amount.
    if (vigente->has_value() && number::RoundFloat(**vigente, 2) >= valor) return absl::OkStatus();
  }
  const std::string valorTexto = number::FormatMoney(valor, "BRL", 2);
  const std::string limiteTexto = number::FormatMoney(limite, "BRL", 2);
  // The error carries the key, the value and the limit, from which the approval is requested. Once
  // it is granted, sending the same note again produces the same key and passes the test above.
  return approval::ErrorLiberacaoNecessaria(
      ctx,
      absl::StrFormat("O valor da %s, %s, passa do valor máximo por nota da empresa, %s "
                      "(Configurações, Documentos fiscais). É preciso a liberação de um usuário "
                      "autorizado.",
                      modelo->modelo, valorTexto, limiteTexto),
      modelo->tipo, chave, nlohmann::json{{"valor", valor}, {"limite", limite}},
      absl::StrFormat("%s de %s para %s", modelo->modelo, valorTexto, nome));
}

}  // namespace dv::nfe
