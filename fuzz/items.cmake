quelt_fuzz(fuzz_kept_items FuzzKeptItems.cpp QueltShared)
