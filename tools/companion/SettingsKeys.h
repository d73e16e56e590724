// The companion's settings keys beyond those the library fixes. The companion reads them
// and the panel writes them, in the one settings file both share.
#pragma once

namespace quelt::companion::keys {

inline constexpr const char* copyCodes = "copySignInCodes";      // a Boolean
inline constexpr const char* copyCodesFrom = "copyCodesFrom";    // an array of app names
inline constexpr const char* mutedApps = "mutedApps";            // an array of phone app names
inline constexpr const char* downloadFolder = "downloadFolder";  // a path
inline constexpr const char* autoSave = "autoSave";              // a Boolean
inline constexpr const char* autoSaveSince = "autoSaveSince";    // ms since 1970 UTC

}  // namespace quelt::companion::keys
