quelt_fuzz(fuzz_linkify FuzzLinkify.cpp QueltShared)
quelt_fuzz(fuzz_page_meta FuzzPageMeta.cpp QueltShared)
quelt_fuzz(fuzz_page_text FuzzPageText.cpp QueltShared)
quelt_fuzz(fuzz_reflow FuzzReflow.cpp QueltShared)
