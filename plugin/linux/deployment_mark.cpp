// Tells a module built with the repository's test deployment from a bank's
// production module, for whoever installs it; names nothing secret.
namespace {

#ifdef LUMO_TEST_DEPLOYMENT_BUILD
[[gnu::used, gnu::section(".lumo_deployment")]] const char kDeploymentKind[] =
    "Test deployment: its keys are public, not for production";
#else
[[gnu::used, gnu::section(".lumo_deployment")]] const char kDeploymentKind[] = "Production deployment";
#endif

}  // namespace
