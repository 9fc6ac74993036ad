/*
 * Turns structured exception codes into library exceptions while a QelSeToQelException object is
 * alive. Its constructor installs translateStructuredException and keeps the translator it
 * replaced, and its destructor puts that one back, so nested objects must end in reverse order.
 */
#include "src/foundation/se_translator.h"

#include <qelutils/exception.h>

#include "src/foundation/throw.h"
#include "src/platform/faults/fault_signals.h"

namespace qel::detail {
namespace {

struct Translation {
  unsigned int exceptionCode;
  std::int32_t code;
};

// Searched from the top, and the first match throws. Integer and floating-point division by zero
// share one library code.
constexpr Translation kTranslations[] = {
    {win32::detail::EXCEPTION_ACCESS_VIOLATION, QelError::AccessViolation},
    {win32::detail::EXCEPTION_DATATYPE_MISALIGNMENT, QelError::Misalignment},
    {win32::detail::EXCEPTION_STACK_OVERFLOW, QelError::StackOverflow},
    {win32::detail::EXCEPTION_ILLEGAL_INSTRUCTION, QelError::IllegalInstruction},
    {win32::detail::EXCEPTION_PRIV_INSTRUCTION, QelError::PrivilegedInstruction},
    {win32::detail::EXCEPTION_INT_DIVIDE_BY_ZERO, QelError::DivideByZero},
    {win32::detail::EXCEPTION_FLT_DIVIDE_BY_ZERO, QelError::DivideByZero},
};

}  // namespace

void translateStructuredException(unsigned int code, void* /*info*/) {
  for (const Translation& t : kTranslations) {
    if (t.exceptionCode == code) qelThrow(t.code, "structured exception");
  }
}

}  // namespace qel::detail

QelSeToQelException::QelSeToQelException()
    : previous_(win32::detail::setFaultTranslator(&qel::detail::translateStructuredException)) {}

QelSeToQelException::~QelSeToQelException() { win32::detail::setFaultTranslator(previous_); }

// Takes over only the saved translator and installs nothing; both destructors then set the same
// one.
QelSeToQelException& QelSeToQelException::operator=(const QelSeToQelException& other) {
  previous_ = other.previous_;
  return *this;
}
