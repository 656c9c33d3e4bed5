// The calculator: any query (arithmetic, units, times, a currency without rates) answers or
// not without failing, and an answer always has a title.
#include "calc/calc.h"
#include "calc/answer.h"
#include "core/config.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ksFuzzSandbox();
  // An address that reads as an option is never fetched: no process, no network.
  gSettings["currency.url"] = "-no-fetch";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string q(reinterpret_cast<const char*>(data), size);
  if (auto a = answer(q)) ksFuzzCheck(!a->title.empty(), "an answer has a title");
  double v = 0;
  evalExpr(q, v);
  int h = 0, m = 0;
  parseClock(q, true, h, m);
  return 0;
}
