quelt_fuzz(fuzz_shortcut FuzzShortcut.cpp QueltShared)
quelt_fuzz(fuzz_kept_items FuzzKeptItems.cpp QueltShared)
