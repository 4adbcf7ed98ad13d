// An operation's text argument as the page gives it: missing altogether (as
// opposed to empty), or a view of the page's text. Every layer takes it.
#pragma once
#include <optional>
#include <string_view>

namespace status {

using OptionalText = std::optional<std::string_view>;

}  // namespace status
