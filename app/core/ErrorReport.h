// Error codes turned into warning boxes with the system's text and the code in hexadecimal.
#pragma once

#include "platform/ui/Message.h"

#include <QString>

#include <cstdint>

// Record posted with the source-failure message.
struct SourceFailure {
  QString path;  // display name, path or address
  bool isFile = false;
  int32_t code = 0;
};

// The Win32 error of an errno value (the codes the boxes below know).
uint32_t Win32FromErrno(int e);
// The system's text of a code, ending with a line break; empty when it has none.
QString FormatSystemMessage(uint32_t code);
// The box texts (the routines below show them).
QString ErrorMessageText(uint32_t code);
QString ErrorMessageWithTextText(uint32_t code, const QString& text);
QString SourceFailureText(const SourceFailure& f);

void ShowLastErrorMessage();  // from errno
void ShowErrorMessage(uint32_t code);
void ShowErrorMessageWithText(uint32_t code, const QString& text);
void ShowOutOfMemoryMessage();
// Application error code of the error message (text: the heap text or null).
void ShowApplicationError(int code, const QString* text);
