/*
 * Prints a status as name and number; a value without an enumerator prints only its number, as
 * "(99)".
 */
#include "common/krd_status.h"

#include <ostream>

namespace corvane::vantor {

std::ostream& operator<<(std::ostream& out, KRDStatus status) {
  const std::string_view name = ToString(status);
  if (!name.empty()) out << name << ' ';
  return out << '(' << format_as(status) << ')';
}

}  // namespace corvane::vantor
