// The exchange-rate cache (downloaded from the network): any bytes load or are refused, and
// the currency answers built from what loaded never fail.
#include "calc/answer.h"
#include "calc/calc.h"
#include "core/config.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  gSettings["currency.url"] = "-no-fetch";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ksResetRates();
  loadRatesText(std::string_view(reinterpret_cast<const char*>(data), size));
  ksFuzzCheck(ratesCount() >= 0 && ratesCount() <= 256, "at most 256 rates");
  for (const char* q : {"100 usd to eur", "1 eur in jpy", "$20", "5 aaa to usd"}) answer(q);
  return 0;
}
