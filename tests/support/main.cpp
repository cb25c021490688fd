// The test binaries' main: every test starts on fresh services and modules with an empty
// script as its backend, so none inherits another's screen, keys, presses, pointer level or
// lists.
#include <gtest/gtest.h>

#include <memory>

#include "MOD/KRShell.h"
#include "services/display.h"
#include "tests/support/script.h"

namespace {

class FreshServices : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& /*test*/) override {
    krs::ResetServices();
    ResetModules();
    krtest::InstallScript();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(
      std::make_unique<FreshServices>().release());  // gtest owns its listeners
  return RUN_ALL_TESTS();
}
