#include "vault/secret_helper.hpp"

namespace fw::vault {

// Terminal access is not built yet: nothing to start and nothing to stop.
Status secret_helper_start(App&) { return {}; }
void stop_secret_helper() {}

}  // namespace fw::vault
