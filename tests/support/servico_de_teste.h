// Servers that the test script starts (scripts/test-services.sh) reach the
// tests through variables. A test that needs one and finds its variable
// unset fails naming it when CI is set (a missing server must never pass as
// green), and elsewhere is skipped with the same message.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace dv::testing {

inline bool EmCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

inline std::string MensagemSemServico(const char* variavel) {
  return std::string(variavel) +
         " não definida: rode os testes por ./test.sh, que inicia os servidores "
         "(scripts/test-services.sh)";
}

}  // namespace dv::testing

// Ends the test for want of what it needs, with `mensagem`: a failure under
// CI, a skip elsewhere.
#define DV_ENCERRA_SEM(mensagem)  \
  do {                            \
    if (::dv::testing::EmCi()) {  \
      GTEST_FAIL() << (mensagem); \
    } else {                      \
      GTEST_SKIP() << (mensagem); \
    }                             \
  } while (0)

// Reads the variable into `destino` (a std::string), or ends the test.
#define DV_EXIGE_SERVICO(variavel, destino)                        \
  do {                                                             \
    const char* dv_valor_ = std::getenv(variavel);                 \
    if (dv_valor_ == nullptr || *dv_valor_ == '\0') {              \
      DV_ENCERRA_SEM(::dv::testing::MensagemSemServico(variavel)); \
    }                                                              \
    destino = dv_valor_;                                           \
  } while (0)
