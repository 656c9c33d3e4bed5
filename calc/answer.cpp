#include "calc/answer.h"

// The calculator stages come with the calculator work; until then nothing is answered.
std::optional<Item> answer(const std::string&) {
  return std::nullopt;
}

void ksLoadRatesSync() {}
