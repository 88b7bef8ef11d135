#include "apps/dfe/nfe/danfe.h"

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "gtest/gtest.h"
#include "models/context_helpers.h"

namespace dv::nfe {
namespace {

TEST(DanfePassos, ObsComCompra) {
  ::nfe::Compra c;
  EXPECT_EQ(ObsComCompra("Obs.", c), "Obs.");
  c.set_nota_empenho("NE1");
  c.set_pedido("P2");
  EXPECT_EQ(ObsComCompra(" Entregar cedo. ", c), "Entregar cedo. NOTA DE EMPENHO: NE1. PEDIDO: P2");
  EXPECT_EQ(ObsComCompra("", c), "NOTA DE EMPENHO: NE1. PEDIDO: P2");
  c.set_contrato("C3");
  EXPECT_EQ(ObsComCompra("x", c), "x. NOTA DE EMPENHO: NE1. PEDIDO: P2. CONTRATO: C3");
}

TEST(DanfePassos, VolumesAndIssuer) {
  ::nfe::Nfe n;
  for (const char* esp : {"CX", "", "PCT"}) {
    auto* v = n.add_volumes();
    v->set_especie(esp);
    v->set_quantidade(2);
    v->set_pesobruto(1.5);
  }
  AgregaVolumesParaDanfe(n);
  EXPECT_EQ(n.transp_especie(), "CX, PCT");
  EXPECT_EQ(n.transp_quantidade(), 6);
  EXPECT_DOUBLE_EQ(n.transp_peso_bruto(), 4.5);
  EXPECT_EQ(n.transp_marca(), "");

  ::config::Config cfg;
  cfg.set_nome("Loja & Cia");
  cfg.set_cpf_cnpj("12345678000195");
  SetEmitente(cfg, n);
  EXPECT_EQ(n.emitente().razao_social(), "Loja & Cia");
  EXPECT_EQ(n.emitente().logo_base64(), "");
  cfg.set_nome("Outra");
  SetEmitente(cfg, n);
  EXPECT_EQ(n.emitente().razao_social(), "Loja & Cia") << "an issuer already there is kept";
}

TEST(DanfePassos, HtmlEscapesTextAndCarriesTheQrCode) {
  ::nfe::Nfe n;
  n.set_qrcode("https://exemplo/qr?p=1|2|3");
  n.set_forma_emissao("cont");
  n.set_tipo_ambiente("h");
  n.add_produtos()->set_produto_nome("A & B <X>");
  auto h = DanfceHtml(n);
  ASSERT_TRUE(h.ok());
  EXPECT_NE(h->find("A &amp; B &lt;X&gt;"), std::string::npos);
  EXPECT_NE(h->find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(h->find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
  EXPECT_NE(h->find("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
  EXPECT_NE(h->find("Nao identificado"), std::string::npos);
}

// A supplier's processed NF-e, written with the layout writer.
std::string XmlDoFornecedor(int64_t cstat) {
  namespace dc = dfecomponent;
  dc::NFe n;
  auto& i = n.InfNFe;
  i.Ide.CUF = 41;
  i.Ide.Mod = "55";
  i.Ide.Serie = 1;
  i.Ide.NNF = 900;
  i.Ide.ChNFe = "41261299888777000166550010000009001000000019";
  i.Ide.DhEmi = types::Time::FromCivil(absl::CivilSecond(2026, 12, 1, 8, 0, 0), dc::FusoBRT());
  i.Ide.TpNF = "1";
  i.Ide.TpEmis = "1";
  i.Ide.TpAmb = "1";
  i.Emit.CNPJ = "99888777000166";
  i.Emit.XNome = "FORNECEDOR & FILHOS";
  i.Emit.XFant = "FORNECEDOR";
  i.Emit.EnderEmit = {"RUA C", "3",        "",     "CENTRO", "4106902",   "CURITIBA",
                      "PR",    "80000000", "1058", "BRASIL", "4133334444"};
  i.Emit.IE = "9012345678";
  dc::Det d;
  d.Prod.CProd = "F1";
  d.Prod.XProd = "PARAFUSO";
  d.Prod.QCom = 100;
  i.Det.push_back(d);
  dc::ProtNFe p;
  p.InfProt.ChNFe = i.Ide.ChNFe;
  p.InfProt.CStat = cstat;
  p.InfProt.NProt = "141260000000009";
  return *dc::NFeMontaNFeProc(dc::NfeXml(n), dc::GetXml(p));
}

TEST(NfeEntradaModeloDanfe, PrintsTheSuppliersAuthorisedXml) {
  ::nfe::Nfe guardada;
  guardada.set_id("entrada-1");
  guardada.set_chave("41261299888777000166550010000009001000000019");
  auto sem = NfeEntradaModeloDanfe(Context(), guardada);
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sem.status().message(),
            "A nota de entrada 41261299888777000166550010000009001000000019 ainda não tem o XML do "
            "fornecedor. "
            "Importe o XML do SEFAZ para imprimir o DANFE.");

  guardada.set_xml_autorizacao("<nfeProc><NFe>");
  auto ruim = NfeEntradaModeloDanfe(Context(), guardada);
  EXPECT_EQ(ruim.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(ruim.status().message(),
                               "falha ao ler o XML da nota de entrada: XML inválido"));

  guardada.set_xml_autorizacao(XmlDoFornecedor(204));
  auto sem_protocolo = NfeEntradaModeloDanfe(Context(), guardada);
  EXPECT_EQ(sem_protocolo.status().code(), absl::StatusCode::kFailedPrecondition)
      << sem_protocolo.status();
  EXPECT_EQ(sem_protocolo.status().message(),
            "O XML da nota de entrada 41261299888777000166550010000009001000000019 não tem o "
            "protocolo de "
            "autorização do SEFAZ.");

  guardada.set_xml_autorizacao(XmlDoFornecedor(100));
  auto m = NfeEntradaModeloDanfe(Context(), guardada);
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(m->id(), "entrada-1");
  EXPECT_EQ(m->situacao(), "AUTORIZADA");
  EXPECT_EQ(m->numero(), 900);
  EXPECT_EQ(m->emitente().razao_social(), "FORNECEDOR & FILHOS");
  EXPECT_EQ(m->emitente().nome_fantasia(), "FORNECEDOR");
  EXPECT_EQ(m->emitente().cidade(), "CURITIBA");
  EXPECT_EQ(m->emitente().codigo_municipio(), "4106902");
  EXPECT_EQ(m->emitente().telefone(), "4133334444");
  EXPECT_EQ(m->emitente().ie(), "9012345678");
  ASSERT_EQ(m->produtos_size(), 1);
  EXPECT_EQ(m->produtos(0).produto_nome_nfe(), "PARAFUSO");
}

TEST(IntegracaoDanfe, PdfBytesOrWhyNot) {
  ::nfe::Nfe nota;
  nota.set_id("n1");
  ListaPorChave uma = [&](std::string_view) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
    return std::vector<::nfe::Nfe>{nota};
  };
  ListaPorChave nenhuma = [](std::string_view) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
    return std::vector<::nfe::Nfe>{};
  };
  auto resposta = [](std::string dados) {
    return [dados](const std::string& id) -> absl::StatusOr<::nfe::DanfeResponse> {
      EXPECT_EQ(id, "n1");
      ::nfe::DanfeResponse r;
      if (!dados.empty()) r.add_danferesponselist()->set_danfe_data(dados);
      return r;
    };
  };
  auto ok = IntegracaoDanfe(uma, resposta(absl::Base64Escape("%PDF-1.7")), "K");
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(*ok, "%PDF-1.7");
  EXPECT_EQ(IntegracaoDanfe(nenhuma, resposta("x"), "K").status().message(), "nota nao encontrada");
  EXPECT_EQ(IntegracaoDanfe(uma, resposta(""), "K").status().message(), "danfe nao encontrada");
  EXPECT_EQ(IntegracaoDanfe(uma, resposta("***"), "K").status().code(),
            absl::StatusCode::kInternal);
  auto naNuvem = IntegracaoDanfe(
      uma,
      [](const std::string&) -> absl::StatusOr<::nfe::DanfeResponse> {
        return absl::FailedPreconditionError("DANFE em PDF disponível só na nuvem");
      },
      "K");
  EXPECT_EQ(naNuvem.status().message(), "DANFE em PDF disponível só na nuvem");
}

TEST(GetReportOrg, HeaderFromTheOrganisationAndTheConfiguration) {
  ::org::Org o;
  o.set_id("org-1");
  o.set_name("LOJA");
  o.set_name2("LOJINHA");
  o.set_cpfcnpj("11222333000181");
  o.set_ie("ISENTO");
  o.set_endcidade("SAO PAULO");
  o.set_email("a@b.c");
  o.set_logolink("https://logo/x.png");
  o.set_simples(true);
  const Context ctx = models::SetOrgInContext(Context(), &o);
  ::config::Config cfg;
  int baixados = 0;
  BaixaLogo baixa = [&](const std::string& url) -> absl::StatusOr<std::string> {
    ++baixados;
    EXPECT_EQ(url, "https://logo/x.png");
    return std::string("QkFTRTY0");
  };
  ::org::Org r = GetReportOrg(ctx, cfg, baixa);
  EXPECT_TRUE(r.id().empty());
  EXPECT_FALSE(r.simples());
  EXPECT_EQ(r.name(), "LOJA");
  EXPECT_EQ(r.name2(), "LOJINHA");
  EXPECT_EQ(r.ie(), "ISENTO");
  EXPECT_EQ(r.identification(), "ISENTO");
  EXPECT_EQ(r.endcidade(), "SAO PAULO");
  EXPECT_EQ(r.logobase64(), "QkFTRTY0");
  EXPECT_EQ(baixados, 1);

  cfg.set_ie("123456789");
  r = GetReportOrg(ctx, cfg, [](const std::string&) -> absl::StatusOr<std::string> {
    return absl::UnavailableError("offline");
  });
  EXPECT_EQ(r.ie(), "123456789");
  EXPECT_EQ(r.identification(), "123456789");
  EXPECT_EQ(r.logobase64(), "");
  EXPECT_EQ(GetReportOrg(ctx, cfg, nullptr).logobase64(), "");  // the terminal fetches nothing
}

}  // namespace
}  // namespace dv::nfe
