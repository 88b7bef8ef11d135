#include "apps/config/publico.h"

#include <gtest/gtest.h>

namespace dv::configuracao {
namespace {

TEST(EnderecoPublico, WithAndStripPublicHost) {
  const Enderecos completo{"https://api.loja.com.br/", "https://outra.loja.com.br/api/",
                           "https://app.loja.com.br"};
  const Enderecos sem_host{"", "https://outra.loja.com.br/api/", "https://app.loja.com.br/"};
  struct Caso {
    const char* nome;
    bool com;  // WithPublicHost, else StripPublicHost
    Enderecos e;
    const char* url;
    const char* quer;
  };
  const Caso casos[] = {
      {"empty stays empty", true, completo, "", ""},
      {"absolute unchanged", true, completo, "http://x.com/a.png", "http://x.com/a.png"},
      {"api path under host", true, completo, "/api/filemanager/x",
       "https://api.loja.com.br/api/filemanager/x"},
      {"download under host", true, completo, "/v1/filemanager/download/a",
       "https://api.loja.com.br/v1/filemanager/download/a"},
      {"api host without its /api", true, sem_host, "/api/x", "https://outra.loja.com.br/api/x"},
      {"relative name under the front end", true, completo, "logo.png",
       "https://app.loja.com.br/logo.png"},
      {"front end with trailing slash", true, sem_host, "/img/a.png",
       "https://app.loja.com.br/img/a.png"},
      {"no base: the path alone", true, Enderecos{}, "img/a.png", "/img/a.png"},
      {"strip: empty", false, completo, "", ""},
      {"strip: relative unchanged", false, completo, "/img/a.png", "/img/a.png"},
      {"strip: front end prefix keeps the slash", false, completo,
       "https://app.loja.com.br/img/a.png", "/img/a.png"},
      {"strip: host", false, completo, "https://api.loja.com.br/api/x", "/api/x"},
      {"strip: foreign download keeps the path", false, completo,
       "https://cdn.outro.com/y/filemanager/download/abc?t=1", "/y/filemanager/download/abc"},
      {"strip: foreign address unchanged", false, completo, "https://cdn.outro.com/logo.png",
       "https://cdn.outro.com/logo.png"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.com ? WithPublicHost(c.url, c.e) : StripPublicHost(c.url, c.e), c.quer);
  }
}

}  // namespace
}  // namespace dv::configuracao
