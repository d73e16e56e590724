# The eval loop, over whole lines of any bytes.
quelt_fuzz(fuzz_eval FuzzEval.cpp quelt_eval QueltShared)
