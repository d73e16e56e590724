// The companion's links file (links.json in its data folder): which phone links run and
// their devices, written atomically by the companion whenever they change. Pure; any
// thread.
#pragma once

#include <string_view>

namespace quelt::panel {

// Whether the file says the user is signed in: some link present with at least one
// paired device. Anything unreadable says no.
[[nodiscard]] bool signedInFrom(std::string_view linksJson);

}  // namespace quelt::panel
