// vek_io_err.cpp - the error table MESS of the acquisition program's dispatcher and its report.
//
// Every refused or failed command of the dispatcher ends in exactly one line built here, the
// same line for every command, so that the console and the log show one form of failure.
// Codes 5, 6, 8 and 9 belong to the table but no command of this program ends with them.

#include "acquire/vek_io_err.h"

#include <cstdio>
#include <string>

#include "acquire/postline.h"

namespace {

constexpr const char* kTexts[kMessCodes] = {
    "Erro na lista de parametros do comando",
    "Ignorado - Aquisicao em andamento",
    "Ignorado - Prog do EH nao foi carregado",
    "Ignorado - nao estava em aquisicao",
    "Erro na carga do programa do EH",
    "Comando nao identificado",
    "Erro abrindo arquivo .FIL",
    "HUP so  em STOP",
    "FILA ligado:  ZERO so  em STOP",
    "Comando Invalido para FITA",
    "Erro Executando Comando de FITA",
    "Codigo de Erro Invalido",
};

// The table with each text blank-padded to its 40 characters, made at compile time.
constexpr MESS_t padded_table() {
  MESS_t table{};
  for (int32_t k = 0; k < kMessCodes; ++k) {
    int32_t i = 0;
    for (; kTexts[k][i] != '\0' && i < kMessWidth; ++i) table.text[k][i] = kTexts[k][i];
    for (; i < kMessWidth; ++i) table.text[k][i] = ' ';
  }
  return table;
}

constexpr char kPrefix[] = " ** ERRO EM VEK_IO: ";

}  // namespace

constinit const MESS_t MESS = padded_table();

void vek_io_err(int32_t& code) {
  if (code == 0) return;
  if (code < 1 || code > kMessCodes) code = kErrBadCode;
  std::string line(kPrefix);
  line.append(MESS.text[code - 1], kMessWidth);
  post_line(line);
  std::fputc('\a', stdout);
  std::fflush(stdout);
}
