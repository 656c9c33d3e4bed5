// Every calculator test runs with its own cache folder and a rate service address on a closed
// loopback port, so that nothing here ever reaches the network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/config.h"

namespace {

class CalcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrun-calc-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MONETARY");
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
