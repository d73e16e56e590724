// Where the shared folders live on this desktop.
//
// The application-group container of group G is $XDG_DATA_HOME/group-containers/G, and
// the companion app's own data folder is $XDG_DATA_HOME/<app identifier>. XDG_DATA_HOME
// counts only when it is an absolute path; otherwise $HOME/.local/share; with neither
// there is no container. Nothing is created here. Reads the environment; any thread.
#pragma once

#include <optional>
#include <string>

namespace quelt::platform::container {

// The base data folder, or nullopt when the environment gives none.
[[nodiscard]] std::optional<std::string> dataHome();
// The folder of the application group `group`, or nullopt.
[[nodiscard]] std::optional<std::string> groupContainer(const std::string& group);
// The data folder of the application `appId`, or nullopt.
[[nodiscard]] std::optional<std::string> appSupport(const std::string& appId);

}  // namespace quelt::platform::container
