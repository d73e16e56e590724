# What a program tells the companion's job-view service of its transfers.
quelt_fuzz(fuzz_job_properties FuzzJobProperties.cpp quelt_companion_parts)
# What a phone link's service sends the companion over the bus.
quelt_fuzz(fuzz_gsconnect_replies FuzzGsConnectReplies.cpp quelt_companion_parts)
