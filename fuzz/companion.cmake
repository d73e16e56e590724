# What a program tells the companion's job-view service of its transfers.
quelt_fuzz(fuzz_job_properties FuzzJobProperties.cpp quelt_companion_parts)
