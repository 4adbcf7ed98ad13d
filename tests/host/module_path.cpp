#include "tests/host/host_fixture.h"

std::string nphost::ModuleTest::ModulePath() { return LUMO_MODULE_PATH; }
