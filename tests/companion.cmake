# The reference companion's mirroring parts: the record the phone link hands over, and
# the code copier with its give-back timer.
quelt_test(companion_tests SOURCES MirrorRecordTests.cpp CodeCopierTests.cpp
  LIBS quelt_companion_parts)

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
quelt_test(companion_mirror_tests SOURCES e2e/MirrorTests.cpp LIBS QueltShared DISPLAY
  LSAN_SUPPRESSIONS codes-lsan.supp)
target_compile_definitions(companion_mirror_tests PRIVATE
  QUELT_COMPANION_BINARY="$<TARGET_FILE:quelt-companion>"
  QUELT_DUNST="${QUELT_DUNST}" QUELT_DUNSTCTL="${QUELT_DUNSTCTL}" QUELT_XCLIP="${QUELT_XCLIP}")
add_dependencies(companion_mirror_tests quelt-companion quelt)
