# The companion's parts: the outbox collector, the code copier with its give-back timer,
# the delivery queue and the device snapshot over links of the test's own, and the outages
# (a sleep heard from a logind of the test's own on its private bus).
quelt_test(companion_tests SOURCES CollectorTests.cpp CodeCopierTests.cpp DeliveryTests.cpp
  SnapshotWriterTests.cpp ServiceWatchTests.cpp
  LIBS quelt_companion_parts)

# The companion's side of the panel: links.json, the clipboard sent to the default device,
# the shortcuts' keys as X11 and the desktop portal name them, the tray's tooltip.
quelt_test(companion_panel_side_tests SOURCES CompanionPanelSideTests.cpp
  LIBS quelt_companion_parts)

# The companion as the desktop's job-view service: transfers reported by a program of the
# test's own become notices, paced as the library says, on a notification server of the
# test's own (on the private session bus every test program gets).
quelt_test(companion_jobviews_tests SOURCES JobViewsTests.cpp LIBS quelt_companion_parts)

# The real companion and `quelt mirror` with a real notification server and clipboard,
# under a private X server and session bus (the companion starts GTK, whose fontconfig
# keeps its configuration to the end). The programs it needs are looked for here;
# the test skips, naming one, when it is missing.
find_program(QUELT_DUNST dunst)
find_program(QUELT_DUNSTCTL dunstctl)
find_program(QUELT_XCLIP xclip)
foreach(found QUELT_DUNST QUELT_DUNSTCTL QUELT_XCLIP)
  if(NOT ${found})
    set(${found} "")
  endif()
endforeach()
quelt_test(companion_mirror_tests SOURCES e2e/MirrorTests.cpp LIBS quelt_companion_parts DISPLAY
  LSAN_SUPPRESSIONS codes-lsan.supp)
target_compile_definitions(companion_mirror_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_DUNST="${QUELT_DUNST}" QUELT_DUNSTCTL="${QUELT_DUNSTCTL}" QUELT_XCLIP="${QUELT_XCLIP}")
add_dependencies(companion_mirror_tests quelt-companion quelt)

# The companion's main loop never waits on itself: a notification server of the test's
# own that presses and closes a notice at once, and dunst stopped while a paste and a
# forward go ahead.
quelt_test(companion_loop_tests SOURCES e2e/CompanionLoopTests.cpp LIBS QueltShared DISPLAY
  LSAN_SUPPRESSIONS codes-lsan.supp)
target_compile_definitions(companion_loop_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_DUNST="${QUELT_DUNST}" QUELT_XCLIP="${QUELT_XCLIP}")
add_dependencies(companion_loop_tests quelt-companion quelt quelt-share)

# The companion as the session bus's application of its identifier: the desktop opening
# quelt://outbox (gio open, the build's desktop entry) on a private bus whose services
# are the build's (build/default/share) reaches the running companion or starts one; and
# what a companion without a display maps.
find_program(QUELT_GIO gio REQUIRED)
find_program(QUELT_DBUS_DAEMON dbus-daemon REQUIRED)
quelt_test(companion_activation_tests SOURCES e2e/ActivationTests.cpp LIBS QueltShared)
target_compile_definitions(companion_activation_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_BUILD_SHARE="${CMAKE_BINARY_DIR}/share"
  QUELT_GIO="${QUELT_GIO}" QUELT_DBUS_DAEMON="${QUELT_DBUS_DAEMON}")
add_dependencies(companion_activation_tests quelt-companion)

# The companion's side of the panel: its tray item with a StatusNotifierWatcher of the
# test's own, its global shortcut pressed with xdotool on the private X display or bound
# through a stand-in for the desktop portal (e2e/shortcuts-portal.py), its actions
# from the command line and over org.gtk.Actions, with a stand-in panel program.
find_program(QUELT_XDOTOOL xdotool)
if(NOT QUELT_XDOTOOL)
  set(QUELT_XDOTOOL "")
endif()
quelt_test(companion_panel_tests SOURCES e2e/CompanionPanelTests.cpp LIBS QueltShared DISPLAY
  LSAN_SUPPRESSIONS codes-lsan.supp)
