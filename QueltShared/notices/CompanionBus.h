// The companion's interface on the session bus, through which the phone link hands it
// mirrored notification records and hears back what the user did. The one description
// of it: the companion offers it, `quelt mirror` and the mirroring benchmark call it.
//
// Under the companion app identifier as well-known name:
//   object /org/quelt/Companion, interface org.quelt.Companion
//   method Mirror(s record)               show (or replace in place) one notice
//   method Dismiss(s source, s key)       the phone cleared it: close it here
//   signal Dismissed(s source, as keys)   the user dismissed these here
//   signal Action(s source, s key, s id)  the user pressed the phone's action `id`
//   signal Reply(s source, s key, s id, s text)   ... and typed a reply into it
// A bad record is refused with BadRecord and changes nothing; a notice the notification
// service did not show is answered with NotShown.
#pragma once

namespace quelt::companionBus {

inline constexpr const char* objectPath = "/org/quelt/Companion";
inline constexpr const char* interfaceName = "org.quelt.Companion";
inline constexpr const char* badRecordError = "org.quelt.Companion.Error.BadRecord";
inline constexpr const char* notShownError = "org.quelt.Companion.Error.NotShown";

// The interface as D-Bus introspection data.
inline constexpr const char* introspection = R"(<node>
  <interface name="org.quelt.Companion">
    <method name="Mirror"><arg type="s" name="record" direction="in"/></method>
    <method name="Dismiss">
      <arg type="s" name="source" direction="in"/><arg type="s" name="key" direction="in"/>
    </method>
    <signal name="Dismissed"><arg type="s" name="source"/><arg type="as" name="keys"/></signal>
    <signal name="Action">
      <arg type="s" name="source"/><arg type="s" name="key"/><arg type="s" name="id"/>
    </signal>
    <signal name="Reply">
      <arg type="s" name="source"/><arg type="s" name="key"/><arg type="s" name="id"/>
      <arg type="s" name="text"/>
    </signal>
  </interface>
</node>)";

}  // namespace quelt::companionBus
