# What a phone link's service sends the companion over the bus.
quelt_fuzz(fuzz_gsconnect_replies FuzzGsConnectReplies.cpp quelt_companion_parts)
