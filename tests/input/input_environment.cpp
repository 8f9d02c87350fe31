// Builds the registry over our plug-ins once per test program.
#include "input_fixture.h"

namespace {
::testing::Environment* const registry_env =
    ::testing::AddGlobalTestEnvironment(new input_test::registry_environment);
}  // namespace
