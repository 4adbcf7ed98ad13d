// The page origin check that guards the methods opening the way to the card.
#pragma once
#include <string_view>

#include "status/status.h"

namespace script {

// 0 admits the page at pageAddress (narrow text); any other value refuses it.
status::Status CheckPageOrigin(std::string_view pageAddress);

// Runs the check for a guarded method; on a refusal shows the warning box
// and answers the check's status.
status::Status GuardPageOrigin(std::string_view pageAddress);

}  // namespace script
