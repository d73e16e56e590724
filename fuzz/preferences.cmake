quelt_fuzz(fuzz_shortcut FuzzShortcut.cpp QueltShared)
