// vek_io_err.h - the error table MESS of the acquisition program's dispatcher and its report.
#pragma once

#include <cstdint>

// MESS (480 bytes): 12 texts of 40 characters, blank-padded, fixed from start; the text of code
// k (1 to 12) is text[k-1].
inline constexpr int32_t kMessCodes = 12;
inline constexpr int32_t kMessWidth = 40;
struct MESS_t {
  char text[kMessCodes][kMessWidth];
};
static_assert(sizeof(MESS_t) == 480, "MESS is 480 bytes");
extern const MESS_t MESS;

// Codes of MESS that the acquisition program's commands end with.
inline constexpr int32_t kErrParameters = 1;    // "Erro na lista de parametros do comando"
inline constexpr int32_t kErrAcquiring = 2;     // "Ignorado - Aquisicao em andamento"
inline constexpr int32_t kErrNotLoaded = 3;     // "Ignorado - Prog do EH nao foi carregado"
inline constexpr int32_t kErrNotAcquiring = 4;  // "Ignorado - nao estava em aquisicao"
inline constexpr int32_t kErrFilOpen = 7;       // "Erro abrindo arquivo .FIL"
inline constexpr int32_t kErrTapeState = 10;    // "Comando Invalido para FITA"
inline constexpr int32_t kErrTapeFailed = 11;   // "Erro Executando Comando de FITA"
inline constexpr int32_t kErrBadCode = 12;      // "Codigo de Erro Invalido"

// code 0: nothing.  Otherwise a code below 1 or above 12 first becomes 12 (in the caller's
// variable too); then the line " ** ERRO EM VEK_IO: " and the code's 40-character text of MESS
// is posted with mess_log, and one BEL follows on standard output.  Cannot fail.
void vek_io_err(int32_t& code);
