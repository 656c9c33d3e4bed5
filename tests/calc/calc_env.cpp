// Every calculator test runs in a sandbox of its own (cache folder, UTC, en_US) with a rate
// service address on a closed loopback port, so that nothing here ever reaches the network.
#include <gtest/gtest.h>

#include <optional>

#include "core/config.h"
#include "harness/fixture.h"

namespace {

class CalcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world_.emplace();
    world_->setEnv("LC_ALL", nullptr);
    world_->setEnv("LC_MONETARY", nullptr);
    gSettings["currency.url"] = "http://127.0.0.1:9/v6/latest/USD";
  }
  void TearDown() override { world_.reset(); }

 private:
  std::optional<InProcess> world_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CalcEnvironment);

}  // namespace