target_compile_definitions(companion_panel_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_XCLIP="${QUELT_XCLIP}" QUELT_XDOTOOL="${QUELT_XDOTOOL}"
  QUELT_SHORTCUTS_PORTAL="${CMAKE_CURRENT_SOURCE_DIR}/e2e/shortcuts-portal.py")
add_dependencies(companion_panel_tests quelt-companion)

# The GSConnect link against a stand-in for its service on the test's session bus, and
# its reading of what the service sends.
quelt_test(gsconnect_tests SOURCES GsConnectTests.cpp LIBS quelt_companion_parts)

# Real phone-link peers (scripts/link-peers.sh): two KDE Connect daemons and a GSConnect
# service in network namespaces of their own, paired with the first; what the tests of
# the companion with a phone link rely on. Needs root; skips with the script's reason
# otherwise. The namespaces' tests take turns.
find_program(QUELT_KDECONNECT_CLI kdeconnect-cli)
if(NOT QUELT_KDECONNECT_CLI)
  set(QUELT_KDECONNECT_CLI "")
endif()
quelt_test(link_peers_tests SOURCES e2e/LinkPeersTests.cpp LIBS QueltShared)
target_compile_definitions(link_peers_tests PRIVATE
  QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh"
  QUELT_KDECONNECT_CLI="${QUELT_KDECONNECT_CLI}")
set_tests_properties(link_peers_tests PROPERTIES RESOURCE_LOCK link_peers TIMEOUT 240)

# The companion delivering through real KDE Connect daemons in network namespaces
# (scripts/link-peers.sh; root only, skipped elsewhere, saying why).
quelt_test(companion_link_tests SOURCES e2e/LinkDeliveryTests.cpp LIBS QueltShared)
target_compile_definitions(companion_link_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_SHARE_BINARY="$<TARGET_FILE:quelt-share>"
  QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh")
add_dependencies(companion_link_tests quelt-companion quelt-share)
set_tests_properties(companion_link_tests PROPERTIES RESOURCE_LOCK link_peers TIMEOUT 900)

# The GSConnect link against a real GSConnect service paired with a real KDE Connect
# daemon (scripts/link-peers.sh); skips with the script's reason when they cannot run.
quelt_test(gsconnect_link_tests SOURCES e2e/GsConnectLinkTests.cpp LIBS quelt_companion_parts)
target_compile_definitions(gsconnect_link_tests PRIVATE
  QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh")
set_tests_properties(gsconnect_link_tests PROPERTIES RESOURCE_LOCK link_peers TIMEOUT 300)

# Sign-in codes from a real phone link: the companion on the first peer's bus copies the
# codes of the notifications the second forwards, from the link daemon's own objects, and
# each once; it keeps those notifications in its received store, each once, the muted
# apps' left out. Needs the peers (root) and xclip; skips, saying which, otherwise.
quelt_test(companion_link_codes_tests SOURCES e2e/LinkCodesTests.cpp LIBS quelt_companion_parts DISPLAY
  LSAN_SUPPRESSIONS codes-lsan.supp)
target_compile_definitions(companion_link_codes_tests PRIVATE
  QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh"
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>" QUELT_XCLIP="${QUELT_XCLIP}")
add_dependencies(companion_link_codes_tests quelt-companion)
set_tests_properties(companion_link_codes_tests PROPERTIES RESOURCE_LOCK link_peers TIMEOUT 240)

# The received store: bounds, texts, damaged files, locks and a SIGKILL mid-stream.
quelt_test(received_store_tests SOURCES ReceivedStoreTests.cpp LIBS quelt_companion_parts)

# What devices send: the link's reports read, a row per item over a link of the test's
# own, a locked store tried again, muted notices left out, and auto-save's copies.
quelt_test(receiving_tests SOURCES ReceivingTests.cpp LIBS quelt_companion_parts)

# What B sends to A through real KDE Connect daemons (scripts/link-peers.sh), read from
# A's received store; root only, skipped elsewhere, saying why.
quelt_test(companion_receive_tests SOURCES e2e/LinkReceiveTests.cpp LIBS quelt_companion_parts)
target_compile_definitions(companion_receive_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh")
add_dependencies(companion_receive_tests quelt-companion)
set_tests_properties(companion_receive_tests PROPERTIES RESOURCE_LOCK link_peers TIMEOUT 300)
