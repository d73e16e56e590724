# What a program tells the companion's job-view service of its transfers.
quelt_fuzz(fuzz_job_properties FuzzJobProperties.cpp quelt_companion_parts)
# What a phone link's service sends the companion over the bus.
quelt_fuzz(fuzz_gsconnect_replies FuzzGsConnectReplies.cpp quelt_companion_parts)
# The companion's links file, as the panel reads it.
quelt_fuzz(fuzz_links_file FuzzLinksFile.cpp quelt_text nlohmann_json::nlohmann_json)
target_sources(fuzz_links_file PRIVATE ${CMAKE_SOURCE_DIR}/tools/companion/panel/LinksFile.cpp)
