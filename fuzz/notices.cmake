quelt_fuzz(fuzz_mirror_notice FuzzMirrorNotice.cpp QueltShared)
# The record the phone link hands the companion.
quelt_fuzz(fuzz_mirror_record FuzzMirrorRecord.cpp QueltShared)
