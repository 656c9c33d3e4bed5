// Every calculator test runs with its own cache folder and a rate service address on a closed
// loopback port, so that nothing here ever reaches the network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "harness/sandbox.h"

namespace {

class CalcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrun-calc-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    ksSetEnv("XDG_CACHE_HOME", dir_.c_str());
    ksSetEnv("TZ", "UTC");
    ksSetEnv("LANG", "en_US.UTF-8");
    ksSetEnv("LC_ALL", nullptr);
    ksSetEnv("LC_MONETARY", nullptr);
    gSettings["currency.url"] = "http://127.0.0.1:9/v6/latest/USD";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CalcEnvironment);

}  // namespace
