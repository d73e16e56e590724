# The record the phone link hands the reference companion.
quelt_fuzz(fuzz_mirror_record FuzzMirrorRecord.cpp quelt_companion_parts)
